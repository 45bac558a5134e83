"""SCRFD: input [1, 3, 640, 640]; per stride 8, 16, 32 a score [R, 1], box [R, 4] and
keypoint [R, 10] head, R = 2 * (640 / stride)^2. Every value is the input's mean."""
import numpy as np
from onnx import helper

from .common import const, float_input, float_output, model

STRIDES = (8, 16, 32)
HEADS = (("score", 1), ("bbox", 4), ("kps", 10))


def rows(stride):
    return 2 * (640 // stride) ** 2


def models():
    nodes = [helper.make_node("ReduceMean", ["input.1"], ["mean"], keepdims=1)]  # [1,1,1,1]
    nodes.append(helper.make_node("Reshape", ["mean", "scalar_2d"], ["mean_2d"]))  # [1,1]
    inits = [const("scalar_2d", np.array([1, 1], dtype=np.int64))]
    outputs = []
    for head, width in HEADS:  # the published model lists its heads kind by kind
        for stride in STRIDES:
            name = f"{head}_{stride}"
            shape = [rows(stride), width]
            inits.append(const(f"{name}_shape", np.array(shape, dtype=np.int64)))
            nodes.append(helper.make_node("Expand", ["mean_2d", f"{name}_shape"], [name]))
            outputs.append(float_output(name, shape))
    return {
        "scrfd_10g_bnkps.onnx": model("scrfd_10g_bnkps", nodes,
                                      [float_input("input.1", [1, 3, 640, 640])], outputs, inits),
    }
