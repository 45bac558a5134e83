#!/usr/bin/python3
"""Builds the default face recogniser, facedesc128_v1.onnx, from the 128-value
face descriptor network of the npm package @vladmandic/face-api.

The file keeps the tensor contract of the engine's recognisers: input "input"
[1, 3, 112, 112], RGB planes, (v - 127.5) / 127.5, a face the engine aligned
to its 112 x 112 five-point template; output "embedding" [1, 512], which the
engine L2-normalises and compares by cosine.

Inside the graph the input goes back to 0..255 and the 112 crop is resampled
(GridSample, bilinear) into the 150 x 150 chip the network was trained on
(dlib's face chip with padding 0.25, fitted by least squares on the five
template points); the package's mean RGB is subtracted and the result divided
by 255, as the package's own code does; the ResNet runs in NCHW. The 128
values are centred (minus a fixed mean descriptor, MEAN.npy: raw descriptors
of different people are far from orthogonal) and padded with zeros to 512, so the
engine's size check holds and cosines are unchanged.

Usage: make_recogniser.py MODEL_DIR OUT.onnx --mean MEAN.npy
MODEL_DIR holds face_recognition_model-weights_manifest.json and its shard.
"""
import argparse
import os
import sys

import numpy as np

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import onnx_build  # noqa: E402
import tfjs_weights  # noqa: E402

MANIFEST = "face_recognition_model-weights_manifest.json"
# The engine's 112 x 112 five-point template.
TEMPLATE_112 = np.array([[38.2946, 51.6963], [73.5318, 51.5014], [56.0252, 71.7366],
                         [41.5493, 92.3655], [70.7299, 92.2041]])
# dlib's mean face shape, points 17..67 of the 68-point layout, unit box.
DLIB_X = [0.000213256, 0.0752622, 0.18113, 0.29077, 0.393397, 0.586856, 0.689483, 0.799124,
          0.904991, 0.98004, 0.490127, 0.490127, 0.490127, 0.490127, 0.36688, 0.426036,
          0.490127, 0.554217, 0.613373, 0.121737, 0.187122, 0.265825, 0.334606, 0.260918,
          0.182743, 0.645647, 0.714428, 0.793132, 0.858516, 0.79751, 0.719335, 0.254149,
          0.340985, 0.428858, 0.490127, 0.551395, 0.639268, 0.726104, 0.642159, 0.556721,
          0.490127, 0.423532, 0.338094, 0.290379, 0.428096, 0.490127, 0.552157, 0.689874,
          0.553364, 0.490127, 0.42689]
DLIB_Y = [0.106454, 0.038915, 0.0187482, 0.0344891, 0.0773906, 0.0773906, 0.0344891,
          0.0187482, 0.038915, 0.106454, 0.203352, 0.307009, 0.409805, 0.515625, 0.587326,
          0.609345, 0.628106, 0.609345, 0.587326, 0.216423, 0.178758, 0.179852, 0.231733,
          0.245099, 0.244077, 0.231733, 0.179852, 0.178758, 0.216423, 0.244077, 0.245099,
          0.780233, 0.745405, 0.727388, 0.742578, 0.727388, 0.745405, 0.780233, 0.864805,
          0.902192, 0.909281, 0.902192, 0.864805, 0.784792, 0.778746, 0.785343, 0.778746,
          0.784792, 0.824182, 0.831803, 0.824182]
CHIP, PADDING = 150, 0.25
MEAN_RGB = [122.782, 117.001, 104.298]
DESCRIPTOR, EMBEDDING = 128, 512


def chip_five_points():
    pts = np.stack([DLIB_X, DLIB_Y], 1)

    def at(i):  # 68-point index
        return pts[i - 17]

    five = np.array([np.mean([at(i) for i in range(36, 42)], 0),
                     np.mean([at(i) for i in range(42, 48)], 0), at(30), at(48), at(54)])
    return (PADDING + five) / (2 * PADDING + 1) * CHIP


def similarity(src, dst):
    """Least-squares similarity (a, b, t) with dst ~ [[a, -b], [b, a]] src + t."""
    sc, dc = src.mean(0), dst.mean(0)
    s, d = src - sc, dst - dc
    n = (s ** 2).sum()
    a = (s * d).sum() / n
    b = (s[:, 0] * d[:, 1] - s[:, 1] * d[:, 0]).sum() / n
    t = dc - np.array([a * sc[0] - b * sc[1], b * sc[0] + a * sc[1]])
    return a, b, t


def chip_grid():
    """GridSample grid [1, 150, 150, 2]: where each chip pixel lies in the 112 crop."""
    a, b, t = similarity(chip_five_points(), TEMPLATE_112)
    j, i = np.meshgrid(np.arange(CHIP), np.arange(CHIP))
    x = a * j - b * i + t[0]
    y = b * j + a * i + t[1]
    return np.stack([x / 111 * 2 - 1, y / 111 * 2 - 1], -1)[None].astype(np.float32)


def load_mean(path):
    mean = np.load(path)
    if mean.shape != (DESCRIPTOR,):
        raise ValueError(f"{path}: a mean descriptor of {DESCRIPTOR} values was expected, "
                         f"found shape {mean.shape}")
    return mean.astype(np.float32)


def build(model_dir, mean):
    w = tfjs_weights.load(os.path.join(model_dir, MANIFEST))
    g = onnx_build.Graph(opset=16)
    x = g.op("Add", [g.op("Mul", ["input", g.const(127.5)]), g.const(127.5)])
    x = g.op("GridSample", [x, g.const(chip_grid(), "grid")], mode="bilinear",
             padding_mode="border", align_corners=1)
    x = g.op("Div", [g.op("Sub", [x, g.const(np.array(MEAN_RGB, np.float32).reshape(1, 3, 1, 1))]),
                     g.const(255.0)])

    def conv(x, prefix, stride, relu, same):
        pads = (1, 1, 1, 1) if same else (0, 0, 0, 0)
        y = g.conv_tf(x, w[f"{prefix}/conv/filters"], w[f"{prefix}/conv/bias"], stride, pads)
        sw = w[f"{prefix}/scale/weights"].reshape(1, -1, 1, 1)
        sb = w[f"{prefix}/scale/biases"].reshape(1, -1, 1, 1)
        y = g.op("Add", [g.op("Mul", [y, g.const(sw)]), g.const(sb)])
        return g.op("Relu", [y]) if relu else y

    def residual(x, p):
        y = conv(x, f"{p}/conv1", 1, True, True)
        y = conv(y, f"{p}/conv2", 1, False, True)
        return g.op("Relu", [g.op("Add", [y, x])])

    def residual_down(x, p, size, cin, cout):
        y = conv(x, f"{p}/conv1", 2, True, False)
        y = conv(y, f"{p}/conv2", 1, False, True)
        pooled = g.op("AveragePool", [x], kernel_shape=[2, 2], strides=[2, 2])
        conv_size, pool_size = (size - 3) // 2 + 1, size // 2
        if conv_size != pool_size:  # the package pads one zero row and column at the end
            y = g.op("Pad", [y, g.i64([0, 0, 0, 0, 0, 0, 1, 1])])
        if cin != cout:  # and the pooled shortcut with zero channels
            pooled = g.op("Pad", [pooled, g.i64([0, 0, 0, 0, 0, cout - cin, 0, 0])])
        return g.op("Relu", [g.op("Add", [pooled, y])]), pool_size

    x = conv(x, "conv32_down", 2, True, False)  # 150 -> 72
    x = g.op("MaxPool", [x], kernel_shape=[3, 3], strides=[2, 2])  # 72 -> 35
    size = 35
    for p in ("conv32_1", "conv32_2", "conv32_3"):
        x = residual(x, p)
    x, size = residual_down(x, "conv64_down", size, 32, 64)
    for p in ("conv64_1", "conv64_2", "conv64_3"):
        x = residual(x, p)
    x, size = residual_down(x, "conv128_down", size, 64, 128)
    for p in ("conv128_1", "conv128_2"):
        x = residual(x, p)
    x, size = residual_down(x, "conv256_down", size, 128, 256)
    for p in ("conv256_1", "conv256_2"):
        x = residual(x, p)
    x, size = residual_down(x, "conv256_down_out", size, 256, 256)
    x = g.op("Flatten", [g.op("GlobalAveragePool", [x])])
    g.op("MatMul", [x, g.const(w["fc"])])  # [1, 128]
    x = g.rename_last_output("descriptor128")
    x = g.op("Sub", [x, g.const(mean.reshape(1, DESCRIPTOR))])
    g.op("Pad", [x, g.i64([0, 0, 0, EMBEDDING - DESCRIPTOR])])
    g.rename_last_output("embedding")
    return g.model([onnx_build.tensor_info("input", [1, 3, 112, 112])],
                   [onnx_build.tensor_info("embedding", [1, EMBEDDING])],
                   doc="facedesc128_v1: face recogniser for the engine's 112 x 112 five-point "
                       "crop; the 128-value face descriptor network of the npm package "
                       "@vladmandic/face-api (MIT), centred by a fixed mean descriptor; "
                       "embedding [1, 512]: the 128 values, then zeros")


def main():
    ap = argparse.ArgumentParser(description="Builds facedesc128_v1.onnx.")
    ap.add_argument("model_dir", help=f"the package's model folder (holds {MANIFEST})")
    ap.add_argument("out")
    ap.add_argument("--mean", required=True, help="the mean descriptor, 128 values (.npy)")
    a = ap.parse_args()
    try:
        onnx_build.save(build(a.model_dir, load_mean(a.mean)), a.out)
    except (OSError, ValueError) as e:
        sys.exit(f"make_recogniser.py: {e}")


if __name__ == "__main__":
    main()
