#!/usr/bin/python3
"""Reads RTP packets interleaved as RTSP over TCP sends them ("$", channel,
16-bit length, packet; RFC 2326 10.12), checks each RTP header (RFC 3550)
and rebuilds the H.264 access units of the video channel from single NAL
units, STAP-A and FU-A packets (RFC 6184). The packets of one access unit
share its RTP timestamp; a new timestamp starts the next one.

Usage: rtpdump.py FILE CHANNEL [raw]
Prints one JSON line per access unit: {"timestamp", "nal_types", "markers",
"last_marked", "md5"}, the digest over the NAL units' bytes (without start
codes) in order, the number of its packets with the marker bit set and
whether its last packet has it.
With "raw" (audio channels) it writes the payloads of the channel's
packets, in order, to standard output as they are.
Exits 2 when the stream breaks a rule (version, length, sequence, FU order).
"""

import hashlib
import json
import struct
import sys


def fail(why):
    print(why, file=sys.stderr)
    sys.exit(2)


def packets(data, channel):
    at = 0
    while at < len(data):
        if data[at] != 0x24 or at + 4 > len(data):
            fail("no interleave mark at %d" % at)
        ch = data[at + 1]
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        body = data[at + 4:at + 4 + length]
        if len(body) != length:
            fail("short packet at %d" % at)
        at += 4 + length
        if ch == channel:
            yield body


def rtp(body):
    if len(body) < 12:
        fail("RTP packet shorter than its header")
    first, second = body[0], body[1]
    if first >> 6 != 2:
        fail("RTP version %d" % (first >> 6))
    csrc = first & 0x0F
    seq, timestamp = struct.unpack(">HI", body[2:8])
    at = 12 + 4 * csrc
    if first & 0x10:  # header extension
        if len(body) < at + 4:
            fail("short extension")
        at += 4 + 4 * struct.unpack(">H", body[at + 2:at + 4])[0]
    end = len(body)
    if first & 0x20:  # padding
        end -= body[-1]
    return seq, timestamp, bool(second & 0x80), body[at:end]


def raw(data, channel):
    last_seq = None
    for body in packets(data, channel):
        seq, _, _, payload = rtp(body)
        if last_seq is not None and seq != (last_seq + 1) & 0xFFFF:
            fail("sequence %d after %d" % (seq, last_seq))
        last_seq = seq
        sys.stdout.buffer.write(payload)


def main():
    data = open(sys.argv[1], "rb").read()
    channel = int(sys.argv[2])
    if len(sys.argv) > 3 and sys.argv[3] == "raw":
        raw(data, channel)
        return
    last_seq = None
    unit = None  # [timestamp, NAL units, markers, last packet marked]
    fu = None
    units = []
    for body in packets(data, channel):
        seq, timestamp, marker, payload = rtp(body)
        if last_seq is not None and seq != (last_seq + 1) & 0xFFFF:
            fail("sequence %d after %d" % (seq, last_seq))
        last_seq = seq
        if not payload:
            fail("empty payload")
        if unit is None or unit[0] != timestamp:
            if fu is not None:
                fail("access unit ends inside a fragmented unit")
            unit = [timestamp, [], 0, False]
            units.append(unit)
        unit[2] += 1 if marker else 0
        unit[3] = marker
        nals = unit[1]
        kind = payload[0] & 0x1F
        if 1 <= kind <= 23:
            nals.append(payload)
        elif kind == 24:  # STAP-A
            at = 1
            while at + 2 <= len(payload):
                size = struct.unpack(">H", payload[at:at + 2])[0]
                nals.append(payload[at + 2:at + 2 + size])
                at += 2 + size
        elif kind == 28:  # FU-A
            header = payload[1]
            if header & 0x80:
                if fu is not None:
                    fail("FU-A start inside a fragmented unit")
                fu = bytearray([(payload[0] & 0xE0) | (header & 0x1F)])
            elif fu is None:
                fail("FU-A continuation without a start")
            fu += payload[2:]
            if header & 0x40:
                nals.append(bytes(fu))
                fu = None
        else:
            fail("NAL unit type %d" % kind)
    if fu is not None:
        fail("stream ends inside a fragmented unit")
    for timestamp, nals, markers, last_marked in units:
        digest = hashlib.md5(b"".join(nals)).hexdigest()
        print(json.dumps({"timestamp": timestamp, "nal_types": [n[0] & 0x1F for n in nals], "markers": markers,
                          "last_marked": last_marked, "md5": digest}))


if __name__ == "__main__":
    main()
