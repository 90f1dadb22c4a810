/*
 * Drives the MP4 writer through one output file after another. process() writes a file's start
 * once, then has the context write samples until frames run out, the ring is full, a write fails
 * or a new file is needed, which restart() begins. How a file is completed depends on fileRoute_:
 * finish() does it through the context for a file recording, while finalizeFile() patches a file
 * on disk by its path.
 */
#include "media/player/mp4_stream_mux.h"

#include <fcntl.h>
#include <unistd.h>

namespace kmedia::player {

MP4StreamMux::MP4StreamMux(StatusListener* listener) : Mux(listener) { configure(kCapacity); }

void MP4StreamMux::setCapacity(int32_t capacity) {
    configure(capacity);
    context_.setByteRing(output_);
    context_.setInputQueues(videoQueue_, audioQueue_);
}

void MP4StreamMux::configure(int32_t capacity) {
    context_.create(capacity, -1);
    context_.setSplitAllNalUnits(true);
    context_.setOutputRoute(MP4OutputRoute::ByteRing);
    context_.setDurationCap(true, kDurationCapSeconds);
    // create() turns the hold off, so the setting has to be applied after it, at each configure().
    context_.setAudioHold(picturesEncoded_);
}

void MP4StreamMux::setOutput(kutil::container::SystemBuffer* output) {
    Mux::setOutput(output);
    context_.setByteRing(output);
}

void MP4StreamMux::setInputQueues(kutil::container::ESBufferQueue* video, kutil::container::ESBufferQueue* audio) {
    Mux::setInputQueues(video, audio);
    context_.setInputQueues(video, audio);
}

void MP4StreamMux::applyMediaInfo(const MediaInfo& info) {
    context_.setAudioCodec(info.audioCodec);
    if (info.sampleRate > 0) context_.setAudioFormat(info.sampleRate, info.channels);
    context_.setVideoCodec(info.videoCodec);
    const int32_t layout = layoutOf(info);
    context_.allocateTables(layout == 0 ? 255 : layout);
}

bool MP4StreamMux::startFileRecording(bool resume, const std::string& mediaPath, int64_t valueA, int64_t valueB) {
    fileRoute_ = true;
    if (resume) resume_ = true;
    return context_.startFileRecording(resume, mediaPath, valueA, valueB);
}

bool MP4StreamMux::startFile() {
    // A resumed file has its header already.
    if (resume_) {
        // The flag counts for one file: a later restart() begins a new file, which needs its own
        // header.
        resume_ = false;
        return true;
    }
    context_.setCreationTime();
    context_.writeFtyp();
    context_.writeMdatHeader();
    return context_.flushBuffer();
}

int32_t MP4StreamMux::process() {
    if (!started_) {
        if (!startFile()) {
            finished(kErrorWrite);
            return -3;
        }
        started_ = true;
    }
    for (;;) {
        const int32_t r = context_.writeNextSample(-1);
        switch (r) {
        // The context leaves a written frame at the head of its queue; without the drop here it
        // would be taken again.
        case MP4MuxContext::kVideoWritten:
        case MP4MuxContext::kAudioWritten:
            (r == MP4MuxContext::kVideoWritten ? videoQueue_ : audioQueue_)->dropFront();
            reportProgress();
            continue;
        case MP4MuxContext::kCallAgain:
            continue;
        case MP4MuxContext::kSizeLimitReached:
        case MP4MuxContext::kParameterSetChanged:
        case MP4MuxContext::kCodecChanged:
        case MP4MuxContext::kCapacityFull:
            askSplit();
            return -2;
        case MP4MuxContext::kNoFrame:
        case MP4MuxContext::kNoQueue:
            return endRule();
        case MP4MuxContext::kUnsupported:
        case MP4MuxContext::kFailed:
            finished(kErrorWrite);
            return -3;
        // kDropped is 0 and goes on, since the context dropped the head itself; kRingFull is -11
        // and returns -1, and the write continues at the next call.
        default:
            if (r < 0) return -1;  // the ring is full
            continue;
        }
    }
}

int32_t MP4StreamMux::finish(bool keepResumable) {
    if (fileRoute_) {
        if (keepResumable) {
            if (!isEmpty()) context_.writeInfoFile();
        } else {
            // The flush result is kept aside so that finishFile() still runs after a failed flush;
            // either failure gives -3.
            const bool flushed = context_.flushPendingData();
            if (!context_.finishFile() || !flushed) return -3;
        }
    }
    return isEmpty() ? kEmpty : 0;
}

bool MP4StreamMux::restart() {
    started_ = false;
    context_.resetForNewFile();
    context_.applyPendingCodecs(keepVideoCodec_, keepAudioCodec_);
    context_.clearParameterSets();
    // When this fails, started_ stays false and the next process() tries the file's start again.
    if (!startFile()) return false;
    started_ = true;
    return true;
}

namespace {
bool writeAt(int fd, const void* data, size_t size, off_t at) {
    // A short write counts as a failure.
    return ::pwrite(fd, data, size, at) == static_cast<ssize_t>(size);
}
}  // namespace

bool MP4StreamMux::finalizeFile(const std::string& path) {
    if (fileRoute_) return true;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    uint32_t end = 0;
    const kutil::container::ByteBuffer* moov = nullptr;
    bool ok = context_.buildMoovForFixup(&end, &moov) && moov;
    // The mdat size is patched only once the whole movie box is stored at the end offset; a
    // failure before that leaves the size field as it was.
    ok = ok && writeAt(fd, moov->data(), static_cast<size_t>(moov->position()), static_cast<off_t>(end));
    ok = ok && writeAt(fd, context_.mdatSize(), 4, static_cast<off_t>(context_.mdatHeaderPosition()));
    // A failed close can lose what was written.
    return ::close(fd) == 0 && ok;
}

}  // namespace kmedia::player
