#!/usr/bin/python3
"""Reads a transport stream and writes the PES payloads of the first
elementary stream of a given stream type, in order, to standard output.
ffprobe takes stream type 0x90 (G.711 A-law here) for subtitles, so the
audio of such streams is read with this instead.

Usage: ts_pes.py FILE STREAM_TYPE   (STREAM_TYPE in hex, e.g. 90)
Exits 2 when the stream breaks sync or has no stream of that type.
"""
import sys


def fail(why):
    print(why, file=sys.stderr)
    sys.exit(2)


def main(path, wanted):
    data = open(path, 'rb').read()
    if len(data) % 188:
        fail("size %d is not a whole number of packets" % len(data))
    pmt_pids = set()
    target = None
    pes = bytearray()
    out = bytearray()

    def flush():
        if not pes:
            return
        if pes[0:3] != b'\x00\x00\x01':
            fail("PES without a start code")
        header = 9 + pes[8]
        out.extend(pes[header:])
        pes.clear()

    for at in range(0, len(data), 188):
        p = data[at:at + 188]
        if p[0] != 0x47:
            fail("sync lost at %d" % at)
        start = bool(p[1] & 0x40)
        pid = ((p[1] & 0x1F) << 8) | p[2]
        control = (p[3] >> 4) & 3
        payload = 4
        if control & 2:
            payload += 1 + p[4]
        if not control & 1:
            continue
        body = p[payload:]
        if pid == 0 and start:
            section = body[1 + body[0]:]
            length = ((section[1] & 0x0F) << 8) | section[2]
            for i in range(8, 3 + length - 4, 4):
                number = (section[i] << 8) | section[i + 1]
                if number:
                    pmt_pids.add(((section[i + 2] & 0x1F) << 8) | section[i + 3])
        elif pid in pmt_pids and start and target is None:
            section = body[1 + body[0]:]
            length = ((section[1] & 0x0F) << 8) | section[2]
            info = ((section[10] & 0x0F) << 8) | section[11]
            i = 12 + info
            while i + 5 <= 3 + length - 4:
                kind = section[i]
                es_pid = ((section[i + 1] & 0x1F) << 8) | section[i + 2]
                if kind == wanted and target is None:
                    target = es_pid
                i += 5 + (((section[i + 3] & 0x0F) << 8) | section[i + 4])
        elif target is not None and pid == target:
            if start:
                flush()
            pes.extend(body)
    flush()
    if target is None:
        fail("no stream of type 0x%02x" % wanted)
    sys.stdout.buffer.write(bytes(out))


if __name__ == '__main__':
    main(sys.argv[1], int(sys.argv[2], 16))
