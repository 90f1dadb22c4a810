#include "media/player/avi_stream_mux.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace kmedia::player {

AVIStreamMux::AVIStreamMux(StatusListener* listener) : Mux(listener), writer_(kCapacity, -1) {}

void AVIStreamMux::setOutput(kutil::container::SystemBuffer* output) {
    Mux::setOutput(output);
    writer_.setOutput(output);
}

void AVIStreamMux::setInputQueues(kutil::container::ESBufferQueue* video, kutil::container::ESBufferQueue* audio) {
    Mux::setInputQueues(video, audio);
    writer_.setQueues(video, audio);
}

void AVIStreamMux::applyMediaInfo(const MediaInfo& info) {
    writer_.setAudioCodec(info.audioCodec);
    if (info.sampleRate > 0) writer_.setAudioFormat(info.sampleRate, info.channels, info.bitsPerSample);
    writer_.setVideoCodec(info.videoCodec);
    layout_ = layoutOf(info);
    writer_.setMode(layout_ == 0 ? 255 : layout_);
}

void AVIStreamMux::noteWritten(kutil::container::ESBufferQueue* queue) {
    kutil::container::ESBufferFrameHeader header;
    const int rate = queue->clockRate();
    if (queue->frontHeader(&header) != 0 || rate <= 0 || header.pts < 0) return;
    lastTimeMs_ = std::max(lastTimeMs_, msOfPts(header.pts, rate));
}

int32_t AVIStreamMux::process() {
    if (!started_) {
        if (!writer_.open()) {
            finished(kErrorWrite);
            return -3;
        }
        started_ = true;
    }
    for (;;) {
        const int r = writer_.writeNext();
        switch (r) {
        case mux::AVIMux::kVideoDone:
        case mux::AVIMux::kAudioDone: {
            auto* queue = r == mux::AVIMux::kVideoDone ? videoQueue_ : audioQueue_;
            noteWritten(queue);
            queue->dropFront();
            reportProgress();
            continue;
        }
        case mux::AVIMux::kDropped:
            continue;
        case mux::AVIMux::kFileFull:
        case mux::AVIMux::kSetChanged:
        case mux::AVIMux::kCodecChanged:
        case mux::AVIMux::kIndexFull:
            askSplit();
            return -2;
        case mux::AVIMux::kNoData:
        case mux::AVIMux::kNoQueues:
        case mux::AVIMux::kInternal:
            return endRule();
        case mux::AVIMux::kBadAudioInfo:
            finished(kErrorWrite);
            return -3;
        default:
            if (r < 0) return -1;  // the output is full
            continue;
        }
    }
}

bool AVIStreamMux::restart() {
    started_ = false;
    writer_.restart();
    // One placeholder for the new file's header: applying the codecs opens it.
    if (!writer_.applyPendingCodecs(keepVideoCodec_, keepAudioCodec_)) return false;
    started_ = true;
    return true;
}

bool AVIStreamMux::isEmpty() { return layout_ != mux::AVIMux::kAudioOnly && writer_.videoFrames() == 0; }

bool AVIStreamMux::finalizeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    // The index goes into a buffer of its own, sized for every entry.
    kutil::container::SystemBuffer index;
    bool ok = index.allocate(16 * writer_.entryCount() + 40);
    writer_.setOutput(&index);
    ok = ok && writer_.writeIndex() == 0;
    writer_.setOutput(output_);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ok = ok && end >= 0;
    const int32_t n = index.readableSize();
    ok = ok && index.contiguousReadable(0) == n &&
         ::pwrite(fd, index.dataAt(0), static_cast<size_t>(n), end) == static_cast<ssize_t>(n);
    kutil::container::ByteBuffer* header = nullptr;
    ok = ok && writer_.finishHeader(&header) && header &&
         ::pwrite(fd, header->data(), mux::AVIMux::kHeaderBytes, 0) == mux::AVIMux::kHeaderBytes;
    return ::close(fd) == 0 && ok;
}

}  // namespace kmedia::player
