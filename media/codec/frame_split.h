#pragma once

#include <cstdint>

#include "util/container/es_buffer_queue.h"

namespace kmedia::codec {

// Frame types of an elementary-stream queue.
enum EsFrameType : uint32_t {
    kEsMediaFrame = 0,
    kEsSideFrame = 1,    // audio information, or a non-picture NAL unit
    kEsMarkerFrame = 2,  // header only: codec change, discontinuity, signal
};

// Both splitters work on the queue's open (tail) frame, whose first `size`
// bytes are the frame; bytes beyond them (the start of the next frame) stay
// behind as the new open frame. Cuts happen in place in the queue's pool.
// When the frame's bytes are used up exactly, the tail is marked complete.

// AAC (200) with ADTS headers: one frame per ADTS frame, each after the
// first 1024 x (raw data blocks) samples later with the I bit. Any other
// frame is kept whole. A queue without room for another frame keeps the
// remaining ADTS frames in one, at the time of the first of them.
void splitAacFrames(int32_t size, int32_t codec, kutil::container::ESBufferQueue* queue);

// Mode 1 splits the parameter sets and other non-picture NAL units before
// the first slice of an H.264 or H.265 frame into side frames with the
// picture's header; mode 2 drops everything before the first slice; mode 0,
// MJPEG and other codecs keep the frame whole.
void splitVideoFrame(int32_t mode, int32_t size, int32_t codec, kutil::container::ESBufferQueue* queue);

// The payload of the queue's front frame: no pointer when it is empty.
void frontFrameData(kutil::container::ESBufferQueue* queue, const uint8_t** data, int32_t* size);

}  // namespace kmedia::codec
