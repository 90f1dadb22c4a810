#include "media/player/simple_stream_demux.h"

#include <algorithm>
#include <utility>

#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/stream_probe.h"

namespace kmedia::player {

using kutil::container::ESBufferFrame;
using kutil::container::ESBufferFrameHeader;

namespace {
constexpr int32_t kG711Rate = 8000;
constexpr int32_t kG711Bits = 16;
}  // namespace

SimpleStreamDemux::SimpleStreamDemux(int32_t codec, const AudioDescription* description)
    : SingleStreamDemux(codec) {
    if (description) {
        description_ = *description;
    } else if (codec == kmedia::kCodecG711A || codec == kmedia::kCodecG711U) {
        description_ = {codec, kG711Rate, 1, kG711Bits};
    } else {
        description_.codec = codec;
    }
}

bool SimpleStreamDemux::fillMediaInfo(int32_t /*stream*/, MediaInfo* info) {
    if (!info) return false;
    *info = MediaInfo();
    info->audioCodec = codec_;
    if (description_.sampleRate > 0) {
        info->audioCodec = description_.codec;
        info->sampleRate = description_.sampleRate;
        info->channels = description_.channels;
        info->bitsPerSample = description_.bitsPerSample;
    }
    return true;
}

bool SimpleStreamDemux::writeStreamStart() {
    if (kmedia::codec::isAudioCodec(codec_) && description_.sampleRate > 0) {
        const int32_t record[4] = {description_.codec, description_.sampleRate, description_.channels,
                                   description_.bitsPerSample};
        if (!output_->write(record, sizeof(record), true)) return false;
        ESBufferFrameHeader h;
        h.setFrameType(kmedia::codec::kEsSideFrame);
        output_->setTailHeader(h);
        output_->markEnd();
        output_->setClockRate(description_.sampleRate);
    } else {
        ESBufferFrame marker;
        marker.setFrameType(kmedia::codec::kEsMarkerFrame);
        marker.setHasExtra32(true);
        marker.setExtra32(codec_);
        if (!output_->push(&marker)) return false;
    }
    firstWriteDone_ = true;
    return true;
}

bool SimpleStreamDemux::writeChunk(int32_t size) {
    // In two writes when the chunk wraps around the ring.
    const int32_t first = std::min(size, input_->contiguousReadable(0));
    if (!output_->write(input_->dataAt(0), static_cast<unsigned>(first), true)) return false;
    if (size > first && !output_->write(input_->dataAt(first), static_cast<unsigned>(size - first), false)) {
        output_->dropTail();
        return false;
    }
    input_->consume(size);
    ESBufferFrameHeader h;
    h.setFrameType(kmedia::codec::kEsMediaFrame);
    h.pts = h.dts = description_.sampleRate > 0 ? byteCount_ : -1;
    output_->setTailHeader(h);
    byteCount_ += size;
    output_->markEnd();
    return true;
}

int SimpleStreamDemux::process() {
    int result = 0;
    if (!readyToProcess(&result)) return result;
    if (!firstWriteDone_ && !writeStreamStart()) return kIdle;
    for (;;) {
        const int32_t readable = input_->readableSize();
        int32_t size = kChunkBytes;
        if (!inputEnded_) {
            if (readable < kChunkBytes) return kIdle;
        } else {
            size = std::min(readable, kChunkBytes);
            if (size == 0) break;
        }
        if (output_->size() >= kMaxQueuedFrames) return kIdle;
        if (!writeChunk(size)) return kIdle;
    }
    if (listener_) listener_->onDemuxStatus(-1, kStatusEnded, 0);
    return kEnded;
}

}  // namespace kmedia::player
