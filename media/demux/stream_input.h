#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "util/container/system_buffer.h"
#include "util/file/async_file.h"

namespace kmedia::demux {

// Lets a reader written against a fed byte buffer read a seekable stream
// (an opened file) itself: the reader works on a scratch buffer that is
// filled from the stream whenever a step wants more bytes, and the stream
// is moved wherever the reader asks to be fed from.
class StreamInput {
public:
    // The scratch buffer's size: larger steps are taken in several reads.
    static constexpr int32_t kScratchBytes = 64 * 1024;

    // False when the scratch buffer cannot be had; the stream is the
    // caller's and must outlive the reader's use of it.
    bool attach(kutil::AsyncFile* stream);
    void release();
    bool attached() const { return stream_ != nullptr; }
    kutil::AsyncFile* stream() const { return stream_; }
    // The scratch buffer the reader works on; empty until attach().
    const std::shared_ptr<kutil::container::SystemBuffer>& buffer() const { return buffer_; }
    // The reader now wants bytes from `offset` on: the scratch buffer is
    // emptied and the stream moved there before the next step.
    void moveTo(int64_t offset);

    struct Codes {
        int needInput;   // the step wants more bytes
        int reposition;  // the step wants bytes from `offset()` on
        int error;
    };
    // Runs `step` until it answers something other than its need-for-bytes
    // or reposition codes, feeding and moving the stream in between;
    // `ended` is called once the stream has no more bytes.
    int run(const Codes& codes, const std::function<int()>& step, const std::function<int64_t()>& offset,
            const std::function<void()>& ended);

private:
    // Bytes read, 0 at the end of the stream, -1 on a stream error.
    int32_t fill();
    bool applyMove();

    kutil::AsyncFile* stream_ = nullptr;  // the caller's; not owned
    std::shared_ptr<kutil::container::SystemBuffer> buffer_;
    bool movePending_ = false;
    int64_t moveTo_ = 0;
    bool atEnd_ = false;
};

}  // namespace kmedia::demux
