"""Families of test graphs; each module offers models() -> {file name: ModelProto or bytes}."""
import os

from . import (blob_detectors, color_region, face_detector, invalid, jersey, recogniser, scrfd,
               whisper)

FAMILIES = [face_detector, scrfd, blob_detectors, recogniser, jersey, color_region, invalid,
            whisper]


def write_all(families, out_dir):
    import onnx

    os.makedirs(out_dir, exist_ok=True)
    written = []
    for family in families:
        for name, model in family.models().items():
            if name in written:
                raise ValueError(f"{name} is made by two families")
            path = os.path.join(out_dir, name)
            tmp = path + ".tmp"
            if isinstance(model, bytes):
                with open(tmp, "wb") as f:
                    f.write(model)
            else:
                onnx.checker.check_model(model, full_check=True)
                onnx.save(model, tmp)
            os.replace(tmp, path)
            written.append(name)
    return written
