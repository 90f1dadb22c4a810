#include "media/player/cs_stream_demux.h"

#include "media/player/demux_reader_status_relay.h"

namespace kmedia::player {

using kmedia::demux::CSDemux;

namespace {

constexpr int32_t kProgram = 1;
// Reported with a failure when encrypted data arrives without a key.
constexpr int32_t kErrorNoKey = 3;

}  // namespace

CSStreamDemux::CSStreamDemux() { parser_.setStatusCallback(DemuxReaderStatusRelay(this)); }

CSStreamDemux::CSStreamDemux(StatusListener* listener) : CSStreamDemux() { Demux::setListener(listener); }

CSStreamDemux::~CSStreamDemux() = default;

void CSStreamDemux::setInput(std::shared_ptr<kutil::container::SystemBuffer> input) {
    parser_.setInput(std::move(input));
}

void CSStreamDemux::setOutput(int32_t /*stream*/, std::shared_ptr<kutil::container::ESBufferQueue> video,
                              std::shared_ptr<kutil::container::ESBufferQueue> audio) {
    parser_.setOutputQueues(audio.get(), video.get());
    video_ = std::move(video);
    audio_ = std::move(audio);
}

void CSStreamDemux::setDecryptKey(const char* keyHex, const char* ivHex) {
    if (keyHex && *keyHex && ivHex && *ivHex) {
        parser_.setDecryptKey(keyHex, ivHex);
    } else {
        parser_.clearDecryptKey();
    }
}

bool CSStreamDemux::fillMediaInfo(int32_t /*stream*/, MediaInfo* info) {
    if (!info || firstReportPending_) return false;
    const kmedia::demux::CSAudioInfo audio = parser_.audioInfo();
    *info = MediaInfo();
    info->videoCodec = parser_.videoCodec();
    info->audioCodec = parser_.audioCodec();
    info->sampleRate = audio.sampleRate;
    info->channels = audio.channels;
    info->bitsPerSample = audio.bits;
    return true;
}

void CSStreamDemux::report(int32_t status, int32_t error) {
    if (listener_) listener_->onDemuxStatus(-1, status, error);
}

int CSStreamDemux::process() {
    int r = CSDemux::kProgress;
    {
        std::shared_ptr<void> hold = inputGuard_ ? inputGuard_() : nullptr;
        while (r == CSDemux::kProgress) r = parser_.parse();
    }
    switch (r) {
    case CSDemux::kDrained:
        report(kStatusEnded, 0);
        return kEnded;
    case CSDemux::kCodecChanged: {
        const int32_t audio = parser_.audioCodec();
        const int32_t video = parser_.videoCodec();
        // Only a stream kind that appears is news to the engine; a codec
        // that changes within a kind is marked in the queue itself.
        const bool newKind = (lastAudioCodec_ == -1 && audio != -1) || (lastVideoCodec_ == -1 && video != -1);
        const bool first = firstReportPending_;
        lastAudioCodec_ = audio;
        lastVideoCodec_ = video;
        if (first || newKind) {
            firstReportPending_ = false;
            MediaInfo info;
            fillMediaInfo(kProgram, &info);
            if (listener_) listener_->onDemuxMediaInfo(kProgram, first ? kProgramAdded : kProgramChanged, &info);
        }
        return kMediaReported;
    }
    case CSDemux::kNoKey:
        report(kStatusFailed, kErrorNoKey);
        return kNeedKey;
    case CSDemux::kDecryptFailed:
        report(kStatusFailed, kErrorDecrypt);
        return kFailed;
    case CSDemux::kFailed:
        report(kStatusFailed, kErrorDemux);
        return kFailed;
    default:
        return kIdle;
    }
}

}  // namespace kmedia::player
