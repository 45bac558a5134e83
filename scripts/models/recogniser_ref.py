#!/usr/bin/python3
"""A NumPy forward pass of facedesc128_v1, written independently of its ONNX
graph: the descriptor network runs in TensorFlow's own layout (NHWC, HWIO
filters) in float64, following the package's code, and the 112 -> 150 chip
resampling is a plain bilinear lookup. A test compares the ONNX file's output
with it.

Usage: recogniser_ref.py MODEL_DIR MEAN.npy OUT_DIR
writes two fixed inputs (a real face from python3-skimage's astronaut photo
and a seeded noise image) and their expected outputs:
  OUT_DIR/inputs.f32    float32, little-endian, [2, 1, 3, 112, 112], the
                        values the ONNX input takes ((v - 127.5) / 127.5)
  OUT_DIR/expected.f64  float64, little-endian, [2, 512]
"""
import os
import sys

import numpy as np

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_recogniser  # noqa: E402
import tfjs_weights  # noqa: E402


def conv_nhwc(x, f, stride, same):
    kh, kw, _, co = f.shape
    if same:
        x = np.pad(x, ((0, 0), (kh // 2, kh // 2), (kw // 2, kw // 2), (0, 0)))
    n, h, w, _ = x.shape
    oh, ow = (h - kh) // stride + 1, (w - kw) // stride + 1
    out = np.zeros((n, oh, ow, co), np.float64)
    for dy in range(kh):
        for dx in range(kw):
            patch = x[:, dy:dy + stride * (oh - 1) + 1:stride, dx:dx + stride * (ow - 1) + 1:stride]
            out += patch @ f[dy, dx]
    return out


def descriptor(w, chip150):
    """The network's 128 values for one 150 x 150 RGB chip (HWC, 0..255)."""
    x = ((chip150 - np.array(make_recogniser.MEAN_RGB)) / 255.0)[None]

    def conv(x, p, stride, relu, same):
        f = w[f"{p}/conv/filters"].astype(np.float64)
        y = conv_nhwc(x, f, stride, same) + w[f"{p}/conv/bias"]
        y = y * w[f"{p}/scale/weights"] + w[f"{p}/scale/biases"]
        return np.maximum(y, 0) if relu else y

    def residual(x, p):
        y = conv(conv(x, f"{p}/conv1", 1, True, True), f"{p}/conv2", 1, False, True)
        return np.maximum(y + x, 0)

    def residual_down(x, p):
        y = conv(conv(x, f"{p}/conv1", 2, True, False), f"{p}/conv2", 1, False, True)
        n, h, ww, c = x.shape
        pooled = x[:, :h // 2 * 2, :ww // 2 * 2].reshape(n, h // 2, 2, ww // 2, 2, c).mean((2, 4))
        if pooled.shape[1] != y.shape[1]:
            y = np.pad(y, ((0, 0), (0, 1), (0, 1), (0, 0)))
        if pooled.shape[3] != y.shape[3]:
            pooled = np.concatenate([pooled, np.zeros_like(pooled)], 3)
        return np.maximum(pooled + y, 0)

    x = conv(x, "conv32_down", 2, True, False)
    oh = (x.shape[1] - 3) // 2 + 1  # 3 x 3 max pool, stride 2
    x = np.stack([np.stack([x[:, 2 * i:2 * i + 3, 2 * j:2 * j + 3].max((1, 2)) for j in range(oh)],
                           1) for i in range(oh)], 1)
    for p in ("conv32_1", "conv32_2", "conv32_3"):
        x = residual(x, p)
    x = residual_down(x, "conv64_down")
    for p in ("conv64_1", "conv64_2", "conv64_3"):
        x = residual(x, p)
    x = residual_down(x, "conv128_down")
    for p in ("conv128_1", "conv128_2"):
        x = residual(x, p)
    x = residual_down(x, "conv256_down")
    for p in ("conv256_1", "conv256_2"):
        x = residual(x, p)
    x = residual_down(x, "conv256_down_out")
    return (x.mean((1, 2)) @ w["fc"])[0]


def chip_from_crop(crop112, grid):
    """Bilinear lookup with border clamping (GridSample, align_corners=1); crop HWC."""
    g = grid[0]
    x = np.clip((g[..., 0] + 1) / 2 * 111, 0, 111)
    y = np.clip((g[..., 1] + 1) / 2 * 111, 0, 111)
    x0, y0 = np.floor(x).astype(int), np.floor(y).astype(int)
    x1, y1 = np.minimum(x0 + 1, 111), np.minimum(y0 + 1, 111)
    u, v = (x - x0)[..., None], (y - y0)[..., None]
    return (crop112[y0, x0] * (1 - u) * (1 - v) + crop112[y0, x1] * u * (1 - v)
            + crop112[y1, x0] * (1 - u) * v + crop112[y1, x1] * u * v)


def embedding(w, mean, onnx_input):
    """The expected 512 outputs for one ONNX input [1, 3, 112, 112]."""
    crop = onnx_input[0].transpose(1, 2, 0).astype(np.float64) * 127.5 + 127.5
    d = descriptor(w, chip_from_crop(crop, make_recogniser.chip_grid())) - mean
    return np.concatenate([d, np.zeros(make_recogniser.EMBEDDING - make_recogniser.DESCRIPTOR)])


def fixed_inputs():
    import skimage.data
    import skimage.transform
    face = skimage.data.astronaut()[60:220, 150:310].astype(np.float64)  # her face, roughly
    crops = [skimage.transform.resize(face, (112, 112), order=1, preserve_range=True),
             np.random.default_rng(1).uniform(0, 255, (112, 112, 3))]
    return [((c - 127.5) / 127.5).transpose(2, 0, 1)[None].astype(np.float32) for c in crops]


def main(argv):
    if len(argv) != 4:
        print("usage: recogniser_ref.py MODEL_DIR MEAN.npy OUT_DIR", file=sys.stderr)
        return 64
    model_dir, mean_path, out = argv[1:]
    try:
        w = tfjs_weights.load(os.path.join(model_dir, make_recogniser.MANIFEST))
        mean = make_recogniser.load_mean(mean_path).astype(np.float64)
    except (OSError, ValueError) as e:
        print(f"recogniser_ref.py: {e}", file=sys.stderr)
        return 1
    inputs = fixed_inputs()
    expected = np.stack([embedding(w, mean, x) for x in inputs])
    os.makedirs(out, exist_ok=True)
    np.stack(inputs).astype("<f4").tofile(os.path.join(out, "inputs.f32"))
    expected.astype("<f8").tofile(os.path.join(out, "expected.f64"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
