"""Recognisers: input [1, 3, 112, 112], first output [1, 512].

Output i is input element 73 * i of the flattened tensor, so a test can put a
known embedding into the input."""
import numpy as np
from onnx import helper

from .common import const, float_input, float_output, model

FILES = (
    "vyn_face_rec_v0",
    "adaface_ir101_ft_v5",
    "adaface_ir101_ft_v4",
    "adaface_ir101_ft_v3",
    "adaface_ir101_ft_v2",
    "adaface_ir101_webface12m",
)
STEP = 73  # 511 * 73 < 3 * 112 * 112


def recogniser(name):
    nodes = [
        helper.make_node("Flatten", ["input"], ["flat"], axis=1),  # [1, 37632]
        helper.make_node("Gather", ["flat", "picks"], ["embedding"], axis=1),
    ]
    picks = np.arange(512, dtype=np.int64) * STEP
    return model(name, nodes, [float_input("input", [1, 3, 112, 112])],
                 [float_output("embedding", [1, 512])], [const("picks", picks)])


def models():
    return {f"{name}.onnx": recogniser(name) for name in FILES}
