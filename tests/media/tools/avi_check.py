#!/usr/bin/python3
"""Walks an AVI file written by the AVI writer and prints one JSON object:
the errors found, the chunks of the movi list and the index entries.

Checked: the RIFF size; the movi list walks chunk by chunk (a pad byte
after odd sizes) to its stated end; every idx1 entry's offset, counted from
the "movi" fourcc, lands on a chunk of the entry's id and size.
"""
import json
import struct
import sys


def main(path):
    data = open(path, 'rb').read()
    errors = []
    if data[:4] != b'RIFF' or data[8:12] != b'AVI ':
        print(json.dumps({'errors': ['not a RIFF AVI file']}))
        return
    if struct.unpack_from('<I', data, 4)[0] != len(data) - 8:
        errors.append('RIFF size %d for %d bytes' % (struct.unpack_from('<I', data, 4)[0], len(data)))
    movi = data.find(b'LIST', 12)
    while movi >= 0 and data[movi + 8:movi + 12] != b'movi':
        movi = data.find(b'LIST', movi + 4)
    if movi < 0:
        print(json.dumps({'errors': errors + ['no movi list']}))
        return
    movi_size = struct.unpack_from('<I', data, movi + 4)[0]
    fourcc_at = movi + 8
    end = fourcc_at + movi_size
    chunks = {}
    at = fourcc_at + 4
    while at < end:
        cid = data[at:at + 4]
        size = struct.unpack_from('<I', data, at + 4)[0]
        chunks[at - fourcc_at] = (cid.decode('latin-1'), size)
        if size & 1 and data[at + 8 + size] != 0:
            errors.append('chunk at %d: pad byte is not zero' % at)
        at += 8 + size + (size & 1)
    if at != end:
        errors.append('movi chunks end at %d, the list at %d' % (at, end))
    entries = 0
    keys = 0
    if data[end:end + 4] != b'idx1':
        errors.append('no idx1 after movi')
    else:
        n = struct.unpack_from('<I', data, end + 4)[0] // 16
        for i in range(n):
            cid, flags, offset, size = struct.unpack_from('<4sIII', data, end + 8 + 16 * i)
            entries += 1
            keys += 1 if flags & 0x10 else 0
            found = chunks.get(offset)
            if found != (cid.decode('latin-1'), size):
                errors.append('entry %d (%s, %d at %d) finds %s' % (i, cid, size, offset, found))
        if len(chunks) != n:
            errors.append('%d chunks, %d entries' % (len(chunks), n))
    print(json.dumps({'errors': errors[:20], 'chunks': len(chunks), 'entries': entries, 'keys': keys,
                      'header_bytes': movi + 12}))


if __name__ == '__main__':
    main(sys.argv[1])
