#!/usr/bin/python3
"""Echo cancellers side by side: ours (as the AudioAEC processor drives it),
the WebRTC audio processing module and speexdsp, over the echo scenes.

aec_quality.py BENCH_AEC   (the bench_aec binary, which runs the three)
prints one row per scene: median ERLE in dB of each, and for the double-talk
scene the second voice's gain.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# name, scene arguments, rate, measured from (s)
SCENES = [
    ("D 40 ms", ["--delay-ms", "40"], 16000, 3),
    ("D 170 ms", ["--delay-ms", "170"], 16000, 3),
    ("D 300 ms, last 10 s", ["--delay-ms", "300"], 16000, 20),
    ("D 500 ms, last 10 s", ["--delay-ms", "500"], 16000, 20),
    ("8 kHz, D 170 ms", ["--delay-ms", "170"], 8000, 3),
    ("1000 ppm drift", ["--delay-ms", "170", "--drift-rate", "16016"], 16000, 3),
    ("double talk from 12 s", ["--delay-ms", "170", "--double-talk", "12"], 16000, 3),
]
SIDES = ("ours", "apm", "speex")


def metric(scene, side, rate, start):
    out = subprocess.run(
        ["/usr/bin/python3", os.path.join(HERE, "aec_metric.py"), scene, os.path.join(scene, f"out_{side}.f32"),
         "--rate", str(rate), "--from", str(start)], check=True, capture_output=True, text=True).stdout.split()
    return dict(zip(out[::2], (float(v) for v in out[1::2])))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    bench = sys.argv[1]
    print(f"{'scene':24s}" + "".join(f"{s + ' ERLE':>12s}" for s in SIDES) + "   voice gain dB (ours/apm/speex)")
    for name, args, rate, start in SCENES:
        with tempfile.TemporaryDirectory() as scene:
            subprocess.run(["/usr/bin/python3", os.path.join(HERE, "aec_scene.py"), scene, "--rate", str(rate)] + args,
                           check=True, capture_output=True)
            subprocess.run([bench, "--scene", scene, "--rate", str(rate)], check=True)
            m = {s: metric(scene, s, rate, start) for s in SIDES}
            row = f"{name:24s}" + "".join(f"{m[s]['erle_db']:12.1f}" for s in SIDES)
            if "--double-talk" in args:
                row += "   " + " / ".join(f"{m[s]['voice_gain_db']:.1f}" for s in SIDES)
            print(row, flush=True)


if __name__ == "__main__":
    main()
