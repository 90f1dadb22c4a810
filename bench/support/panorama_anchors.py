#!/usr/bin/python3
"""OpenCV anchors of the panorama benchmark, on one thread; each writes the
fastest time of one pass, in seconds, to the result file.

remap SOURCE WIDTH HEIGHT K1 OUT_WIDTH OUT_HEIGHT REPEATS RESULT
    nearest cv2.remap of the three I420 planes through maps of the radial
    lens model's inverse, built before the clock starts.
fisheye WIDTH HEIGHT REPEATS RESULT
    cv2.fisheye.initUndistortRectifyMap of a WIDTH x HEIGHT view.
"""
import sys
import time

import cv2
import numpy as np

cv2.setNumThreads(1)


def inverse_maps(w, h, k1, ow, oh):
    qx, qy = np.meshgrid(np.arange(ow) - ow // 2, np.arange(oh) - oh // 2)
    rq = np.hypot(qx, qy)
    lo = np.zeros_like(rq)
    hi = rq.copy()
    for _ in range(50):
        mid = (lo + hi) / 2
        grow = mid * (1 + k1 * mid * mid) < rq
        lo = np.where(grow, mid, lo)
        hi = np.where(grow, hi, mid)
    scale = np.where(rq > 0, (lo + hi) / 2 / np.maximum(rq, 1e-12), 1.0)
    return (qx * scale + w // 2).astype(np.float32), (qy * scale + h // 2).astype(np.float32)


def fastest(repeats, work):
    best = 1e9
    for _ in range(repeats):
        t0 = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - t0)
    return best


if sys.argv[1] == 'remap':
    path, w, h, k1, ow, oh, repeats, result = sys.argv[2:10]
    w, h, ow, oh, repeats, k1 = int(w), int(h), int(ow), int(oh), int(repeats), float(k1)
    raw = np.fromfile(path, dtype=np.uint8, count=w * h * 3 // 2)
    y = raw[:w * h].reshape(h, w)
    u = raw[w * h:w * h * 5 // 4].reshape(h // 2, w // 2)
    v = raw[w * h * 5 // 4:].reshape(h // 2, w // 2)
    mx, my = inverse_maps(w, h, k1, ow, oh)
    cx, cy = inverse_maps(w // 2, h // 2, k1 * 4, ow // 2, oh // 2)
    seconds = fastest(repeats, lambda: [cv2.remap(p, a, b, cv2.INTER_NEAREST) for p, a, b in
                                        ((y, mx, my), (u, cx, cy), (v, cx, cy))])
else:
    w, h, repeats, result = sys.argv[2:6]
    w, h, repeats = int(w), int(h), int(repeats)
    f = 0.63662 * w / 2
    camera = np.array([[f, 0, w / 2], [0, f, h / 2], [0, 0, 1]])
    seconds = fastest(repeats, lambda: cv2.fisheye.initUndistortRectifyMap(
        camera, np.zeros(4), np.eye(3), camera, (w, h), cv2.CV_32FC1))
with open(result, 'w') as out:
    out.write('%.9f\n' % seconds)
