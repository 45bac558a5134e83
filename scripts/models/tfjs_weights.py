"""Reads TensorFlow.js weights: a JSON manifest and the binary shards it names.

Each manifest group lists its shard files and its weights in byte order. A
weight may be stored quantized (uint8 or uint16 with scale and min, or
float16); float weights come back as float32 either way.
"""
import json
import os

import numpy as np

_DTYPES = {"float32": np.float32, "int32": np.int32, "uint8": np.uint8, "uint16": np.uint16,
           "float16": np.float16, "bool": np.uint8}


class WeightsError(ValueError):
    """A manifest or shard that does not hold the weights it should."""


def _stored_size(w):
    shape = [int(d) for d in w["shape"]]
    q = w.get("quantization")
    stored = _DTYPES[q["dtype"] if q else w["dtype"]]
    return shape, stored, int(np.prod(shape, dtype=np.int64)) * np.dtype(stored).itemsize


def _read_group(folder, group, manifest_path):
    shards = [os.path.join(folder, p) for p in group["paths"]]
    for path in shards:
        if not os.path.isfile(path):
            raise WeightsError(f"{path}: missing (named by {manifest_path})")
    blob = b"".join(open(path, "rb").read() for path in shards)
    need = sum(_stored_size(w)[2] for w in group["weights"])
    if len(blob) != need:
        names = ", ".join(shards)
        raise WeightsError(f"{names}: {len(blob)} bytes, but {manifest_path} describes {need}"
                           " (the file is cut short or not this manifest's)")
    return blob


def load(manifest_path):
    """Every weight of the manifest by name, dequantized."""
    folder = os.path.dirname(os.path.abspath(manifest_path))
    try:
        with open(manifest_path, encoding="utf-8") as f:
            manifest = json.load(f)
    except (OSError, ValueError) as e:
        raise WeightsError(f"{manifest_path}: cannot read the manifest: {e}") from e
    weights = {}
    try:
        for group in manifest:
            blob = _read_group(folder, group, manifest_path)
            offset = 0
            for w in group["weights"]:
                shape, stored, size = _stored_size(w)
                raw = np.frombuffer(blob, dtype=stored, count=size // np.dtype(stored).itemsize,
                                    offset=offset)
                offset += size
                q = w.get("quantization")
                if q and q["dtype"] in ("uint8", "uint16"):
                    values = raw.astype(np.float32) * np.float32(q["scale"]) + np.float32(q["min"])
                elif w["dtype"] == "float32":
                    values = raw.astype(np.float32)
                else:
                    values = raw.astype(_DTYPES[w["dtype"]])
                weights[w["name"]] = values.reshape(shape)
    except (KeyError, TypeError) as e:
        raise WeightsError(f"{manifest_path}: not a TensorFlow.js weights manifest ({e!r})") from e
    return weights
