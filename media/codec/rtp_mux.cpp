#include "media/codec/rtp_mux.h"

#include <cstring>

#include "media/codec/audio_format.h"
#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/nal_units.h"

namespace kmedia::mux {

using kutil::container::ESBufferFrameHeader;
using kutil::container::ESBufferQueue;
using kutil::container::SystemBuffer;

namespace {

constexpr int32_t kRtpHeaderBytes = 12;
// Profile 0x0100, one word: element 3 (frame marks) with its two fixed bytes.
constexpr int32_t kExtensionBytes = 8;
constexpr uint8_t kExtensionHead[7] = {0x01, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01};
constexpr uint8_t kFuAType = 28;
constexpr uint8_t kH265FuType = 49;
constexpr uint8_t kFuStart = 0x80;
constexpr uint8_t kFuEnd = 0x40;
// Bytes of an audio description side frame (codec, rate, channels, bits).
constexpr int32_t kAudioInfoBytes = static_cast<int32_t>(sizeof(codec::AudioFormat));

struct PayloadType {
    int32_t codec;
    uint8_t type;
};
constexpr PayloadType kPayloadTypes[] = {
    {kCodecH264, 96}, {kCodecH265, 100}, {kCodecAac, 103},  {kCodecPcm16Raw, 105},
    {kCodecG711A, 101}, {kCodecMp3, 101}, {kCodecG711U, 102},
};

// Whether an H.264 or H.265 frame holds a unit of picture data (a slice),
// not only parameter sets, delimiters or SEI.
bool holdsPicture(int32_t codec, const uint8_t* data, int32_t size) {
    for (int32_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const uint8_t head = data[i + 3];
        if (codec == kCodecH264) {
            const int type = head & 0x1F;
            if (type >= 1 && type <= 5) return true;
        } else if (((head >> 1) & 0x3F) <= 31) {
            return true;
        }
        i += 2;
    }
    return false;
}

}  // namespace

uint8_t RTPMux::payloadTypeOf(int32_t codec) {
    for (const PayloadType& p : kPayloadTypes) {
        if (p.codec == codec) return p.type;
    }
    return 255;
}

void RTPMux::configure(int32_t audioCodec, int32_t videoCodec) {
    Stream& a = streams_[kAudio];
    a.codec = audioCodec;
    a.ssrc = kAudioSsrc;
    a.clockRate = audioCodec == kCodecG711A ? 8000 : 16000;
    Stream& v = streams_[kVideo];
    v.codec = videoCodec;
    v.ssrc = kVideoSsrc;
    v.clockRate = kVideoClockRate;
    const bool audio = audioCodec > kCodecNone;
    const bool video = videoCodec > kCodecNone;
    mode_ = video ? (audio ? kAudioVideo : kVideoOnly) : (audio ? kAudioOnly : 0);
}

void RTPMux::setChannels(uint8_t audio, uint8_t audioRtcp, uint8_t video, uint8_t videoRtcp) {
    streams_[kAudio].channel = audio;
    streams_[kAudio].rtcpChannel = audioRtcp;
    streams_[kVideo].channel = video;
    streams_[kVideo].rtcpChannel = videoRtcp;
}

void RTPMux::setQueues(ESBufferQueue* audio, ESBufferQueue* video) {
    streams_[kAudio].queue = audio;
    streams_[kVideo].queue = video;
}

void RTPMux::setOutput(SystemBuffer* shared, SystemBuffer* audio, SystemBuffer* video) {
    shared_ = shared;
    streams_[kAudio].ownOutput = audio;
    streams_[kVideo].ownOutput = video;
}

SystemBuffer* RTPMux::outputOf(const Stream& s) const { return interleaved_ ? shared_ : s.ownOutput; }

uint32_t RTPMux::timestampOf(Stream& s, int64_t pts) {
    if (!s.baseSet) {
        s.basePts = pts - kFirstTimestamp;
        s.baseSet = true;
    }
    s.lastPts = pts;
    const int64_t queueClock = s.queue && s.queue->clockRate() > 0 ? s.queue->clockRate() : kVideoClockRate;
    // Wide enough for any 64-bit difference; RTP time wraps at 2^32.
    const __int128 ticks = static_cast<__int128>(s.clockRate) * (static_cast<__int128>(pts) - s.basePts) / queueClock;
    return static_cast<uint32_t>(static_cast<uint64_t>(ticks));
}

int RTPMux::writeNext() {
    Stream& a = streams_[kAudio];
    Stream& v = streams_[kVideo];
    if ((!a.queue && !v.queue) || (mode_ == kAudioOnly && !a.queue) || (mode_ == kVideoOnly && !v.queue)) {
        return kNoQueue;
    }
    if (interleaved_ && !shared_) return kNoOutput;
    StreamChoice::dropUnused(mode_, a.queue, v.queue);
    const int chosen = choice_.choose(mode_, a.queue, v.queue);
    if (chosen == StreamChoice::kNoData) return kNothingYet;
    if (chosen == StreamChoice::kDropped) return kDropped;
    Stream& s = streams_[chosen];
    if (!outputOf(s)) return kNoOutput;
    const ESBufferFrameHeader header = s.queue->front()->value;
    const uint8_t* data = nullptr;
    int32_t size = 0;
    codec::frontFrameData(s.queue, &data, &size);
    if (chosen == kAudio && header.frameType() == codec::kEsSideFrame) {
        if (data && size >= kAudioInfoBytes) {
            codec::AudioFormat info;
            std::memcpy(&info, data, sizeof info);
            if (info.sampleRate > 0) s.clockRate = info.sampleRate;
        }
        s.queue->dropFront();
        return kConsumed;
    }
    if (header.frameType() == codec::kEsMarkerFrame || !data || size <= 0) {
        s.queue->dropFront();
        return kConsumed;
    }
    return chosen == kAudio ? writeAudio(s, header, data, size) : writeVideo(s, header, data, size);
}

int RTPMux::writeAudio(Stream& s, const ESBufferFrameHeader& header, const uint8_t* data, int32_t size) {
    const int32_t packet = framingBytes() + kRtpHeaderBytes + size;
    if (packet > kMaxPacketBytes) {
        s.queue->dropFront();
        return kDropped;
    }
    if (outputOf(s)->writableSize() < packet) return kOutputFull;
    PacketPlan plan;
    plan.marker = true;
    plan.timestamp = timestampOf(s, header.pts);
    emitPacket(s, plan, nullptr, 0, data, size);
    return kAudioSent;
}

// The marker bit closes an access unit: the last packet of a frame with
// picture data, unless the next queued frame is more of the same picture
// (another slice with the same time). Parameter sets, delimiters and SEI
// travel ahead of their picture without it.
bool RTPMux::endsAccessUnit(Stream& s, const ESBufferFrameHeader& header, const uint8_t* data, int32_t size) {
    if (s.codec != kCodecH264 && s.codec != kCodecH265) return true;
    if (header.frameType() == codec::kEsSideFrame || !holdsPicture(s.codec, data, size)) return false;
    // Both times as the queue maps them.
    ESBufferFrameHeader front, next;
    if (s.queue->secondHeader(&next) != 0 || s.queue->frontHeader(&front) != 0) return true;
    return !(next.frameType() == codec::kEsMediaFrame && next.pts == front.pts);
}

int RTPMux::writeVideo(Stream& s, const ESBufferFrameHeader& header, const uint8_t* data, int32_t size) {
    const bool h264 = s.codec == kCodecH264;
    const bool h265 = s.codec == kCodecH265;
    int32_t offset = 0;     // of the first NAL header
    int32_t nalHeader = 0;  // its bytes
    int nalType = -1;
    if (h264 || h265) {
        const int found = h264 ? codec::findH264StartCode(data, size, &offset, &nalType)
                               : codec::findH265StartCode(data, size, &offset, &nalType);
        nalHeader = h264 ? 1 : 2;
        if (found != 0 || offset + nalHeader > size) {
            s.queue->dropFront();
            return kNoFrameData;
        }
    }
    PacketPlan plan;
    plan.marker = endsAccessUnit(s, header, data, size);
    if (header.isVirtualI() || header.isDecodeOnlyI()) {
        plan.extensionValue = (header.isVirtualI() ? 1 : 0) | (header.isDecodeOnlyI() ? 2 : 0);
    }
    const int32_t plainHeader = framingBytes() + kRtpHeaderBytes;
    const int32_t firstHeader = plainHeader + (plan.extensionValue >= 0 ? kExtensionBytes : 0);
    SystemBuffer* out = outputOf(s);
    const int32_t unit = size - offset;
    if (firstHeader + unit <= kMaxPacketBytes) {
        if (out->writableSize() < firstHeader + unit) return kOutputFull;
        plan.timestamp = timestampOf(s, header.pts);
        emitPacket(s, plan, nullptr, 0, data + offset, unit);
        return kVideoSent;
    }

    // Fragments: the NAL header travels in the FU prefix, the data after it
    // is cut to fill every packet but the last.
    uint8_t prefix[3] = {};
    int32_t prefixBytes = 0;
    const uint8_t* body = data + offset + nalHeader;
    const int32_t bodyBytes = unit - nalHeader;
    if (h264) {
        prefix[0] = static_cast<uint8_t>((data[offset] & 0xE0) | kFuAType);
        prefix[1] = static_cast<uint8_t>(nalType);
        prefixBytes = 2;
    } else if (h265) {
        prefix[0] = static_cast<uint8_t>((data[offset] & 0x81) | (kH265FuType << 1));
        prefix[1] = data[offset + 1];
        prefix[2] = static_cast<uint8_t>(nalType);
        prefixBytes = 3;
    }
    const int32_t firstRoom = kMaxPacketBytes - firstHeader - prefixBytes;
    const int32_t laterRoom = kMaxPacketBytes - plainHeader - prefixBytes;
    // A unit too long for one packet always fills the first one.
    const int32_t rest = bodyBytes - firstRoom;
    const int32_t laterPackets = (rest + laterRoom - 1) / laterRoom;
    const int64_t total = static_cast<int64_t>(kMaxPacketBytes) + static_cast<int64_t>(laterPackets) *
                                                                      (plainHeader + prefixBytes) + rest;
    if (out->writableSize() < total) return kOutputFull;

    plan.timestamp = timestampOf(s, header.pts);
    const bool lastMarker = plan.marker;
    const uint8_t fuType = prefixBytes > 0 ? prefix[prefixBytes - 1] : 0;
    int32_t at = 0;
    for (bool first = true; at < bodyBytes; first = false) {
        const int32_t room = first ? firstRoom : laterRoom;
        const int32_t chunk = bodyBytes - at < room ? bodyBytes - at : room;
        const bool last = at + chunk == bodyBytes;
        if (prefixBytes > 0) {
            prefix[prefixBytes - 1] = static_cast<uint8_t>(fuType | (first ? kFuStart : 0) | (last ? kFuEnd : 0));
        }
        plan.marker = last && lastMarker;
        emitPacket(s, plan, prefix, prefixBytes, body + at, chunk);
        plan.extensionValue = -1;  // only the first fragment carries the marks
        at += chunk;
    }
    return kVideoSent;
}

void RTPMux::emitPacket(Stream& s, const PacketPlan& plan, const uint8_t* prefix, int32_t prefixSize, const uint8_t* data,
                  int32_t size) {
    const bool extension = plan.extensionValue >= 0;
    const int32_t rtpBytes = kRtpHeaderBytes + (extension ? kExtensionBytes : 0) + prefixSize + size;
    scratch_.setPosition(0);
    if (interleaved_) {
        scratch_.writeUInt8('$');
        scratch_.writeUInt8(s.channel);
    }
    scratch_.writeUInt16(static_cast<uint16_t>(rtpBytes));
    writer_.setVersion(2);
    writer_.setExtension(extension);
    writer_.setCsrcCount(0);
    writer_.setMarker(plan.marker);
    writer_.setPayloadType(payloadTypeOf(s.codec));
    writer_.setSequence(s.sequence);
    writer_.setTimestamp(plan.timestamp);
    writer_.setSsrc(s.ssrc);
    ++s.sequence;  // wraps at 65536
    const int32_t written = writer_.serialize(scratch_.writePointer(), scratch_.remaining(), nullptr, 0);
    scratch_.advance(written);
    if (extension) {
        scratch_.write(kExtensionHead, sizeof kExtensionHead);
        scratch_.writeUInt8(static_cast<uint8_t>(plan.extensionValue));
    }
    if (prefixSize > 0) scratch_.write(prefix, prefixSize);
    scratch_.write(data, size);
    outputOf(s)->write(scratch_.data(), scratch_.position());
}

}  // namespace kmedia::mux
