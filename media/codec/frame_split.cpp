#include "media/codec/frame_split.h"

#include <cstdint>

#include "media/codec/adts_header.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/nal_units.h"

namespace kmedia::codec {

namespace {

using kutil::container::ESBufferFrameHeader;
using kutil::container::ESBufferQueue;

constexpr int32_t kAdtsHeaderBytes = 7;
constexpr int64_t kSamplesPerAacBlock = 1024;

// The producer's own view of its open frame: the consumer never changes the
// header of a frame still being written.
ESBufferFrameHeader openHeader(ESBufferQueue* queue) {
    ESBufferQueue::Node* tail = queue->tailNode();
    return tail ? static_cast<const ESBufferFrameHeader&>(tail->value) : ESBufferFrameHeader();
}

const uint8_t* openData(ESBufferQueue* queue) { return reinterpret_cast<const uint8_t*>(queue->tailData()); }

// Ends the open frame after n bytes; the rest, if any, becomes the new open
// frame. A queue that cannot take another frame keeps the bytes together.
// Whether the rest became a frame of its own.
bool cutOpenFrame(ESBufferQueue* queue, int32_t n) {
    if (n < queue->tailSize() && queue->splitTail(n)) return true;
    queue->markEnd();
    return false;
}

// Whether the NAL type stops the splitting: a slice, or a type that cannot
// come before the pictures of an access unit.
bool endsSplitting(int32_t codec, int type) {
    if (codec == kCodecH265) return type <= 31 || type >= 41;
    return (type >= 1 && type <= 5) || type == 0 || (type >= 16 && type <= 18) || type > 20;
}

bool isSlice(int32_t codec, int type) {
    return codec == kCodecH265 ? type <= 31 : type >= 1 && type <= 5;
}

int nalType(int32_t codec, uint8_t header) {
    return codec == kCodecH265 ? h265NalType(header) : h264NalType(header);
}

void setOpenFrameType(ESBufferQueue* queue, uint32_t type) {
    ESBufferFrameHeader header = openHeader(queue);
    header.setFrameType(type);
    queue->setTailHeader(header);
}

}  // namespace

void splitAacFrames(int32_t size, int32_t codec, ESBufferQueue* queue) {
    if (!queue || !queue->tailNode()) return;
    if (size > queue->tailSize()) size = queue->tailSize();
    const uint8_t* data = openData(queue);
    if (codec != kCodecAac || size < 4 || !data || !isAdtsSync(data)) {
        cutOpenFrame(queue, size);
        return;
    }
    const int64_t clockRate = queue->clockRate();
    int32_t done = 0;
    while (true) {
        data = openData(queue);
        const int32_t remaining = size - done;
        int32_t length = remaining;
        int32_t blocks = 1;
        int32_t rate = 8000;
        if (remaining >= kAdtsHeaderBytes && isAdtsSync(data)) {
            length = adtsFrameLength(data);
            blocks = (data[6] & 3) + 1;
            rate = aacSampleRate((data[2] >> 2) & 0x0F);
        }
        // A damaged length keeps the rest of the frame together.
        if (length < kAdtsHeaderBytes || length > remaining) length = remaining;
        const ESBufferFrameHeader header = openHeader(queue);
        // Without room for another frame the rest stays in this one, under
        // this frame's time: its bytes are not this frame's to measure again.
        if (!cutOpenFrame(queue, length)) return;
        done += length;
        if (done >= size) return;
        ESBufferFrameHeader next;
        next.setI(true);
        if (header.pts >= 0) {
            // Stamps may come straight from a peer: the next one stops at the
            // end of the range instead of wrapping.
            const int64_t step = blocks * kSamplesPerAacBlock * clockRate / rate;
            if (__builtin_add_overflow(header.pts, step, &next.pts)) next.pts = INT64_MAX;
            next.dts = next.pts;
        }
        queue->setTailHeader(next);
    }
}

void splitVideoFrame(int32_t mode, int32_t size, int32_t codec, ESBufferQueue* queue) {
    if (!queue || !queue->tailNode()) return;
    if (size > queue->tailSize()) size = queue->tailSize();
    if (mode == 0 || (codec != kCodecH264 && codec != kCodecH265) || size <= 0) {
        cutOpenFrame(queue, size);
        return;
    }
    int32_t remaining = size;
    if (mode == 2) {
        const uint8_t* data = openData(queue);
        for (int32_t at = findNextStartCode(data, 0, remaining); at >= 0;
             at = findNextStartCode(data, at + 3, remaining)) {
            if (!isSlice(codec, nalType(codec, data[at + 3]))) continue;
            if (at > 0) queue->consumeTail(at);
            remaining -= at;
            break;
        }
        setOpenFrameType(queue, kEsMediaFrame);
        cutOpenFrame(queue, remaining);
        return;
    }
    while (queue->size() < queue->capacity() - 2) {
        const uint8_t* data = openData(queue);
        const int32_t at = findNextStartCode(data, 0, remaining);
        if (at < 0 || endsSplitting(codec, nalType(codec, data[at + 3]))) break;
        const int32_t unit = at + 3;
        const int32_t next = findNextStartCode(data, unit, remaining);
        if (next < 0) break;
        // Zero bytes before the next start code go with the next unit.
        int32_t end = next;
        while (end > unit + 1 && data[end - 1] == 0) --end;
        if (end - unit <= 1) {
            // A unit without payload: dropped with its start code.
            queue->consumeTail(end);
            remaining -= end;
            continue;
        }
        const ESBufferFrameHeader picture = openHeader(queue);
        ESBufferFrameHeader side = picture;
        side.setFrameType(kEsSideFrame);
        queue->setTailHeader(side);
        if (!queue->splitTail(end)) {
            queue->setTailHeader(picture);
            break;
        }
        queue->setTailHeader(picture);
        remaining -= end;
    }
    setOpenFrameType(queue, kEsMediaFrame);
    cutOpenFrame(queue, remaining);
}

void frontFrameData(ESBufferQueue* queue, const uint8_t** data, int32_t* size) {
    if (!queue || !data || !size) return;
    *data = reinterpret_cast<const uint8_t*>(queue->frontData());
    *size = *data ? queue->frontSize() : 0;
}

}  // namespace kmedia::codec
