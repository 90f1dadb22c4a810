#!/usr/bin/python3
"""Speech-in-noise material and quality measures for the denoiser.

make DIR RATE NOISE:SNR ...
    DIR/clean.raw: espeak-ng speech at RATE, peak -6 dBFS, with pauses;
    DIR/NOISE_SNR.raw: the speech plus sox pink or white noise mixed (by sox)
    at SNR dB measured over the speech-active 10 ms frames.
metrics RATE DIR/clean.raw NOISY.raw OUT.raw [OUT.raw ...]
    One line per output: pause reduction (dB, input over output power in
    frames at least 100 ms from speech), speech level (dB, least-squares gain
    of the clean speech in the output) and SNR gain (dB, clean part over the
    rest in speech frames, output against input). Each output is aligned to
    the clean speech by cross-correlation first.
All .raw files are signed 16-bit little-endian mono.
"""

import os
import subprocess
import sys
import tempfile

import numpy as np
import scipy.signal as sig
import soundfile as sf

TEXT = ("The camera on the north gate reported motion at seven. "
        "Please check the recording and call the guard on duty. "
        "Nobody answered the intercom, so the door stays locked tonight.")


def read_raw(path, rate):
    x, _ = sf.read(path, samplerate=rate, channels=1, subtype="PCM_16", format="RAW",
                   endian="LITTLE", dtype="int16")
    return x.astype(np.float64)


def sox(*args):
    subprocess.run(["sox", "-R", "-V1", *args], check=True)


def frame_power(x, rate):
    n = rate // 100
    frames = len(x) // n
    return (x[: frames * n].reshape(frames, n) ** 2).mean(axis=1)


def speech_frames(clean, rate):
    p = frame_power(clean, rate)
    return p > p.max() * 10 ** (-35 / 10)


def pause_frames(active):
    # At least 10 frames (100 ms) away from any speech frame.
    near = np.convolve(active.astype(int), np.ones(21, dtype=int), mode="same") > 0
    return ~near


def make(folder, rate, specs):
    with tempfile.TemporaryDirectory() as tmp:
        speech = os.path.join(tmp, "speech.wav")
        subprocess.run(["espeak-ng", "-s", "150", "-w", speech, TEXT], check=True)
        clean = os.path.join(folder, "clean.wav")
        sox(speech, "-r", str(rate), "-b", "16", "-c", "1", clean, "pad", "1.5", "1.0", "gain", "-n", "-6")
        info = sf.info(clean)
        seconds = info.frames / rate
        clean_x, _ = sf.read(clean, dtype="int16")
        clean_x.astype("<i2").tofile(os.path.join(folder, "clean.raw"))
        active = speech_frames(clean_x.astype(np.float64), rate)
        n = rate // 100
        for spec in specs:
            kind, snr = spec.split(":")
            noise = os.path.join(tmp, kind + ".wav")
            sox("-n", "-r", str(rate), "-b", "16", "-c", "1", noise, "synth", "%.3f" % seconds,
                kind + "noise", "gain", "-n", "-20")
            noise_x, _ = sf.read(noise, dtype="int16")
            noise_x = noise_x.astype(np.float64)[: len(clean_x)]
            ps = frame_power(clean_x.astype(np.float64), rate)[active].mean()
            pn = frame_power(noise_x, rate)[active[: len(noise_x) // n]].mean()
            volume = np.sqrt(ps / (pn * 10 ** (float(snr) / 10)))
            mixed = os.path.join(tmp, "mixed.wav")
            sox("-m", "-v", "1", clean, "-v", "%.6f" % volume, noise, mixed)
            mixed_x, _ = sf.read(mixed, dtype="int16")
            mixed_x.astype("<i2").tofile(os.path.join(folder, "%s_%s.raw" % (kind, snr)))


def align(out, clean, rate):
    span = min(len(out), len(clean))
    c = sig.correlate(out[:span], clean[:span], mode="full", method="fft")
    lags = np.arange(-span + 1, span)
    ok = (lags >= 0) & (lags <= rate // 10)
    lag = int(lags[ok][np.argmax(np.abs(c[ok]))])
    y = out[lag:]
    m = min(len(y), len(clean))
    return y[:m], lag


def snr_parts(y, clean, mask, rate):
    g = np.dot(y, clean) / np.dot(clean, clean)
    rest = y - g * clean
    n = rate // 100
    frames = min(len(mask), len(y) // n)
    sel = np.repeat(mask[:frames], n)
    ps = ((g * clean[: frames * n])[sel] ** 2).sum()
    pr = (rest[: frames * n][sel] ** 2).sum()
    return g, 10 * np.log10(ps / max(pr, 1e-9))


def metrics(rate, clean_path, noisy_path, outs):
    clean = read_raw(clean_path, rate)
    noisy = read_raw(noisy_path, rate)
    active = speech_frames(clean, rate)
    pause = pause_frames(active)
    _, snr_in = snr_parts(noisy[: len(clean)], clean[: len(noisy)], active, rate)
    p_in = frame_power(noisy, rate)
    for path in outs:
        y, lag = align(read_raw(path, rate), clean, rate)
        c = clean[: len(y)]
        p_out = frame_power(y, rate)
        frames = min(len(p_out), len(pause))
        sel = pause[:frames]
        reduction = 10 * np.log10(p_in[:frames][sel].mean() / max(p_out[:frames][sel].mean(), 1e-9))
        g, snr_out = snr_parts(y, c, active, rate)
        print("%.2f %.2f %.2f %d" % (reduction, 20 * np.log10(abs(g)), snr_out - snr_in, lag))


def main():
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
    elif sys.argv[1] == "metrics":
        metrics(int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5:])
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
