#!/usr/bin/python3
"""Echo-return-loss enhancement of an echo canceller's output.

aec_metric.py DIR OUT.f32 [--from S] [--to S] [--rate R]
prints: erle_db <median> windows <count> voice_gain_db <g> level_dbfs <output level>
ERLE is 10 log10(echo / output power) over 100 ms windows whose echo is above
-45 dBFS and that hold no near voice; the voice gain is the least-squares gain
of the second voice in the output from its first window on, at the output's
latency (the lag of best correlation below MAX_LAG samples).
"""
import argparse
import os

import numpy as np

MAX_LAG = 400


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scene")
    ap.add_argument("output")
    ap.add_argument("--rate", type=int, default=16000)
    ap.add_argument("--from", dest="start", type=float, default=0.0)
    ap.add_argument("--to", dest="end", type=float, default=1e9)
    a = ap.parse_args()
    load = lambda name: np.fromfile(os.path.join(a.scene, name + ".f32"), dtype=np.float32).astype(np.float64)
    echo, voice = load("echo"), load("voice")
    out = np.fromfile(a.output, dtype=np.float32).astype(np.float64)
    n = min(len(echo), len(out))
    w = a.rate // 10
    erle, talk_voice = [], []
    talk_first = 0
    floor = (10 ** (-45 / 20) * 32768.0) ** 2
    quiet = (10 ** (-70 / 20) * 32768.0) ** 2
    for i in range(int(a.start * a.rate) // w, min(n, int(a.end * a.rate)) // w):
        s = slice(i * w, (i + 1) * w)
        pe, pv, po = np.mean(echo[s] ** 2), np.mean(voice[s] ** 2), np.mean(out[s] ** 2)
        if pv < quiet and pe > floor:
            erle.append(10 * np.log10(pe / max(po, 1e-9)))
        if pv > floor and not talk_voice:
            talk_first = i
            talk_voice.append(i)
    median = float(np.median(erle)) if erle else float("nan")
    gain = float("nan")
    if talk_voice:
        # Over the span from the first talking window to the end, at the
        # output's latency (the canceller's block delay).
        first = talk_first * w
        last = n - MAX_LAG
        v = voice[first:last]
        lag = max(range(MAX_LAG), key=lambda d: np.dot(out[first + d : last + d], v))
        o = out[first + lag : last + lag]
        gain = 20 * np.log10(max(np.dot(o, v) / np.dot(v, v), 1e-9))
    level = 10 * np.log10(max(np.mean(out[int(a.start * a.rate):n] ** 2), 1e-12) / 32768.0 ** 2)
    print(f"erle_db {median:.2f} windows {len(erle)} voice_gain_db {gain:.2f} level_dbfs {level:.2f}")


if __name__ == "__main__":
    main()
