"""The jersey pair: box detector [1, 3, 640, 640] -> [1, 5, N]; digit reader
[1, 3, 32, 128] -> [1, L, V] class scores. Outputs are block means of the input."""
from .common import pooled_reshape


def models():
    return {
        # 64 x 64 blocks: [1, 3, 10, 10] = 300 values = 5 rows of N = 60 candidates.
        "vyn_jersey_det_v1.onnx": pooled_reshape("vyn_jersey_det_v1", "images",
                                                 [1, 3, 640, 640], (64, 64), "output0",
                                                 [1, 5, 60]),
        # 8 x 32 blocks: [1, 3, 4, 4] = 48 values = L = 4 positions of V = 12 classes.
        "vyn_jersey_read_v1.onnx": pooled_reshape("vyn_jersey_read_v1", "input",
                                                  [1, 3, 32, 128], (8, 32), "logits", [1, 4, 12]),
    }
