#!/usr/bin/python3
"""Builds cloud-storage data-unit streams from elementary streams.

A unit is a 32-byte big-endian header followed by its payload:

  0  4  magic F5 A7 93 DB
  4  4  payload length (frame headers, data, padding; after encryption)
  8  8  unit time
 16  1  (zero)
 17  1  encryption: 0 none, 1 key/virtual-key/audio frames, 2 whole payload
 18  1  video codec: 0 H.264, 1 H.265, 2 MJPEG, 0xFF none
 19  1  audio codec: 0x42 G.711 A-law, 0x47 AAC, 0xFF none
 20  1  sampling-frequency index (MPEG-4 audio table)
 21  1  bits per sample
 22  1  channels
 23  1  alignment code: 1 -> 4, 2 -> 8, 3 -> 16, 4 -> 32, other none
 24  2  CRC-16/ARC of the payload as stored
 26  6  (zero)

A frame is a 24-byte header, its data and its alignment padding:

  0  8  PTS (microseconds)
  8  4  data length (ciphertext length when the frame is encrypted)
 12  1  media type: 0 video, 1 audio
 13  1  frame type: 1 key, 4 virtual key, 0 other
 14  2  CRC-16/ARC of the data (the plaintext with encryption 2, the bytes
        as stored otherwise); 0 = unchecked
 16  3  (zero)
 19  1  flags: bit 0 decode only, bit 1 DTS offset valid
 20  4  DTS offset

Padding for alignment A and length L is A * ((L - 1) // A + 1) - L in 32-bit
unsigned arithmetic (L = 0 gives 0). Encryption is AES-128-CBC through
`openssl enc`, with PKCS#7 padding unless --nopad: then a whole payload
(encryption 2) is filled to a multiple of 16 with 1 to 16 zero bytes, and a
frame (encryption 1) goes without padding only when its length is already a
multiple of 16 and its last block could not be read as PKCS#7 padding.

Each video access unit goes into a unit of its own with the audio frames
that start before the next picture. The manifest (text) lists every unit
("unit OFFSET SIZE KEPT TRUNCATED", KEPT the frames a reader gets from a unit
damaged on purpose) and after it its frames ("frame MEDIA
TYPE SIZE PTS FLAGS DTS_OFFSET MD5", size and MD5 of the plaintext), after a
first line "stream VIDEO AUDIO JUNK". Units of later repeats are not listed.
"""

import argparse
import hashlib
import os
import struct
import subprocess
import sys

import crcmod.predefined

crc16 = crcmod.predefined.mkCrcFun('crc-16')  # CRC-16/ARC: "123456789" -> 0xBB3D

MAGIC = b'\xF5\xA7\x93\xDB'
VIDEO_CODES = {'h264': 0, 'h265': 1, 'mjpeg': 2, 'none': 0xFF}
AUDIO_CODES = {'aac': 0x47, 'g711a': 0x42, 'none': 0xFF}
SAMPLE_RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350]
ALIGNMENTS = {1: 4, 2: 8, 3: 16, 4: 32}
G711_CHUNK = 320  # 40 ms at 8000 Hz


def padding(code, length):
    a = ALIGNMENTS.get(code)
    if not a:
        return 0
    return (a * (((length - 1) & 0xFFFFFFFF) // a + 1) - length) & 0xFFFFFFFF


def nal_starts(data):
    """Offsets of the 00 00 01 start codes and of the NAL headers after them."""
    out = []
    i = data.find(b'\x00\x00\x01')
    while i >= 0:
        begin = i - 1 if i > 0 and data[i - 1] == 0 else i
        out.append((begin, i + 3))
        i = data.find(b'\x00\x00\x01', i + 3)
    return out


def split_annexb(data, hevc):
    """Access units (bytes, key) of an H.264 or H.265 byte stream."""
    units = []
    start = 0
    seen_vcl = False
    key = False
    for begin, header in nal_starts(data):
        if header >= len(data):
            break
        if hevc:
            t = (data[header] >> 1) & 0x3F
            vcl = t <= 31
            first_slice = vcl and header + 2 < len(data) and (data[header + 2] & 0x80) != 0
            starts_au = (t in (32, 33, 34, 35, 39) or 41 <= t <= 44 or 48 <= t <= 55) or first_slice
            is_key = 16 <= t <= 23
        else:
            t = data[header] & 0x1F
            vcl = 1 <= t <= 5
            first_slice = vcl and header + 1 < len(data) and (data[header + 1] & 0x80) != 0
            starts_au = t in (6, 7, 8, 9, 14, 15) or 13 <= t <= 18 or first_slice
            is_key = t == 5
        if starts_au and seen_vcl:
            units.append((data[start:begin], key))
            start, seen_vcl, key = begin, False, False
        if vcl:
            seen_vcl = True
        key = key or is_key
    if start < len(data):
        units.append((data[start:], key))
    return units


def split_mjpeg(data):
    cuts = []
    i = data.find(b'\xFF\xD8\xFF')
    while i >= 0:
        cuts.append(i)
        i = data.find(b'\xFF\xD8\xFF', i + 3)
    cuts.append(len(data))
    return [(data[a:b], True) for a, b in zip(cuts, cuts[1:])]


def split_adts(data):
    frames = []
    i = 0
    while i + 7 <= len(data):
        if data[i] != 0xFF or (data[i + 1] & 0xF0) != 0xF0:
            raise SystemExit('csgen: no ADTS sync at %d' % i)
        n = ((data[i + 3] & 3) << 11) | (data[i + 4] << 3) | (data[i + 5] >> 5)
        frames.append(data[i:i + n])
        i += n
    return frames


def aes(data, key, iv, nopad):
    cmd = ['openssl', 'enc', '-aes-128-cbc', '-K', key, '-iv', iv]
    if nopad:
        cmd.append('-nopad')
    r = subprocess.run(cmd, input=data, stdout=subprocess.PIPE, check=True)
    return r.stdout


def looks_padded(block):
    p = block[-1]
    return 1 <= p <= 16 and block[-p:] == bytes([p]) * p


def frame_header(pts, length, media, ftype, crc, flags, dts_offset):
    return struct.pack('>qIBBH3xBi', pts, length, media, ftype, crc, flags, dts_offset)


def unit_header(length, unit_time, enc, vcode, acode, sfi, bits, channels, align, crc):
    return MAGIC + struct.pack('>IQBBBBBBBBH6x', length, unit_time, 0, enc, vcode, acode, sfi, bits, channels,
                               align, crc)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--video', help='elementary video stream')
    ap.add_argument('--vcodec', default='h264', choices=sorted(VIDEO_CODES))
    ap.add_argument('--audio', help='ADTS AAC or raw A-law file')
    ap.add_argument('--acodec', default='none', choices=sorted(AUDIO_CODES))
    ap.add_argument('--sample-rate', type=int, default=48000)
    ap.add_argument('--channels', type=int, default=1)
    ap.add_argument('--bits', type=int, default=16)
    ap.add_argument('--fps', type=int, default=25)
    ap.add_argument('--out', required=True)
    ap.add_argument('--manifest')
    ap.add_argument('--encryption', type=int, default=0, choices=(0, 1, 2))
    ap.add_argument('--key', default='00112233445566778899aabbccddeeff')
    ap.add_argument('--iv', default='0f0e0d0c0b0a09080706050403020100')
    ap.add_argument('--nopad', action='store_true')
    ap.add_argument('--align', type=int, nargs='+', default=[0], help='alignment codes, one per unit in turn')
    ap.add_argument('--pts-start', type=int, default=5000000)
    ap.add_argument('--unit-time', type=int, default=1700000000000)
    ap.add_argument('--no-frame-crc', action='store_true')
    ap.add_argument('--frames-per-unit', type=int, default=1, help='video access units per unit')
    ap.add_argument('--max-frames', type=int, default=0)
    ap.add_argument('--virtual-key-every', type=int, default=0, help='mark every Nth non-key picture virtual key')
    ap.add_argument('--decode-only', type=int, default=0, help='first N pictures decode only')
    ap.add_argument('--dts-offset', type=int, default=-1, help='give every picture this DTS offset')
    ap.add_argument('--repeat', type=int, default=1, help='write the units this many times (same payloads)')
    # Faults.
    ap.add_argument('--junk', type=int, default=0, help='bytes of junk before the first unit')
    ap.add_argument('--bad-unit-crc', type=int, nargs='*', default=[])
    ap.add_argument('--bad-frame-crc', type=int, nargs='*', default=[], help='units whose first frame has a bad CRC')
    ap.add_argument('--long-frame', type=int, nargs='*', default=[], help='units whose last frame overruns them')
    ap.add_argument('--huge-length', type=int, nargs='*', default=[], help='units with payload length 0xFFFFFFF0')
    ap.add_argument('--truncate', type=int, default=0, help='drop this many bytes from the end')
    a = ap.parse_args()

    video = []
    if a.video and a.vcodec != 'none':
        raw = open(a.video, 'rb').read()
        video = split_mjpeg(raw) if a.vcodec == 'mjpeg' else split_annexb(raw, a.vcodec == 'h265')
    if a.max_frames:
        video = video[:a.max_frames]
    audio = []
    audio_step = 0.0
    if a.audio and a.acodec != 'none':
        raw = open(a.audio, 'rb').read()
        if a.acodec == 'aac':
            audio = split_adts(raw)
            audio_step = 1024 * 1e6 / a.sample_rate
        else:
            audio = [raw[i:i + G711_CHUNK] for i in range(0, len(raw), G711_CHUNK)]
            audio_step = G711_CHUNK * 1e6 / a.sample_rate
    video_step = 1000000 // a.fps

    # Frames in stream order: (media, ftype, data, pts, flags, dts_offset).
    vframes = []
    since_key = 0
    for i, (data, key) in enumerate(video):
        ftype = 1 if key else 0
        since_key = 0 if key else since_key + 1
        if not key and a.virtual_key_every and since_key % a.virtual_key_every == 0:
            ftype = 4
        flags = 1 if i < a.decode_only else 0
        off = 0
        if a.dts_offset >= 0:
            flags |= 2
            off = a.dts_offset
        vframes.append((0, ftype, data, a.pts_start + i * video_step, flags, off))
    aframes = [(1, 0, d, a.pts_start + int(j * audio_step), 0, 0) for j, d in enumerate(audio)]
    if video and audio:
        # Audio ends with the pictures.
        aframes = [f for f in aframes if f[3] < a.pts_start + len(video) * video_step]

    groups = []
    if vframes:
        per = max(1, a.frames_per_unit)
        for g in range(0, len(vframes), per):
            pics = vframes[g:g + per]
            end = vframes[g + per][3] if g + per < len(vframes) else None
            group = []
            for p in pics:
                group.append(p)
            lo = pics[0][3] if g else -1
            group += [f for f in aframes if f[3] >= lo and (end is None or f[3] < end)]
            groups.append(group)
    else:
        for g in range(0, len(aframes), 4):
            groups.append(aframes[g:g + 4])

    sfi = SAMPLE_RATES.index(a.sample_rate) if a.sample_rate in SAMPLE_RATES else 13
    vcode = VIDEO_CODES[a.vcodec] if video else 0xFF
    acode = AUDIO_CODES[a.acodec] if audio else 0xFF
    units = []
    for k, group in enumerate(groups):
        align = a.align[k % len(a.align)]
        payload = b''
        listed = []
        for fi, (media, ftype, data, pts, flags, off) in enumerate(group):
            stored = data
            encrypted = a.encryption == 1 and (media == 1 or ftype in (1, 4))
            if encrypted:
                nopad = a.nopad and len(data) % 16 == 0 and len(data) > 0 and not looks_padded(data[-16:])
                stored = aes(data, a.key, a.iv, nopad)
            crc = 0 if a.no_frame_crc else crc16(stored)
            if k in a.bad_frame_crc and fi == 0:
                crc = (crc ^ 0x5A5A) or 1
            length = len(stored)
            if k in a.long_frame and fi == len(group) - 1:
                length += 4096
            payload += frame_header(pts, length, media, ftype, crc, flags, off) + stored
            payload += b'\0' * padding(align, len(stored))
            listed.append({'media': media, 'type': ftype, 'size': len(data), 'pts': pts, 'flags': flags,
                           'dts_offset': off, 'md5': hashlib.md5(data).hexdigest()})
        if a.encryption == 2:
            if a.nopad:
                payload += b'\0' * (16 - len(payload) % 16)
            payload = aes(payload, a.key, a.iv, a.nopad)
        crc = crc16(payload)
        if k in a.bad_unit_crc:
            crc = (crc ^ 0xA5A5) or 1
        length = 0xFFFFFFF0 if k in a.huge_length else len(payload)
        header = unit_header(length, a.unit_time + k * (video_step // 1000), a.encryption, vcode, acode, sfi,
                             a.bits, a.channels, align, crc)
        # Frames a reader gets from the unit: none after a bad unit CRC, a
        # bad length or a bad first frame CRC; all but the overrunning last one.
        kept = len(listed)
        if k in a.bad_unit_crc or k in a.bad_frame_crc or k in a.huge_length:
            kept = 0
        elif k in a.long_frame:
            kept = len(listed) - 1
        units.append((header + payload, listed, kept))

    out = bytearray()
    if a.junk:
        junk = bytearray(os.urandom(a.junk))
        while MAGIC in junk:
            junk = bytearray(os.urandom(a.junk))
        out += junk
    listing = []
    with open(a.out, 'wb') as f:
        f.write(out)
        offset = len(out)
        for r in range(a.repeat):
            for k, (blob, listed, kept) in enumerate(units):
                if r:
                    # Only the clear unit time changes between repeats.
                    blob = blob[:8] + struct.pack('>Q', a.unit_time + (r * len(units) + k) * 40) + blob[16:]
                f.write(blob)
                if a.manifest and r == 0:
                    listing.append({'offset': offset, 'size': len(blob), 'kept': kept, 'frames': listed})
                offset += len(blob)
        total = offset
    if a.truncate:
        os.truncate(a.out, max(0, total - a.truncate))
        for u in listing:
            if u['offset'] + u['size'] > total - a.truncate:
                u['truncated'] = True
    if a.manifest:
        with open(a.manifest, 'w') as f:
            f.write('stream %s %s %d\n' % (a.vcodec if video else 'none', a.acodec if audio else 'none', a.junk))
            for u in listing:
                f.write('unit %d %d %d %d\n' % (u['offset'], u['size'], u['kept'], u.get('truncated', False)))
                for fr in u['frames']:
                    f.write('frame %d %d %d %d %d %d %s\n' % (fr['media'], fr['type'], fr['size'], fr['pts'],
                                                              fr['flags'], fr['dts_offset'], fr['md5']))
    return 0


if __name__ == '__main__':
    sys.exit(main())
