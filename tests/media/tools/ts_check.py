#!/usr/bin/python3
"""Checks a transport stream written by the TS writer and prints one JSON
object: the errors found and counts of what was seen.

Checked: sync bytes; continuity counters per PID (the null PID aside); the
CRC-32/MPEG-2 of every PAT and PMT section; rising PCR per PID; every PES
packet of known length ends at the end of a TS packet; the first packet is
a private packet of kind 1; every video key frame (an IDR or IRAP picture)
is preceded by a kind-3 "XFIT" packet, then PAT, then the PMT of its program.
"""
import json
import sys

import crcmod.predefined

crc32 = crcmod.predefined.mkCrcFun('crc-32-mpeg')


def main(path, video_type):
    data = open(path, 'rb').read()
    errors = []
    counters = {}
    pcr_last = {}
    pes_left = {}       # PID -> bytes of the current PES still expected
    pmt_pids = set()
    video_pids = {}     # video PID -> PMT PID
    recent = []         # kinds of the last packets before a PES start: 'x', 'pat', 'pmt:<pid>'
    keys = 0
    keys_marked = 0
    pat_buffer = b''
    if len(data) % 188:
        errors.append('size %d is not a multiple of 188' % len(data))
    for n in range(len(data) // 188):
        p = data[n * 188:(n + 1) * 188]
        if p[0] != 0x47:
            errors.append('packet %d: no sync byte' % n)
            continue
        pusi = bool(p[1] & 0x40)
        pid = ((p[1] & 0x1F) << 8) | p[2]
        afc = (p[3] >> 4) & 3
        cc = p[3] & 15
        at = 4
        if afc & 2:
            length = p[4]
            if length > 0 and p[5] & 0x10:
                base = (p[6] << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1) | (p[10] >> 7)
                if pid in pcr_last and base < pcr_last[pid]:
                    errors.append('packet %d: PCR %d falls below %d' % (n, base, pcr_last[pid]))
                pcr_last[pid] = base
            at = 5 + length
        payload = p[at:] if afc & 1 else b''
        if n == 0 and not (pid == 0x1FFF and payload[:1] == b'\x00'):
            errors.append('the first packet is not a private packet of kind 1')
        if pid == 0x1FFF:
            if payload[:1] == b'\x01' and payload[11:15] == b'XFIT':
                recent = ['x']
            continue
        if afc & 1:
            if pid in counters and cc != (counters[pid] + 1) % 16:
                errors.append('packet %d: PID %d counter %d after %d' % (n, pid, cc, counters[pid]))
            counters[pid] = cc
        if pid == 0:
            if pusi:
                pat_buffer = payload[1 + payload[0]:]
            else:
                pat_buffer += payload
            length = ((pat_buffer[1] & 0x0F) << 8) | pat_buffer[2]
            if len(pat_buffer) >= 3 + length:
                section = pat_buffer[:3 + length]
                if crc32(section[:-4]) != int.from_bytes(section[-4:], 'big'):
                    errors.append('packet %d: PAT CRC' % n)
                for i in range(8, 3 + length - 4, 4):
                    pmt_pids.add(((section[i + 2] & 0x1F) << 8) | section[i + 3])
                recent.append('pat')
            continue
        if pid in pmt_pids:
            section = payload[1 + payload[0]:]
            length = ((section[1] & 0x0F) << 8) | section[2]
            section = section[:3 + length]
            if crc32(section[:-4]) != int.from_bytes(section[-4:], 'big'):
                errors.append('packet %d: PMT CRC' % n)
            i = 12 + (((section[10] & 0x0F) << 8) | section[11])
            while i + 5 <= len(section) - 4:
                if section[i] == video_type:
                    video_pids[((section[i + 1] & 0x1F) << 8) | section[i + 2]] = pid
                i += 5 + (((section[i + 3] & 0x0F) << 8) | section[i + 4])
            recent.append('pmt:%d' % pid)
            continue
        if pusi:
            if pes_left.get(pid, 0) > 0:
                errors.append('packet %d: PES of PID %d ended %d bytes early' % (n, pid, pes_left[pid]))
            length = (payload[4] << 8) | payload[5]
            pes_left[pid] = 6 + length - len(payload) if length else 0
            if pid in video_pids:
                es = payload[9 + payload[8]:]
                if is_key(es, video_type):
                    keys += 1
                    want = ['x', 'pat', 'pmt:%d' % video_pids[pid]]
                    if recent[-3:] == want or recent[:3] == want:
                        keys_marked += 1
                    else:
                        errors.append('packet %d: key frame after %s' % (n, recent))
            recent = []
        elif pid in pes_left and pes_left[pid] > 0:
            pes_left[pid] -= len(payload)
            if pes_left[pid] < 0:
                errors.append('packet %d: PES of PID %d runs past its length' % (n, pid))
    print(json.dumps({'errors': errors[:20], 'packets': len(data) // 188, 'keys': keys,
                      'keys_marked': keys_marked}))


def is_key(es, video_type):
    """Whether the first picture NAL unit of an access unit is a key picture."""
    i = 0
    while True:
        i = es.find(b'\x00\x00\x01', i)
        if i < 0 or i + 3 >= len(es):
            return False
        header = es[i + 3]
        if video_type == 0x24:
            t = (header >> 1) & 0x3F
            if t < 32:
                return 16 <= t <= 23
        else:
            t = header & 0x1F
            if 1 <= t <= 5:
                return t == 5
        i += 3


if __name__ == '__main__':
    main(sys.argv[1], int(sys.argv[2], 0) if len(sys.argv) > 2 else 0x1B)
