#include "media/player/ts_stream_mux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "util/log/log.h"

namespace kmedia::player {

namespace {
constexpr const char* kTag = "Mux";

void putBe64(uint8_t* at, int64_t value) {
    const auto v = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}
}  // namespace

TSStreamMux::TSStreamMux(StatusListener* listener) : Mux(listener) {
    writer_.setPrograms(1, nullptr, nullptr);
    // A jump of the source's stamps (a device clock restarted, a gap skipped)
    // is written on without the jump, so the recording plays through it.
    writer_.setPtsFolding(true);
    // Every H.264 PES begins with an access unit delimiter.
    writer_.setHeaderFlag(0, mux::TSMux::kVideo, true);
}

void TSStreamMux::setOutput(kutil::container::SystemBuffer* output) {
    Mux::setOutput(output);
    writer_.setOutput(output);
}

void TSStreamMux::setInputQueues(kutil::container::ESBufferQueue* video, kutil::container::ESBufferQueue* audio) {
    Mux::setInputQueues(video, audio);
    writer_.setQueues(0, video, audio);
}

void TSStreamMux::applyMediaInfo(const MediaInfo& info) {
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] set output media info: video=%d, audio=%d", static_cast<void*>(this),
                      info.videoCodec, info.audioCodec);
    int32_t layout = layoutOf(info);
    if (layout == 0) layout = mux::TSMux::kAudioVideo;
    writer_.setPrograms(1, nullptr, &layout);
    writer_.setQueues(0, videoQueue_, audioQueue_);
    if (mux::TSMux::streamTypeOfCodec(info.audioCodec) != 0) {
        demux::CSAudioInfo audio{info.audioCodec, info.sampleRate > 0 ? info.sampleRate : 0,
                                 info.sampleRate > 0 ? info.channels : 0, info.bitsPerSample};
        writer_.configureAudio(0, audio);
    }
    const int32_t videoType = mux::TSMux::streamTypeOfCodec(info.videoCodec);
    if (videoType != 0) writer_.setStreamType(0, mux::TSMux::kVideo, videoType);
    writer_.setHeaderFlag(0, mux::TSMux::kVideo, info.videoCodec != codec::kMJPEG);
}

int32_t TSStreamMux::process() {
    if (!videoQueue_ && !audioQueue_) {
        if (!inputEnded_) return 0;
        finished(kErrorWrite);
        return -3;
    }
    for (;;) {
        const int r = writer_.writeNext();
        switch (r) {
        case mux::TSMux::kVideoDone:
        case mux::TSMux::kAudioDone: {
            auto* queue = r == mux::TSMux::kVideoDone ? videoQueue_ : audioQueue_;
            if (queue) queue->dropFront();
            reportProgress();
            continue;
        }
        case mux::TSMux::kNothingYet:
        case mux::TSMux::kQueueEmpty:
        case mux::TSMux::kNoQueue:
        case mux::TSMux::kUnknownCodec:
            return endRule();
        case mux::TSMux::kBadAudioInfo:
            finished(kErrorWrite);
            return -3;
        default:
            if (r < 0) return -1;  // the output is full: wait for room
            continue;
        }
    }
}

bool TSStreamMux::isEmpty() {
    if (writer_.allProgramsHaveMode(mux::TSMux::kAudioOnly)) return false;
    return !writer_.anyVideoStarted();
}

int64_t TSStreamMux::durationSeconds() {
    const int64_t now = currentTimeMs();
    if (now < 0 || firstTimeMs_ < 0) return 0;
    return (now - firstTimeMs_ + 500) / 1000;
}

int64_t TSStreamMux::firstIdrPts() const {
    const int64_t pts = writer_.firstPts(0);
    return pts < 0 ? 0 : pts;
}

void TSStreamMux::buildHead(uint8_t* packet) {
    std::memset(packet, 0, mux::TSMux::kPacketSize);
    packet[0] = 0x47;
    packet[1] = 0x1F;
    packet[2] = 0xFF;
    packet[3] = 0x10;
    packet[4] = kTimeInfoKind;
    putBe64(packet + 5, durationSeconds());
    putBe64(packet + 13, firstIdrPts());
    // The writer packs no smart-codec streams, so the flag stays 0.
}

bool TSStreamMux::finalizeFile(const std::string& path) {
    uint8_t head[mux::TSMux::kPacketSize];
    buildHead(head);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    // Only the filled part is written; the placeholder's zeros complete it.
    const bool written = ::pwrite(fd, head, kHeadFilledBytes, 0) == kHeadFilledBytes;
    const bool closed = ::close(fd) == 0;
    kutil::Log::print(kutil::Log::Debug, kTag,
                      "[%p] Insert time info to TS file Head, the duration:%lld, the firstIDRPTS:%lld, ifSmartCodec:%d",
                      static_cast<void*>(this), static_cast<long long>(durationSeconds()),
                      static_cast<long long>(firstIdrPts()), 0);
    return written && closed;
}

}  // namespace kmedia::player
