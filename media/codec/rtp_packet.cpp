#include "media/codec/rtp_packet.h"

#include <cstring>

#include "media/codec/adts_header.h"
#include "media/codec/media_codec_type.h"
#include "util/container/es_buffer_queue.h"
#include "util/log/log.h"

namespace kmedia::rtp {

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void putBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void putBe32(uint8_t* p, uint32_t v) {
    putBe16(p, static_cast<uint16_t>(v >> 16));
    putBe16(p + 2, static_cast<uint16_t>(v));
}

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr int kSamplesPerAacFrame = 1024;

}  // namespace

bool RTPPacket::parse(const uint8_t* data, int32_t length) {
    data_ = data;
    length_ = length;
    start_ = end_ = false;
    extensionLength = 0;
    extensionProfile = 0;
    if (!data || length < 12) return false;
    version = data[0] >> 6;
    padding = (data[0] & 0x20) != 0;
    extension = (data[0] & 0x10) != 0;
    csrcCount = data[0] & 0x0F;
    marker = (data[1] & 0x80) != 0;
    payloadType = data[1] & 0x7F;
    sequence = be16(data + 2);
    timestamp = be32(data + 4);
    ssrc = be32(data + 8);
    int32_t at = 12;
    for (uint32_t i = 0; i < csrcCount; ++i) {
        if (at + 4 > length) return false;
        if (i < 8) csrc[i] = be32(data + at);
        at += 4;
    }
    if (extension) {
        if (at + 4 > length) return false;
        extensionProfile = be16(data + at);
        extensionLength = 4u * be16(data + at + 2) + 4u;
        if (at + static_cast<int32_t>(extensionLength) > length) return false;
    }
    payloadLength = length - payloadOffset();
    if (payloadLength < 0) return false;
    if (padding) {
        // The last byte counts the padding bytes, itself included.
        const int32_t pad = data[length - 1];
        if (pad == 0 || pad > payloadLength) return false;
        payloadLength -= pad;
    }
    return true;
}

int32_t RTPPacket::serialize(uint8_t* out, int32_t capacity, const uint8_t* payload, int32_t payloadLength) const {
    const int32_t header = headerLength();
    if (payloadLength < 0 || !payload) payloadLength = 0;
    if (!out || capacity < header || payloadLength > capacity - header) return -1;
    const uint32_t count = csrcCount < 8 ? csrcCount : 8;
    out[0] = static_cast<uint8_t>(((version & 3) << 6) | (extension ? 0x10 : 0) | count);
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    putBe16(out + 2, sequence);
    putBe32(out + 4, timestamp);
    putBe32(out + 8, ssrc);
    for (uint32_t i = 0; i < count; ++i) putBe32(out + 12 + 4 * i, csrc[i]);
    if (payloadLength > 0) std::memcpy(out + header, payload, static_cast<size_t>(payloadLength));
    return header + payloadLength;
}

bool RTPPacket::parseExtension(int64_t* timeMs, bool* decodeOnlyI, bool* virtualI) const {
    if (!extension || !data_) return false;
    const uint8_t* p = data_ + 12 + 4 * csrcCount;
    const uint8_t* endOfExt = p + extensionLength;
    const uint16_t profile = be16(p);
    int words = be16(p + 2);
    p += 4;
    if (profile == 1) {
        if (p + 8 > endOfExt) return false;
        const uint64_t us = (static_cast<uint64_t>(be32(p)) << 32) | be32(p + 4);
        if (timeMs) *timeMs = static_cast<int64_t>(us / 1000);
        return true;
    }
    if (profile != 0x0100) return true;
    while (words > 0) {
        if (p >= endOfExt) return false;
        const uint8_t id = *p;
        switch (id) {
            case 1:
                if (p + 4 > endOfExt) return false;
                p += 4;
                words -= 1;
                break;
            case 2:
                if (p + 8 > endOfExt) return false;
                p += 8;
                words -= 2;
                break;
            case 3:
                if (p + 4 > endOfExt) return false;
                if (p[3] == 1 && virtualI) *virtualI = true;
                if (p[3] == 2 && decodeOnlyI) *decodeOnlyI = true;
                p += 4;
                words -= 1;
                break;
            case 4:
                if (p + 8 > endOfExt) return false;
                if (timeMs) *timeMs = static_cast<int64_t>(be32(p + 4)) * 1000;
                p += 8;
                words -= 2;
                break;
            default:
                p += 1;  // padding or an unknown element: one byte, no word
                break;
        }
    }
    return true;
}

bool RTPPacket::checkFragment(int32_t codec) {
    const uint8_t* pl = payload();
    switch (codec) {
        case kCodecNone:
            return false;
        case kCodecH264: {
            if (payloadLength < 2) return false;
            const int type = pl[0] & 0x1F;
            if (type <= 23) {
                start_ = end_ = true;
                return true;
            }
            if (type == 28) {
                start_ = (pl[1] & 0x80) != 0;
                end_ = (pl[1] & 0x40) != 0;
                return true;
            }
            return false;  // STAP, MTAP and FU-B are not taken
        }
        case kCodecH265: {
            if (payloadLength < 3) return false;
            const int type = (pl[0] >> 1) & 0x3F;
            if (type <= 48) {
                start_ = end_ = true;
                return true;
            }
            if (type == 49) {
                start_ = (pl[2] & 0x80) != 0;
                end_ = (pl[2] & 0x40) != 0;
                return true;
            }
            return false;
        }
        default:
            start_ = end_ = true;
            return true;
    }
}

int RTPPacket::depacketizeVideo(int32_t codec, kutil::container::ESBufferQueue* queue) {
    if (!queue || payloadLength <= 0) return 0;
    if (!queue->reserve(payloadLength + 4, false)) return -2;
    const uint8_t* pl = payload();
    int32_t len = payloadLength;
    if (!start_) {
        int skip = 0;
        if (codec == kCodecH264) skip = 2;
        else if (codec == kCodecH265) skip = 3;
        else if (codec == kCodecMjpeg && jpegHeaderPresent) skip = 8;
        if (len <= skip) return 0;
        return queue->write(pl + skip, static_cast<unsigned>(len - skip), false) ? 0 : -2;
    }
    if (codec == kCodecMjpeg) {
        int skip = 0;
        if (len >= 2 && pl[0] == 0xFF && pl[1] == 0xD8) {
            jpegHeaderPresent = false;
        } else {
            jpegHeaderPresent = true;
            skip = 8;
        }
        if (len <= skip) return 0;
        return queue->write(pl + skip, static_cast<unsigned>(len - skip), true) ? 0 : -2;
    }
    if (codec != kCodecH264 && codec != kCodecH265) {
        return queue->write(pl, static_cast<unsigned>(len), true) ? 0 : -2;
    }
    // The NAL unit as it goes into the frame: a fragment's NAL header is
    // rebuilt from the FU indicator and header.
    uint8_t header[2];
    const uint8_t* body = pl;
    int32_t headerLen = 0;
    if (!end_) {
        if (codec == kCodecH264) {
            header[0] = static_cast<uint8_t>((pl[0] & 0xE0) | (pl[1] & 0x1F));
            headerLen = 1;
            body = pl + 2;
            len -= 2;
        } else {
            header[0] = static_cast<uint8_t>((pl[0] & 0x81) | ((pl[2] & 0x3F) << 1));
            header[1] = pl[1];
            headerLen = 2;
            body = pl + 3;
            len -= 3;
        }
    }
    const uint8_t nal0 = headerLen ? header[0] : pl[0];
    const uint8_t* afterHeader = body;
    int32_t afterLen = len;
    if (!headerLen) {
        const int32_t h = codec == kCodecH264 ? 1 : 2;
        afterHeader = body + h;
        afterLen = len - h;
    }
    bool isSlice = false;
    bool firstSlice = true;
    if (codec == kCodecH264) {
        const int type = nal0 & 0x1F;
        isSlice = type >= 1 && type <= 5;
    } else {
        const int type = (nal0 >> 1) & 0x3F;
        isSlice = type <= 31;
    }
    if (isSlice && afterLen >= 1) firstSlice = (afterHeader[0] & 0x80) != 0;
    if (isSlice && !firstSlice && queue->tailSize() == 0) {
        kutil::Log::print(1, "RTP", "[%p] not first slice in frame, just ignore the packet", static_cast<void*>(this));
        return -3;
    }
    const bool newFrame = firstSlice;
    if (!queue->write(kStartCode, 4, newFrame)) return -2;
    int32_t written = 4;
    bool ok = true;
    if (headerLen) {
        ok = queue->write(header, static_cast<unsigned>(headerLen), false);
        if (ok) written += headerLen;
    }
    if (ok && len > 0) ok = queue->write(body, static_cast<unsigned>(len), false);
    if (!ok) {
        // Take back what this packet wrote, so the frame stays as it was.
        if (newFrame) queue->dropTail();
        else queue->shrinkTail(written);
        return -2;
    }
    return newFrame ? 1 : 0;
}

int RTPPacket::depacketizeAAC(const AACConfig& config, kutil::container::ESBufferQueue* queue) {
    if (!queue || payloadLength < 2) return -1;
    const uint8_t* pl = payload();
    const int32_t headerBits = be16(pl);
    int32_t count = 0;
    if (config.nextAuHeaderBits > 0) count = (headerBits - config.firstAuHeaderBits) / config.nextAuHeaderBits + 1;
    const int32_t headerBytes = (headerBits + 7) / 8;
    int32_t dataBytes = payloadLength - headerBytes - 2;
    if (dataBytes <= 0 || count <= 0) return -1;
    if (count > kMaxAccessUnits) return -1;
    int32_t sizes[kMaxAccessUnits];
    for (int32_t i = 0; i < count; ++i) {
        if (2 + 2 * i + 2 > 2 + headerBytes) return -1;  // the headers must lie inside their length
        sizes[i] = be16(pl + 2 + 2 * i) >> 3;
    }
    // The units that can be written: a unit of size 0 ends the packet as
    // malformed, one running past the payload ends it early; those before
    // stay usable.
    int result = 0;
    int32_t units = 0;
    for (; units < count; ++units) {
        if (sizes[units] <= 0) {
            result = -1;
            break;
        }
        if (sizes[units] > dataBytes) break;
        dataBytes -= sizes[units];
    }
    if (units == 0) return result;
    const uint8_t* au = pl + 2 + headerBytes;
    const int clockRate = queue->clockRate();
    int64_t step = 0;
    if (config.sampleRate > 0 && clockRate > 0)
        step = static_cast<int64_t>(kSamplesPerAacFrame) * clockRate / config.sampleRate;
    uint8_t adts[kMaxAccessUnits][7];
    kutil::container::ESBufferQueue::FrameBytes frames[kMaxAccessUnits];
    for (int32_t i = 0; i < units; ++i) {
        std::memcpy(adts[i], config.adtsTemplate, 7);
        codec::setAdtsFrameLength(sizes[i] + 7, adts[i]);
        kutil::container::ESBufferQueue::FrameBytes& f = frames[i];
        f.header.setFrameType(kutil::container::ESBufferFrameHeader::kVideo);
        f.header.pts = f.header.dts = static_cast<int64_t>(timestamp) + step * i;
        f.head = adts[i];
        f.headLen = 7;
        f.body = au;
        f.bodyLen = static_cast<unsigned>(sizes[i]);
        au += sizes[i];
    }
    // All units or none: a packet refused for room is offered again later,
    // and units already queued from it would then be queued twice.
    if (!queue->writeFrames(frames, units)) return -2;
    return result;
}

bool RTPPacket::finishFrame(uint32_t ts, kutil::container::ESBufferQueue* queue, int64_t timeMs, bool virtualI,
                            bool decodeOnlyI, int32_t codec) {
    if (!queue) return false;
    const int size = queue->tailSize();
    if (size <= 0) {
        queue->dropTail();
        return false;
    }
    kutil::container::ESBufferFrameHeader h;
    queue->tailHeader(&h);
    h.pts = h.dts = ts;
    const uint8_t* d = reinterpret_cast<const uint8_t*>(queue->tailData());
    int nalAt = -1;
    for (int i = 0; i + 3 < size; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            nalAt = i + 3;
            break;
        }
    }
    h.setFrameType(kutil::container::ESBufferFrameHeader::kVideo);
    h.setI(false);
    if (codec == kCodecH264 && nalAt >= 0 && nalAt < size) {
        const int type = d[nalAt] & 0x1F;
        if (type == 5) h.setI(true);
        else if (type >= 6 && type <= 9) h.setFrameType(kutil::container::ESBufferFrameHeader::kAudio);
    } else if (codec == kCodecH265 && nalAt >= 0 && nalAt < size) {
        const int type = (d[nalAt] >> 1) & 0x3F;
        // Both IDR types: IDR_W_RADL (19) and IDR_N_LP (20, what encoders
        // write without leading pictures).
        if (type == 19 || type == 20) h.setI(true);
        else if (type >= 32 && type <= 34) h.setFrameType(kutil::container::ESBufferFrameHeader::kAudio);
    } else if (codec == kCodecMjpeg) {
        h.setI(true);
    }
    h.setVirtualI(virtualI);
    h.setDecodeOnlyI(decodeOnlyI);
    if (timeMs != -1) {
        h.setHasExtra64(true);
        h.setExtra64(timeMs);
    }
    queue->setTailHeader(h);
    return true;
}

int32_t seqDelta(uint16_t a, uint16_t b) {
    if (a == b) return 0;
    const int32_t d = static_cast<int32_t>(a) - static_cast<int32_t>(b);
    if (d > 0x7FFF) return d - 65536;
    if (d <= -0x7FFF) return d + 65536;
    return d;
}

bool seqBefore(uint16_t a, uint16_t b) { return (a < b && b - a < 0x7FFF) || (a > b && a - b > 0x7FFF); }

bool seqFollows(uint16_t a, uint16_t b) { return b == static_cast<uint16_t>(a + 1); }

bool timestampBefore(uint32_t a, uint32_t b) {
    return (a < b && b - a < 0x7FFFFFFFu) || (a > b && a - b >= 0x80000000u);
}

uint16_t nextSeq(uint16_t a) { return a >= 0xFFFE ? 0 : static_cast<uint16_t>(a + 1); }

}  // namespace kmedia::rtp
