"""Bytes that are no model, for the session-creation failure."""


def models():
    return {"not_a_model.onnx": b"these bytes are not an ONNX model\n"}
