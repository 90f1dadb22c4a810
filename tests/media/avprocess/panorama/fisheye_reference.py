#!/usr/bin/python3
"""Fisheye points of view points, computed independently of the client.

Reads rows "x y projMode alpha beta wall S V hv boxing hs coefficient" from
argv[1] and writes "hit u v" rows to argv[2]. The equidistant lens goes
through cv2.fisheye.projectPoints (focal 2/pi, no distortion), the others
through their closed forms; the turns are scipy rotations.
"""
import sys

import cv2
import numpy as np
from scipy.spatial.transform import Rotation

TWO_OVER_PI = 0.63662

rows = np.loadtxt(sys.argv[1], ndmin=2)
x, y, mode, alpha, beta, wall, S, V, hv, boxing, hs, coef = rows.T
mode = mode.astype(int)
boxing = boxing.astype(int)

base = np.where(boxing == 1, True, np.where(boxing == 0, ~(hv < hs), False))
x1 = (x - 0.5) * S * np.where(base, hv / hs, 1.0)
y1 = (y - 0.5) * S * np.where(base, hv, hs)

# The ray from the viewer (0, 0, 1) along (x1, y1, -1) meets the sphere of
# radius 1 / V at its far point.
d = np.stack([x1, y1, -np.ones_like(x1)], axis=1)
o = np.array([0.0, 0.0, 1.0])
a = np.sum(d * d, axis=1)
b = 2 * d @ o
c = o @ o - (1 / V) ** 2
disc = b * b - 4 * a * c
hit = disc >= 0
t = (-b + np.sqrt(np.maximum(disc, 0))) / (2 * a)
p = o + t[:, None] * d

out = np.zeros((len(rows), 3))
for i in range(len(rows)):
    if not hit[i]:
        continue
    tilt = Rotation.from_euler('x', alpha[i])
    # A ceiling mount pans about z; a wall mount about y, turning x towards -z.
    pan = Rotation.from_euler('y', -beta[i]) if wall[i] else Rotation.from_euler('z', beta[i])
    q = (pan * tilt).apply(p[i])
    if q[2] >= 0:
        continue
    rho = np.hypot(q[0], q[1])
    theta = np.arctan2(rho, -q[2])
    k = coef[i]
    m = mode[i]
    if m == 0:
        camera = np.array([[TWO_OVER_PI, 0, 0], [0, TWO_OVER_PI, 0], [0, 0, 1]], dtype=np.float64)
        pts = np.array([[[q[0], q[1], -q[2]]]], dtype=np.float64)
        uv, _ = cv2.fisheye.projectPoints(pts, np.zeros(3), np.zeros(3), camera, np.zeros(4))
        out[i] = (1, uv[0, 0, 0], uv[0, 0, 1])
        continue
    r = {1: np.sin(theta), 2: np.sqrt(2) * np.sin(theta / 2), 3: np.tan(theta / 2),
         4: TWO_OVER_PI * theta * k + np.tan(theta / 2) * (1 - k),
         5: TWO_OVER_PI * theta * k + np.sin(theta) * (1 - k)}[m]
    if rho == 0:
        out[i] = (1, 0, 0)
    else:
        out[i] = (1, r * q[0] / rho, r * q[1] / rho)
np.savetxt(sys.argv[2], out, fmt='%.9f')
