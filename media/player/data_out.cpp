#include "media/player/data_out.h"

#include "media/player/avi_stream_mux.h"
#include "media/player/es_stream_mux.h"
#include "media/player/mp4_stream_mux.h"
#include "media/player/rtp_stream_mux.h"
#include "media/player/ts_stream_mux.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {
constexpr const char* kTag = "DataOut";

// The file name of a URI: after its last "/" (or the whole text).
std::string fileNameOf(const std::string& uri) {
    const size_t slash = uri.find_last_of('/');
    return slash == std::string::npos ? uri : uri.substr(slash + 1);
}

bool endsWith(const std::string& text, const char* suffix) {
    const std::string s(suffix);
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}
}  // namespace

DataOut::DataOut(const std::string& uri, int32_t format)
    : format_(format), uri_(uri), messages_(kMessageCapacity, true) {
    if (format_ == kFormatNone) format_ = formatFromUri(uri_);
    createMux();
}

DataOut::~DataOut() = default;

int32_t DataOut::formatFromUri(const std::string& uri) {
    // Only the file name's extension counts: a dotted folder such as
    // "x.ts.d" must not decide the format of "clip.mp4" inside it.
    static constexpr struct {
        const char* extension;
        int32_t format;
    } kExtensions[] = {{".mpg", kFormatTS}, {".ts", kFormatTS},  {".mp4", kFormatMP4}, {".alaw", kFormatALaw},
                       {".avi", kFormatAVI}, {".a", kFormatES},  {".v", kFormatES}};
    if (uri.empty()) return kFormatNone;
    const std::string name = fileNameOf(uri);
    for (const auto& e : kExtensions) {
        if (endsWith(name, e.extension)) return e.format;
    }
    return kFormatNone;
}

void DataOut::createMux() {
    if (mux_ || !muxEnabled_) return;
    switch (format_) {
    case kFormatTS:
        mux_ = std::make_unique<TSStreamMux>(this);
        break;
    case kFormatMP4:
        mux_ = std::make_unique<MP4StreamMux>(this);
        break;
    case kFormatRTP:
        mux_ = std::make_unique<RTPStreamMux>(this);
        break;
    case kFormatALaw: {
        mux_ = std::make_unique<ESStreamMux>(this);
        MediaInfo info;
        info.audioCodec = codec::kG711A;
        mux_->applyMediaInfo(info);
        break;
    }
    case kFormatJPEG: {
        mux_ = std::make_unique<ESStreamMux>(this);
        MediaInfo info;
        info.videoCodec = codec::kMJPEG;
        mux_->applyMediaInfo(info);
        break;
    }
    case kFormatES:
        mux_ = std::make_unique<ESStreamMux>(this);
        break;
    case kFormatAVI:
        mux_ = std::make_unique<AVIStreamMux>(this);
        break;
    case kFormatRawFrames:
        break;
    default:
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] not support format:%d", static_cast<void*>(this), format_);
        break;
    }
}

void DataOut::onMuxProgress(int64_t durationMs, int64_t startMs) {
    (void)startMs;
    reportProgress(durationMs);
}

void DataOut::onMuxFinished(int32_t code) {
    muxFinished_ = true;
    muxStatus_ = code;
    // A failure is reported as soon as the multiplexer step is over. This
    // runs inside that step, under the lock on the output buffer, and the
    // engine may stop the output while it hears of the failure: the stop
    // waits for the buffer's reader, which needs that lock. So the report
    // is only noted here and made by process() once the lock is released.
    // A recording that ended before anything worth keeping is reported by
    // process(), once stop() has removed its file, so that the engine never
    // hears of an end before it is done.
    if (code < 0 && code != Mux::kErrorNothing && !failureReported_) {
        failureReported_ = true;
        failurePending_ = true;
    }
}

void DataOut::setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    wakeEvent_ = std::move(event);
    messages_.setNotEmptySemaphore(wakeEvent_);
    if (outputBuffer_) {
        auto lock = lockOutput();
        outputBuffer_->onRead = wakeEvent_;
    }
}

void DataOut::setOutputBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer) {
    outputBuffer_ = std::move(buffer);
    if (mux_) mux_->setOutput(outputBuffer_.get());
    if (outputBuffer_) {
        auto lock = lockOutput();
        outputBuffer_->onRead = wakeEvent_;
    }
}

void DataOut::setInputQueues(int32_t stream, std::shared_ptr<kutil::container::ESBufferQueue> video,
                             std::shared_ptr<kutil::container::ESBufferQueue> audio) {
    (void)stream;
    videoQueue_ = std::move(video);
    audioQueue_ = std::move(audio);
    if (mux_) mux_->setInputQueues(videoQueue_.get(), audioQueue_.get());
}

void DataOut::drain() {
    if (mux_) mux_->endInput();
    draining_ = true;
}

bool DataOut::post(std::shared_ptr<kutil::container::CallbackMessage> message) {
    return messages_.push(std::move(message));
}

bool DataOut::outputHoldsBytes() {
    if (!outputBuffer_) return false;
    auto lock = lockOutput();
    return outputBuffer_->readableSize() > 0;
}

void DataOut::process() {
    messages_.popAll([this](std::shared_ptr<kutil::container::CallbackMessage> message) {
        if (!message) return;
        if (!message->callback) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] Unknown call msg, id:%d", static_cast<void*>(this),
                              message->id);
            return;
        }
        message->invoke();
    });
    if (ended_) return;
    if (mux_ && !muxFinished_) {
        auto lock = lockOutput();
        mux_->process();
    }
    if (failurePending_) {
        failurePending_ = false;
        reportFinished(muxStatus_);
    }
    if (!draining_ || (mux_ && !muxFinished_)) return;
    if (outputHoldsBytes() || stopIssued_) return;
    const int32_t r = stop(true);
    if (r == -1) {
        stopIssued_ = true;
        return;
    }
    // The end is reported once; a failure already reported is not repeated.
    ended_ = true;
    if (!failureReported_) reportFinished(mux_ && muxStatus_ < 0 ? muxStatus_ : 1);
}

bool DataOut::isIdle() {
    if (messages_.size() > 0) return false;
    if (outputBuffer_) {
        bool room = false;
        {
            auto lock = lockOutput();
            room = outputBuffer_->writableSize() > 0;
        }
        const bool frames = (videoQueue_ && videoQueue_->size() > 0) || (audioQueue_ && audioQueue_->size() > 0);
        if (room && frames) return false;
    }
    return !draining_;
}

void DataOut::setMuxEnabled(bool enabled) {
    muxEnabled_ = enabled;
    if (!enabled) mux_.reset();
}

void DataOut::setMuxStartTime(int64_t ms) {
    if (mux_) mux_->setFirstTimeMs(ms);
}

void DataOut::resetProgressMark() {
    if (mux_) mux_->resetProgressMark();
}

}  // namespace kmedia::player
