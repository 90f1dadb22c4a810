#pragma once

#include <cstdint>
#include <memory>

#include "util/container/es_buffer_queue.h"

namespace kmedia::mux {

// Sound that waits for its program's first picture, moved out of the
// producer's queue into the writer's own bounded store as it comes, so a
// producer that stops at a full queue is never held back by it. Writers of
// pictures that come from an encoder need it: the encoder's first picture
// comes long after the sound of its time was queued, and at a low frame
// rate, or behind a long encoder delay, that sound is more than the queue
// holds while the encoder still waits for pictures from the same producer.
//
// The writer reads its sound from the hold while the hold has any, then
// from the queue again; it drops the frames it writes or refuses from the
// queue they were read from. When the hold is full its oldest frame goes.
//
// Threads: the writer's thread only; the hold's own queue is not
// thread-safe, the producer's locks itself.
class AudioHold {
public:
    // About 20 s of 48 kHz AAC or of 20 ms G.711 frames: past what a picture
    // road holds before its encoder's first picture.
    static constexpr int32_t kFrames = 1024;
    static constexpr uint32_t kBytes = 1u << 20;

    // How a frame's header is copied: as the queue stores it, or through the
    // queue's timestamp mapping (ESBufferQueue::frontHeader), as the writer
    // would have read it there.
    enum class Headers { Stored, Mapped };

    explicit AudioHold(Headers headers = Headers::Stored) : headers_(headers) {}

    // Moves the media frames at the front of `queue` into the hold, up to
    // the first frame of another kind (a configuration frame or a marker),
    // which waits in the queue where it stands. A frame without bytes, or
    // one larger than the whole hold, is dropped: no writer keeps either.
    void take(kutil::container::ESBufferQueue& queue);
    // Where the next sound frame is read: the hold while it has any, else
    // `queue`.
    kutil::container::ESBufferQueue* source(kutil::container::ESBufferQueue* queue) const {
        return size() > 0 ? held_.get() : queue;
    }
    // The hold's own queue; null before the first take.
    kutil::container::ESBufferQueue* queue() const { return held_.get(); }
    // Frames held.
    int32_t size() const { return held_ ? held_->size() : 0; }

private:
    Headers headers_;
    // Made at the first take. Shared, so that the records of a writer that
    // keeps its holds by value stay copyable.
    std::shared_ptr<kutil::container::ESBufferQueue> held_;
};

}  // namespace kmedia::mux
