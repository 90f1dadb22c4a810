"""RTP packets behind the four-byte '$' interleave header (RFC 2326 10.12),
and H.264 / H.265 NAL units cut into single-unit or FU packets (RFC 6184,
RFC 7798). Shared by the simulators that stream RTP over TCP."""

import struct


def rtp_packet(channel, pt, seq, ts, ssrc, payload, marker, ext=b"", pad=0):
    """One interleaved RTP packet; `ext` is a whole header extension."""
    b0 = 0x80 | (0x10 if ext else 0) | (0x20 if pad else 0)
    pkt = struct.pack(">BBHII", b0, (0x80 if marker else 0) | pt, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc)
    pkt += ext + payload
    if pad:
        pkt += b"\0" * (pad - 1) + bytes([pad])
    return b"$" + bytes([channel]) + struct.pack(">H", len(pkt)) + pkt


def nal_payloads(nal, mtu, h265):
    """The RTP payloads that carry one NAL unit: itself, or FU fragments."""
    if len(nal) <= mtu:
        return [nal]
    hl = 2 if h265 else 1
    rest = nal[hl:]
    pieces = [rest[i:i + mtu] for i in range(0, len(rest), mtu)]
    out = []
    for p_i, piece in enumerate(pieces):
        s_bit = 0x80 if p_i == 0 else 0
        e_bit = 0x40 if p_i == len(pieces) - 1 else 0
        if h265:
            ntype = (nal[0] >> 1) & 0x3F
            head = bytes([(nal[0] & 0x81) | (49 << 1), nal[1], s_bit | e_bit | ntype])
        else:
            head = bytes([(nal[0] & 0xE0) | 28, s_bit | e_bit | (nal[0] & 0x1F)])
        out.append(head + piece)
    return out


def annexb_nal_units(data):
    """The NAL units of an Annex B byte stream, start codes removed."""
    starts = []
    i = 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    units = []
    for k, s in enumerate(starts):
        end = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
        nal = data[s:end]
        while nal.endswith(b"\x00") and k + 1 < len(starts):
            nal = nal[:-1]  # the leading zero of a four-byte start code
        if nal:
            units.append(nal)
    return units


def h264_file_packets(data, channel, mtu=1400, ssrc=0x5151, step=3600):
    """An H.264 Annex B stream as interleaved RTP packets, one RTP time per
    picture (a picture ends with each slice NAL unit, types 1 to 5)."""
    out = []
    seq, ts = 1, 0
    for nal in annexb_nal_units(data):
        vcl = 1 <= (nal[0] & 0x1F) <= 5
        payloads = nal_payloads(nal, mtu, False)
        for p_i, payload in enumerate(payloads):
            out.append(rtp_packet(channel, 96, seq, ts, ssrc, payload, vcl and p_i == len(payloads) - 1))
            seq += 1
        if vcl:
            ts += step
    return out
