#!/usr/bin/python3
"""Scores the client's SURF keypoints and descriptors on a picture and a
transformed copy against the known transform, beside OpenCV's SIFT on the
same two pictures.

argv: a.y b.y width_a height_a width_b height_b transform a.kp a.desc b.kp b.desc result
transform: "scale:F" (b = a scaled by F) or "rotate:DEGREES" (clockwise
about the centre, as ffmpeg's rotate filter turns).
Writes "repeatability correct_matches sift_repeatability sift_correct".
"""
import sys

import cv2
import numpy as np

(a_path, b_path, wa, ha, wb, hb, transform, akp, adesc, bkp, bdesc, result) = sys.argv[1:13]
wa, ha, wb, hb = int(wa), int(ha), int(wb), int(hb)
kind, value = transform.split(':')
value = float(value)
TOLERANCE = 3.0


def mapped(points):
    if kind == 'scale':
        return (points + 0.5) * value - 0.5
    t = np.deg2rad(value)
    ca, cb = np.array([(wa - 1) / 2, (ha - 1) / 2]), np.array([(wb - 1) / 2, (hb - 1) / 2])
    d = points - ca
    return np.stack([d[:, 0] * np.cos(t) - d[:, 1] * np.sin(t), d[:, 0] * np.sin(t) + d[:, 1] * np.cos(t)], 1) + cb


def inside(points):
    margin = 20
    return ((points[:, 0] > margin) & (points[:, 1] > margin) & (points[:, 0] < wb - margin) &
            (points[:, 1] < hb - margin))


def scores(pa, da, pb, db):
    if len(pa) == 0 or len(pb) == 0:
        return 0.0, 0.0
    ma = mapped(pa)
    keep = inside(ma)
    dist = np.linalg.norm(ma[keep][:, None, :] - pb[None, :, :], axis=2)
    repeat = float(np.mean(dist.min(axis=1) < TOLERANCE)) if keep.any() else 0.0
    matches = cv2.BFMatcher(cv2.NORM_L2, crossCheck=True).match(da.astype(np.float32), db.astype(np.float32))
    good = [m for m in matches if inside(ma[m.queryIdx:m.queryIdx + 1])[0]]
    if not good:
        return repeat, 0.0
    err = [np.linalg.norm(ma[m.queryIdx] - pb[m.trainIdx]) for m in good]
    return repeat, float(np.mean(np.array(err) < TOLERANCE))


def load(kp_path, desc_path):
    kp = np.loadtxt(kp_path, ndmin=2)
    desc = np.fromfile(desc_path, dtype=np.float32).reshape(len(kp), -1)
    return kp[:, :2], desc


pa, da = load(akp, adesc)
pb, db = load(bkp, bdesc)
ours = scores(pa, da, pb, db)
ia = np.fromfile(a_path, dtype=np.uint8, count=wa * ha).reshape(ha, wa)
ib = np.fromfile(b_path, dtype=np.uint8, count=wb * hb).reshape(hb, wb)
sift = cv2.SIFT_create()
ka, sa = sift.detectAndCompute(ia, None)
kb, sb = sift.detectAndCompute(ib, None)
theirs = scores(np.array([k.pt for k in ka]), sa, np.array([k.pt for k in kb]), sb)
with open(result, 'w') as out:
    out.write('%f %f %f %f\n' % (ours + theirs))
