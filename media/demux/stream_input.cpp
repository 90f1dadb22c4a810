#include "media/demux/stream_input.h"

namespace kmedia::demux {

bool StreamInput::attach(kutil::AsyncFile* stream) {
    release();
    if (!stream) return false;
    auto buffer = std::make_shared<kutil::container::SystemBuffer>();
    if (!buffer->allocate(kScratchBytes)) return false;
    stream_ = stream;
    buffer_ = std::move(buffer);
    // The reader starts at the stream's beginning, wherever it stood.
    moveTo(0);
    return true;
}

void StreamInput::release() {
    stream_ = nullptr;
    buffer_.reset();
    movePending_ = false;
    atEnd_ = false;
}

void StreamInput::moveTo(int64_t offset) {
    if (buffer_) buffer_->reset();
    movePending_ = true;
    moveTo_ = offset;
    atEnd_ = false;
}

bool StreamInput::applyMove() {
    if (!movePending_) return true;
    movePending_ = false;
    return moveTo_ >= 0 && stream_->seek(0, moveTo_) == kutil::AsyncFile::Ok;
}

int32_t StreamInput::fill() {
    if (atEnd_) return 0;
    const int32_t room = buffer_->contiguousWritable();
    if (room <= 0) return -1;  // a step that wants more than the buffer holds
    const int64_t got = stream_->readFile(buffer_->writePointer(), room);
    // A failing read is an error, not the end of the file.
    if ((got == kutil::AsyncFile::ReadError && stream_->atEnd()) || got == kutil::AsyncFile::EndOfFile) {
        atEnd_ = true;
        return 0;
    }
    if (got <= 0) return -1;
    buffer_->commitWriteUnchecked(static_cast<int32_t>(got));
    return static_cast<int32_t>(got);
}

int StreamInput::run(const Codes& codes, const std::function<int()>& step, const std::function<int64_t()>& offset,
                     const std::function<void()>& ended) {
    if (!stream_ || !buffer_) return codes.error;
    bool endedSent = false;
    for (;;) {
        if (!applyMove()) return codes.error;
        const int r = step();
        if (r == codes.reposition) {
            moveTo(offset());
            endedSent = false;
            continue;
        }
        if (r != codes.needInput) return r;
        if (movePending_) continue;  // the step moved the reader itself
        const int32_t got = fill();
        if (got < 0) return codes.error;
        if (got == 0) {
            // A reader still short of bytes once told of the end never finishes.
            if (endedSent) return codes.error;
            endedSent = true;
            ended();
        }
    }
}

}  // namespace kmedia::demux
