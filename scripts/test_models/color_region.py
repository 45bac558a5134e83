"""Colour and region: input [1, 3, 192, 192] normalised with the ImageNet mean and std;
first output [1, 7], values 4 to 6 the crop's mean red, green and blue as fractions
(the normalisation undone), values 0 to 3 zero."""
import numpy as np
from onnx import helper

from .common import const, float_input, float_output, model

MEAN = [0.485, 0.456, 0.406]
STD = [0.229, 0.224, 0.225]


def models():
    nodes = [
        helper.make_node("ReduceMean", ["input"], ["channel_mean"], axes=[2, 3], keepdims=0),
        helper.make_node("Mul", ["channel_mean", "std"], ["scaled"]),
        helper.make_node("Add", ["scaled", "mean"], ["rgb"]),  # [1, 3]
        helper.make_node("Concat", ["region", "rgb"], ["output"], axis=1),
    ]
    inits = [
        const("std", np.array([STD], dtype=np.float32)),
        const("mean", np.array([MEAN], dtype=np.float32)),
        const("region", np.zeros((1, 4), dtype=np.float32)),
    ]
    return {
        "color_region_v0.onnx": model("color_region_v0", nodes,
                                      [float_input("input", [1, 3, 192, 192])],
                                      [float_output("output", [1, 7])], inits),
    }
