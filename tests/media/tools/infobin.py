#!/usr/bin/python3
"""Reads an MP4 recording information file and prints its fields.

Written from the file's layout table alone, so that a misreading in the
writer does not hide behind the same misreading here. Every section size,
name and count is checked against the bytes; any mismatch ends with exit
status 1 and the reason on standard error.

Output: one "name=value" line per field; each sample record as a line
"video=size,pts,dts,fileOffset,key,reserved" (or "audio=..."), in order.
With --json, the same fields as one JSON object.

Usage: infobin.py [--json] FILE
"""

import json
import struct
import sys

MAGIC = b"quorvex.mp4info"
RECORD = 29


class Bad(Exception):
    pass


class Cursor:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise Bad("file ends at %d, %d more bytes wanted at %d" % (len(self.data), n, self.at))
        piece = self.data[self.at:self.at + n]
        self.at += n
        return piece

    def le(self, fmt):
        return struct.unpack("<" + fmt, self.take(struct.calcsize(fmt)))[0]

    def be(self, fmt):
        return struct.unpack(">" + fmt, self.take(struct.calcsize(fmt)))[0]

    def name(self, expected):
        got = self.take(len(expected))
        if got != expected:
            raise Bad("section %r expected at %d, found %r" % (expected, self.at - len(expected), got))


def records(c, n):
    out = []
    for _ in range(n):
        size, pts, dts, offset, key, reserved = struct.unpack(">IqqIBI", c.take(RECORD))
        out.append({"size": size, "pts": pts, "dts": dts, "fileOffset": offset, "key": key, "reserved": reserved})
    return out


def parse(data):
    c = Cursor(data)
    if c.take(15) != MAGIC:
        raise Bad("magic")
    f = {"version": c.le("I")}
    if f["version"] != 1:
        raise Bad("version %d" % f["version"])
    task_start = c.at
    f["taskSize"] = c.le("I")
    c.name(b"task")
    u = c.le("I")
    f["uri"] = c.take(u).decode("utf-8", "replace")
    f["valueA"] = c.le("q")
    f["valueB"] = c.le("q")
    f["completeTime"] = c.le("q")
    f["splitIndex"] = c.le("I")
    f["flushedSize"] = c.le("I")
    f["gopSampleCount"] = c.le("I")
    f["gopTime"] = c.le("q")
    if f["taskSize"] != 56 + u or c.at - task_start != f["taskSize"]:
        raise Bad("task section size %d, path %d bytes" % (f["taskSize"], u))

    ctxt_start = c.at
    f["contextSize"] = c.le("I")
    c.name(b"ctxt")
    for key in ("videoCodec", "audioCodec", "channels", "sampleRateIndex"):
        f[key] = c.be("i")
    nv = f["videoCount"] = c.be("I")
    na = f["audioCount"] = c.be("I")
    f["fileOffset"] = c.be("I")
    f["creationTime"] = c.be("q")
    f["videoTimescale"] = c.be("I")
    f["audioTimescale"] = c.be("I")
    f["mdatHeaderPosition"] = c.be("I")
    f["durationCapEnabled"] = c.be("B")
    f["durationCapSeconds"] = c.be("i")

    video_info = c.be("I")
    c.name(b"videoInfo")
    sets = {}
    for key in ("vps", "sps", "pps"):
        n = c.be("i")
        if n < 0:
            raise Bad("%s length %d" % (key, n))
        sets[key] = c.take(n).hex()
    f.update(sets)
    p = sum(len(v) // 2 for v in sets.values())
    if video_info != 25 + p:
        raise Bad("video information size %d for %d parameter bytes" % (video_info, p))

    frame_info = c.be("I")
    c.name(b"frameInfo")
    if frame_info != 45 + RECORD * (nv + na):
        raise Bad("frame information size %d" % frame_info)
    lists = {}
    for name, count in ((b"vide", nv), (b"audi", na)):
        size = c.be("I")
        c.name(name)
        rate = c.be("I")
        n = c.be("I")
        if n != count or size != 16 + RECORD * n:
            raise Bad("%r list: size %d, count %d, context count %d" % (name, size, n, count))
        lists[name.decode()] = {"clockRate": rate, "records": records(c, n)}
    f["video"] = lists["vide"]
    f["audio"] = lists["audi"]
    if f["contextSize"] != 86 + p + 45 + RECORD * (nv + na) or c.at - ctxt_start != f["contextSize"]:
        raise Bad("context section size %d" % f["contextSize"])
    if c.at != len(data) or len(data) != 161 + u + p + 45 + RECORD * (nv + na):
        raise Bad("%d bytes after the last record" % (len(data) - c.at))
    f["length"] = len(data)
    return f


def print_lines(fields):
    for key, value in fields.items():
        if key in ("video", "audio"):
            print("%sClockRate=%d" % (key, value["clockRate"]))
            for r in value["records"]:
                print("%s=%d,%d,%d,%d,%d,%d" % (key, r["size"], r["pts"], r["dts"], r["fileOffset"], r["key"],
                                                r["reserved"]))
        else:
            print("%s=%s" % (key, value))


def main():
    args = sys.argv[1:]
    as_json = bool(args) and args[0] == "--json"
    if as_json:
        args = args[1:]
    if len(args) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(args[0], "rb") as fh:
        data = fh.read()
    try:
        fields = parse(data)
    except Bad as e:
        print("infobin: %s" % e, file=sys.stderr)
        return 1
    if as_json:
        json.dump(fields, sys.stdout, indent=1)
        print()
    else:
        print_lines(fields)
    return 0


if __name__ == "__main__":
    sys.exit(main())
