#!/usr/bin/python3
"""Echo scene for the echo canceller's quality tests and benchmark.

Writes, as raw float32 on the 16-bit scale, into OUT_DIR:
  far.f32    what the loudspeaker plays (espeak-ng speech, -3 dBFS peak)
  echo.f32   the far end through the room (noise tail, RT60 200 ms, -3 dB) after a bulk delay
  voice.f32  the second talker at the microphone, as loud as the far end
             (silent unless --double-talk)
  near.f32   echo + voice + pink noise at -55 dBFS
"""
import argparse
import os
import subprocess
import tempfile

import numpy as np
import soundfile as sf

TEXT = ("The quick brown fox jumps over the lazy dog near the river bank. "
        "Please check the camera on the north gate, the picture is dark again. "
        "We will start the recording at nine and stop it after the meeting. "
        "Can you hear me now? The talk channel seems to work well today. ")
VOICE_TEXT = ("Hello, this is the gate. I can hear you clearly, go ahead. "
              "The delivery truck has arrived and is waiting at the barrier. ")


def speech(text, voice, rate, seconds, work, name, sox_rate=None):
    wav = os.path.join(work, name + ".wav")
    subprocess.run(["espeak-ng", "-v", voice, "-s", "160", "-w", wav, text * 4], check=True)
    out = os.path.join(work, name + "_r.wav")
    cmd = ["sox", wav, "-r", str(rate), "-b", "16", out, "norm", "-3"]
    subprocess.run(cmd, check=True)
    data, _ = sf.read(out, dtype="float64")
    n = int(seconds * rate)
    reps = int(np.ceil(n / len(data)))
    data = np.tile(data, reps)[:n]
    if sox_rate:
        # The loudspeaker's clock runs fast: the far end, resampled to
        # sox_rate and played at `rate`, drifts against the reference.
        raw = os.path.join(work, name + "_raw.wav")
        sf.write(raw, data, rate, subtype="FLOAT")
        drifted = os.path.join(work, name + "_drift.wav")
        subprocess.run(["sox", raw, "-r", str(sox_rate), drifted], check=True)
        stretched, _ = sf.read(drifted, dtype="float64")
        data = stretched[:n] if len(stretched) >= n else np.pad(stretched, (0, n - len(stretched)))
    return data * 32768.0


def pink(n, seed, level_dbfs):
    rng = np.random.default_rng(seed)
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.arange(len(spectrum), dtype=np.float64)
    f[0] = 1.0
    x = np.fft.irfft(spectrum / np.sqrt(f), n)
    x *= 10 ** (level_dbfs / 20) * 32768.0 / np.sqrt(np.mean(x * x))
    return x


def room(rate, delay_ms, seed):
    rng = np.random.default_rng(seed + 1)
    length = int(0.3 * rate)
    t = np.arange(length) / rate
    tail = rng.standard_normal(length) * 10 ** (-3 * t / 0.2)  # -60 dB after 200 ms
    tail *= 10 ** (-3 / 20) / np.sqrt(np.sum(tail * tail))
    return np.concatenate([np.zeros(int(delay_ms * rate / 1000)), tail])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out_dir")
    ap.add_argument("--rate", type=int, default=16000)
    ap.add_argument("--delay-ms", type=float, default=40)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--drift-rate", type=int, default=0, help="far end through sox -r RATE first")
    ap.add_argument("--double-talk", type=float, default=-1, help="second voice from this second on")
    ap.add_argument("--silent", action="store_true", help="all-zero far and near ends")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    n = int(a.seconds * a.rate)
    os.makedirs(a.out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        if a.silent:
            far = np.zeros(n)
            echo = np.zeros(n)
            voice = np.zeros(n)
            noise = np.zeros(n)
        else:
            far = speech(TEXT, "en", a.rate, a.seconds, work, "far")
            played = speech(TEXT, "en", a.rate, a.seconds, work, "far", a.drift_rate) if a.drift_rate else far
            echo = np.convolve(played, room(a.rate, a.delay_ms, a.seed))[:n]
            voice = np.zeros(n)
            if a.double_talk >= 0:
                start = int(a.double_talk * a.rate)
                v = speech(VOICE_TEXT, "en+f3", a.rate, a.seconds, work, "voice")
                voice[start:] = v[: n - start]
            noise = pink(n, a.seed, -55)
    near = echo + voice + noise
    for name, x in (("far", far), ("echo", echo), ("voice", voice), ("near", near)):
        np.clip(x, -32768, 32767).astype(np.float32).tofile(os.path.join(a.out_dir, name + ".f32"))


if __name__ == "__main__":
    main()
