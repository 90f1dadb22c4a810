"""RTP packets behind the four-byte '$' interleave header (RFC 2326 10.12):
H.264 / H.265 NAL units cut into single-unit or FU packets (RFC 6184,
RFC 7798), AAC access units (RFC 3640) and G.711 samples, and streams of
them merged in time order. Shared by the simulators that stream RTP over
TCP."""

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


def video_file_packets(data, channel, h265=False, mtu=1400, ssrc=0x5151, step=3600, pt=96):
    """An H.264 or H.265 Annex B stream as (RTP time, interleaved packet)
    pairs in stream order, one RTP time per picture: a picture ends with
    each slice NAL unit (H.264 types 1 to 5, H.265 types 0 to 31), whose
    last packet carries the marker."""
    out = []
    seq, ts = 1, 0
    for nal in annexb_nal_units(data):
        vcl = ((nal[0] >> 1) & 0x3F) < 32 if h265 else 1 <= (nal[0] & 0x1F) <= 5
        payloads = nal_payloads(nal, mtu, h265)
        for p_i, payload in enumerate(payloads):
            out.append((ts, rtp_packet(channel, pt, seq, ts, ssrc, payload, vcl and p_i == len(payloads) - 1)))
            seq += 1
        if vcl:
            ts += step
    return out


def h264_file_packets(data, channel, mtu=1400, ssrc=0x5151, step=3600):
    """An H.264 Annex B stream as interleaved RTP packets (see video_file_packets)."""
    return [packet for _, packet in video_file_packets(data, channel, False, mtu, ssrc, step)]


def adts_frames(data):
    """The raw AAC access units of an ADTS stream, headers (and CRCs) removed."""
    units = []
    at = 0
    while at + 7 <= len(data):
        if data[at] != 0xFF or data[at + 1] & 0xF0 != 0xF0:
            raise ValueError("no ADTS sync word at byte %d" % at)
        head = 7 if data[at + 1] & 0x01 else 9
        length = ((data[at + 3] & 0x03) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
        if length < head or at + length > len(data):
            break
        units.append(data[at + head:at + length])
        at += length
    return units


def aac_packets(data, channel, ssrc=0x5152, pt=104):
    """An ADTS stream as (RTP time, interleaved packet) pairs, one access
    unit per packet behind its AU-header section (RFC 3640 AAC-hbr: 13-bit
    size, 3-bit index), 1024 samples apart in the sample rate's clock."""
    out = []
    for i, unit in enumerate(adts_frames(data)):
        payload = struct.pack(">HH", 16, len(unit) << 3) + unit
        out.append((1024 * i, rtp_packet(channel, pt, i + 1, 1024 * i, ssrc, payload, True)))
    return out


def pcm_packets(data, channel, samples=160, ssrc=0x5153, pt=8):
    """A stream of one-byte samples (G.711) as (RTP time, interleaved
    packet) pairs of `samples` samples each."""
    out = []
    for i, at in enumerate(range(0, len(data), samples)):
        out.append((at, rtp_packet(channel, pt, i + 1, at, ssrc, data[at:at + samples], i == 0)))
    return out


def interleave_by_time(*streams):
    """Merges (RTP time, packet) lists, each given with its clock rate as
    (pairs, rate), into (seconds, packet) pairs in time order; a stream's own
    order is kept."""
    timed = []
    for index, (pairs, rate) in enumerate(streams):
        timed += [(ts / rate, index, n, packet) for n, (ts, packet) in enumerate(pairs)]
    timed.sort(key=lambda t: t[:3])
    return [(seconds, packet) for seconds, _, _, packet in timed]
