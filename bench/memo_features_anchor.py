#!/usr/bin/env python3
"""The anchor of bench_memo_features: the same 30 s 44.1 kHz memo read with the
wave module, brought to 16 kHz by scipy's polyphase resample_poly and turned into
the encoder's 80-bin log-mel window with NumPy, timed the same way (milliseconds
per memo; the median of `rounds` rounds of `per_round` memos)."""
import math
import os
import statistics
import sys
import tempfile
import time
import wave

import numpy as np
from scipy.signal import resample_poly

RATE = 44100
SECONDS = 30
FFT = 400
HOP = 160
BINS = 80
WINDOW = 16000 * SECONDS


def write_memo(path):
    t = np.arange(SECONDS * RATE) / RATE
    pcm = np.round(0.4 * 32767 * np.sin(2 * math.pi * 220 * t)).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


def mel_filters():
    # Slaney's mel scale and area normalisation, as the encoder was trained with.
    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        lin = f / (200.0 / 3)
        log = 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) / (math.log(6.4) / 27.0)
        return np.where(f >= 1000.0, log, lin)

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        lin = m * (200.0 / 3)
        log = 1000.0 * np.exp((math.log(6.4) / 27.0) * (m - 15.0))
        return np.where(m >= 15.0, log, lin)

    freqs = np.fft.rfftfreq(FFT, 1 / 16000)
    edges = mel_to_hz(np.linspace(hz_to_mel(0), hz_to_mel(8000), BINS + 2))
    rising = (freqs[None, :] - edges[:-2, None]) / (edges[1:-1] - edges[:-2])[:, None]
    falling = (edges[2:, None] - freqs[None, :]) / (edges[2:] - edges[1:-1])[:, None]
    weights = np.maximum(0, np.minimum(rising, falling))
    return weights * (2.0 / (edges[2:] - edges[:-2]))[:, None]


FILTERS = mel_filters()
HANN = np.hanning(FFT + 1)[:-1].astype(np.float32)


def features(path):
    with wave.open(path, "rb") as w:
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    audio = resample_poly(pcm.astype(np.float32) / 32768.0, 160, 441)
    window = np.zeros(WINDOW, dtype=np.float32)
    window[: min(len(audio), WINDOW)] = audio[:WINDOW]
    padded = np.pad(window, FFT // 2, mode="reflect")
    frames = np.lib.stride_tricks.sliding_window_view(padded, FFT)[::HOP][:-1]
    power = np.abs(np.fft.rfft(frames * HANN, axis=1)) ** 2
    mel = np.log10(np.maximum(FILTERS @ power.T, 1e-10))
    mel = np.maximum(mel, mel.max() - 8.0)
    return (mel + 4.0) / 4.0


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    per_round = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "memo.wav")
        write_memo(path)
        features(path)  # warm-up: imports and caches
        medians = []
        for _ in range(rounds):
            times = []
            for _ in range(per_round):
                start = time.perf_counter()
                features(path)
                times.append((time.perf_counter() - start) * 1000.0)
            medians.append(statistics.median(times))
    print(f"{statistics.median(medians):.1f}")


if __name__ == "__main__":
    main()
