#!/usr/bin/python3
"""An independent NumPy log-mel spectrogram, in 64-bit floats, for the tests.

    mel_reference.py WINDOW.f32 OUT_DIR

Reads 480,000 float32 samples and writes OUT_DIR/mel.f64 (80 x 3000, mel-bin
major) and OUT_DIR/filters.f64 (80 x 201, filter major).
"""
import sys

import numpy as np


def slaney_mel_to_hz(mel):
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    return np.where(mel < min_log_mel, f_sp * mel, min_log_hz * np.exp(logstep * (mel - min_log_mel)))


def slaney_hz_to_mel(hz):
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    return hz / f_sp if hz < min_log_hz else min_log_mel + np.log(hz / min_log_hz) / logstep


def filters(sr=16000, n_fft=400, n_mels=80):
    bins = np.fft.rfftfreq(n_fft, 1.0 / sr)
    points = slaney_mel_to_hz(np.linspace(0.0, slaney_hz_to_mel(sr / 2), n_mels + 2))
    out = np.zeros((n_mels, len(bins)))
    for m in range(n_mels):
        lo, mid, hi = points[m : m + 3]
        rising = (bins - lo) / (mid - lo)
        falling = (hi - bins) / (hi - mid)
        out[m] = np.maximum(0.0, np.minimum(rising, falling)) * (2.0 / (hi - lo))
    return out


def log_mel(window, weights):
    padded = np.pad(window.astype(np.float64), 200, mode="reflect")
    hann = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)
    frames = np.lib.stride_tricks.sliding_window_view(padded, 400)[::160][:3000]
    power = np.abs(np.fft.rfft(frames * hann, axis=1)) ** 2
    logs = np.log10(np.maximum(weights @ power.T, 1e-10))
    return (np.maximum(logs, logs.max() - 8.0) + 4.0) / 4.0


def main():
    window = np.fromfile(sys.argv[1], dtype=np.float32)
    assert window.size == 480000, window.size
    weights = filters()
    out = sys.argv[2]
    weights.astype(np.float64).tofile(f"{out}/filters.f64")
    log_mel(window, weights).astype(np.float64).tofile(f"{out}/mel.f64")


main()
