"""The own face detector: input [1, 3, 960, 960], output "output0" [1, 15, N]."""
from .common import pooled_reshape


def models():
    # 96 x 96 blocks: [1, 3, 10, 10] = 300 values = 15 rows of N = 20 candidates.
    return {
        "vyn_face_det_v1.onnx": pooled_reshape("vyn_face_det_v1", "images", [1, 3, 960, 960],
                                               (96, 96), "output0", [1, 15, 20]),
    }
