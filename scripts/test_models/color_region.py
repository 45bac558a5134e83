"""Colour and region: input [1, 3, 192, 192] normalised with the ImageNet mean and std;
first output [1, 7], values 4 to 6 the crop's mean red, green and blue as fractions
(the normalisation undone), values 0 to 3 zero.

Two variants under other names answer fixed values whatever the input, for the
reader's edge cases: color_region_short.onnx only 5 values, color_region_fixed.onnx
[0, 0, 0, 0, 1.2, -0.1, 0.5] (out-of-range fractions)."""
import numpy as np
from onnx import helper

from .common import const, float_input, float_output, model

MEAN = [0.485, 0.456, 0.406]
STD = [0.229, 0.224, 0.225]
FIXED = [0.0, 0.0, 0.0, 0.0, 1.2, -0.1, 0.5]


def fixed_output(name, values):
    """The input's mean times zero plus a constant row: the input is read, the answer fixed."""
    nodes = [
        helper.make_node("ReduceMean", ["input"], ["mean_all"], axes=[1, 2, 3], keepdims=0),
        helper.make_node("Mul", ["mean_all", "zero"], ["nothing"]),  # [1]
        helper.make_node("Add", ["values", "nothing"], ["output"]),
    ]
    inits = [
        const("zero", np.array([0.0], dtype=np.float32)),
        const("values", np.array([values], dtype=np.float32)),
    ]
    return model(name, nodes, [float_input("input", [1, 3, 192, 192])],
                 [float_output("output", [1, len(values)])], inits)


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
        "color_region_short.onnx": fixed_output("color_region_v0", [0.0, 0.0, 0.0, 0.0, 0.5]),
        "color_region_fixed.onnx": fixed_output("color_region_v0", FIXED),
    }
