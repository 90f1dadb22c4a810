"""Pitch of a voice changer's output against its input, by autocorrelation,
printed beside `sox pitch` and `rubberband -p` on the same input.

usage: pitch_quality.py RATE SEMITONES in.raw out.raw [--references]
The last line is "ratio R": the median F0 of out.raw over that of in.raw.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np


def f0_track(x, rate):
    """F0 (Hz) of the voiced frames: 40 ms frames every 10 ms whose
    normalised autocorrelation peaks above 0.6 between 60 and 400 Hz, at the
    shortest lag whose peak is within 85 % of the best."""
    frame, step = int(0.04 * rate), int(0.01 * rate)
    lo, hi = int(rate / 400), int(rate / 60)
    energies = [np.mean(x[i:i + frame] ** 2) for i in range(0, len(x) - frame, step)]
    floor = max(energies) * 1e-3 if energies else 0
    out = []
    for k, i in enumerate(range(0, len(x) - frame, step)):
        if energies[k] <= floor:
            continue
        f = x[i:i + frame] - np.mean(x[i:i + frame])
        ac = np.correlate(f, f, mode="full")[frame - 1:]
        if ac[0] <= 0:
            continue
        ac = ac / ac[0]
        best = lo + int(np.argmax(ac[lo:hi]))
        if ac[best] < 0.6:
            continue
        # The shortest lag nearly as good as the best: a period, not two.
        lag = best
        for k in range(lo + 1, best):
            if ac[k] >= 0.85 * ac[best] and ac[k] >= ac[k - 1] and ac[k] >= ac[k + 1]:
                lag = k
                break
        # Parabolic interpolation around the peak.
        if 0 < lag < len(ac) - 1:
            a, b, c = ac[lag - 1], ac[lag], ac[lag + 1]
            den = a - 2 * b + c
            shift = 0.5 * (a - c) / den if den != 0 else 0
        else:
            shift = 0
        out.append(rate / (lag + shift))
    return np.array(out)


def median_f0(x, rate):
    t = f0_track(x.astype(np.float64), rate)
    return float(np.median(t)) if len(t) else float("nan")


def run_tool(argv, data, rate):
    r = subprocess.run(argv, input=data, capture_output=True, check=True)
    return np.frombuffer(r.stdout, dtype=np.int16)


def references(path, rate, semitones):
    raw = ["-t", "raw", "-r", str(rate), "-e", "signed", "-b", "16", "-c", "1"]
    data = open(path, "rb").read()
    res = {}
    res["sox pitch"] = run_tool(["sox", "-D"] + raw + ["-"] + raw + ["-", "pitch", str(int(semitones * 100))], data, rate)
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.wav"), os.path.join(d, "out.wav")
        subprocess.run(["sox"] + raw + [path, src], check=True)
        subprocess.run(["rubberband", "-q", "-p", str(semitones), src, dst], check=True, capture_output=True)
        res["rubberband -p"] = run_tool(["sox", dst] + raw + ["-"], b"", rate)
    return res


def main():
    rate, semitones = int(sys.argv[1]), float(sys.argv[2])
    x = np.fromfile(sys.argv[3], dtype=np.int16)
    y = np.fromfile(sys.argv[4], dtype=np.int16)
    f_in = median_f0(x, rate)
    ratio = median_f0(y, rate) / f_in
    print("%d Hz, %+g semitones (ideal ratio %.3f): input F0 %.1f Hz, ours %.3f"
          % (rate, semitones, 2 ** (semitones / 12), f_in, ratio), end="")
    if "--references" in sys.argv:
        for name, out in references(sys.argv[3], rate, semitones).items():
            print(", %s %.3f" % (name, median_f0(out, rate) / f_in), end="")
    print()
    print("ratio %.6f" % ratio)


if __name__ == "__main__":
    main()
