"""Helpers shared by the graph families."""
import numpy as np
from onnx import TensorProto, helper, numpy_helper

OPSET = 17


def const(name, array):
    """An initializer from a numpy array."""
    return numpy_helper.from_array(np.asarray(array), name=name)


def float_input(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def float_output(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def model(graph_name, nodes, inputs, outputs, initializers=()):
    graph = helper.make_graph(nodes, graph_name, inputs, outputs, initializer=list(initializers))
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                          producer_name="lumora-test-models")
    m.ir_version = 8
    return m


def pooled_reshape(graph_name, in_name, in_shape, kernel, out_name, out_shape):
    """Average pool with kernel == stride, then reshape: output values are block means.

    Feeding a constant tensor v gives an output that is v everywhere.
    """
    nodes = [
        helper.make_node("AveragePool", [in_name], ["pooled"], kernel_shape=list(kernel),
                         strides=list(kernel)),
        helper.make_node("Reshape", ["pooled", "out_shape"], [out_name]),
    ]
    return model(graph_name, nodes, [float_input(in_name, in_shape)],
                 [float_output(out_name, out_shape)],
                 [const("out_shape", np.array(out_shape, dtype=np.int64))])
