"""Files that are no usable model: bytes that are no ONNX graph, for the
session-creation failure, and graphs whose only output holds integers, for the
runs that must refuse to read it as floats."""
from onnx import TensorProto, helper

from .common import float_input, model


def int_output(graph_name, input_name, side, output_name):
    nodes = [
        helper.make_node("ReduceMean", [input_name], ["mean"], keepdims=1),
        helper.make_node("Cast", ["mean"], [output_name], to=TensorProto.INT64),
    ]
    return model(graph_name, nodes, [float_input(input_name, [1, 3, side, side])],
                 [helper.make_tensor_value_info(output_name, TensorProto.INT64, [1, 1, 1, 1])])


def models():
    return {
        "not_a_model.onnx": b"these bytes are not an ONNX model\n",
        # The contracts of the own detector, SCRFD and the recogniser, but integer outputs.
        "int_output_960.onnx": int_output("int_output_960", "images", 960, "output0"),
        "int_output_640.onnx": int_output("int_output_640", "input.1", 640, "score_8"),
        "int_output_112.onnx": int_output("int_output_112", "input", 112, "embedding"),
    }
