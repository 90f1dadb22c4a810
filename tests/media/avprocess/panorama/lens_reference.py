#!/usr/bin/python3
"""The undistorted luma plane that the radial lens model implies, built
without the client: for every pixel of the Wm x Hm output the source point
of the model's inverse is found by bisection in numpy and sampled with
cv2.remap (nearest).

argv: source.y width height k1 fill output.y out_width out_height
"""
import sys

import cv2
import numpy as np

src_path, w, h, k1, fill, out_path, ow, oh = sys.argv[1:9]
w, h, ow, oh, k1, fill = int(w), int(h), int(ow), int(oh), float(k1), int(fill)
src = np.fromfile(src_path, dtype=np.uint8, count=w * h).reshape(h, w)

# Output pixel q (from the output centre) comes from source point p with
# p * (1 + k1 |p|^2) = q; the radius of p by bisection.
qx, qy = np.meshgrid(np.arange(ow) - ow // 2, np.arange(oh) - oh // 2)
rq = np.hypot(qx, qy).astype(np.float64)
lo = np.zeros_like(rq)
hi = rq.copy()
for _ in range(60):
    mid = (lo + hi) / 2
    grow = mid * (1 + k1 * mid * mid) < rq
    lo = np.where(grow, mid, lo)
    hi = np.where(grow, hi, mid)
rp = (lo + hi) / 2
scale = np.where(rq > 0, rp / np.maximum(rq, 1e-12), 1.0)
map_x = (qx * scale + w // 2).astype(np.float32)
map_y = (qy * scale + h // 2).astype(np.float32)
out = cv2.remap(src, map_x, map_y, cv2.INTER_NEAREST, borderMode=cv2.BORDER_CONSTANT, borderValue=fill)
out.astype(np.uint8).tofile(out_path)
