#include "media/player/frame_player.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "media/codec/frame_convert.h"
#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"
#include "media/player/cs_frame_demux.h"
#include "media/player/ts_frame_demux.h"
#include "media/render/display/display_factory.h"
#include "util/log/log.h"
#include "util/threads/thread_name.h"

namespace kmedia::player {

namespace {

constexpr const char* kTag = "FramePlayer";
// A playback step that returns this fast counts as quick; after this many
// quick steps in a row the thread sleeps a little, so that it never spins.
constexpr int64_t kQuickStepUs = 10000;
constexpr int kQuickStepsBeforeRest = 10;
constexpr auto kRest = std::chrono::milliseconds(1);
// Parse steps in a row that neither read, consumed nor queued anything:
// the parser waits for something that will never come.
constexpr int32_t kStalledStepLimit = 2;
// Room in the elementary-stream pool beyond the clip's size.
constexpr int64_t kPoolSlackBytes = 65536;

using kutil::Log;
using kutil::container::ESBufferFrame;
using kutil::container::ESBufferQueue;

int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// |b - a| x 1000 / rate in 64 bits, at most `limit`; -1 when a stamp is
// missing.
int64_t stampDistanceMs(int64_t a, int64_t b, int32_t rate, int64_t limit) {
    if (a == AV_NOPTS_VALUE || b == AV_NOPTS_VALUE || rate <= 0) return -1;
    const uint64_t ticks = a > b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a);
    if (ticks > std::numeric_limits<uint64_t>::max() / 1000) return limit;
    const uint64_t ms = ticks * 1000 / uint64_t(rate);
    return ms > uint64_t(limit) ? limit : int64_t(ms);
}

}  // namespace

FramePlayer::FramePlayer() : FramePlayer(FramePlayerConfig()) {}

FramePlayer::FramePlayer(const FramePlayerConfig& config) : config_(config) {
    displayFunction_ = [this](Frame* frame) { return showOnDisplay(frame); };
}

FramePlayer::~FramePlayer() {
    stop(false);
    Lock lock(lock_);
    releaseAll();
    std::thread thread = std::move(thread_);
    lock.unlock();
    // Left behind only by a stop on the playback thread itself.
    if (thread.joinable()) thread.join();
}

std::unique_ptr<FrameDemux> FramePlayer::makeDemux(int32_t format) const {
    if (format == kFormatTransportStream) return std::make_unique<TSFrameDemux>();
    if (format == kFormatCloudStorage) return std::make_unique<CSFrameDemux>();
    return nullptr;
}

bool FramePlayer::decodeFile(const std::string& path, std::vector<Frame*>* frames, int32_t format) {
    if (frames) frames->clear();
    {
        Lock lock(lock_);
        if (!path_.empty() && path_ == path) {
            Log::print(Log::Debug, kTag, "play is the same skip [%s] [%s]", path_.c_str(), path.c_str());
            return false;
        }
    }
    // The clip replaces whatever was playing.
    stop(true);
    bool decoded = false;
    {
        Lock lock(lock_);
        decoder_.reset();
        const int32_t begun = beginClip(path, format, Log::Debug);
        if (begun != kClipOpen) {
            if (begun == kClipNotOpened) releaseAll();
            return false;
        }
        if (!setupBuffers()) {
            fail(kErrorOpen);
        } else {
            while (stage_ == kDemuxing) demuxStep();
            if (stage_ == kDecoding) afterDemux();
            while (stage_ == kDecoding) decodeStep();
        }
        releaseDemuxSide();
        releaseDecodeSide();
        decoded = stage_ == kReady;
        if (!decoded) frames_.reset();
        if (decoded && frames) *frames = framesInOrder();
    }
    deliverReports();
    return decoded;
}

std::vector<Frame*> FramePlayer::decodedFrames() {
    Lock lock(lock_);
    return framesInOrder();
}

std::vector<Frame*> FramePlayer::framesInOrder() const {
    std::vector<Frame*> out;
    if (stage_ != kReady || !frames_) return out;
    for (int32_t i = frames_->frontIndex(); i != -1; i = frames_->nextIndex(i)) out.push_back(frames_->slotAt(i));
    return out;
}

int32_t FramePlayer::beginClip(const std::string& path, int32_t format, int logLevel) {
    demux_ = makeDemux(format);
    if (!demux_) {
        Log::print(logLevel, kTag, "unsupport format [%s][%d]", path.c_str(), format);
        return kClipUnsupported;
    }
    format_ = format;
    codecParams_ = kmedia::codec::ParameterSets();
    decoderConfig_ = kmedia::codec::VideoFormat();
    codec_ = -1;
    lastError_ = 0;
    // Kept before the file is opened: a path that did not open is refused
    // the same way when it is asked for again.
    path_ = path;
    if (openFile(path)) return kClipOpen;
    Log::print(logLevel, kTag, "file not exist [%s]", path.c_str());
    return kClipNotOpened;
}

bool FramePlayer::openFile(const std::string& path) {
    if (file_) std::fclose(file_);
    file_ = std::fopen(path.c_str(), "rb");
    fileSize_ = 0;
    fileRead_ = 0;
    inputEnded_ = false;
    stalledSteps_ = 0;
    return file_ != nullptr;
}

bool FramePlayer::setupBuffers() {
    stage_ = kDemuxing;
    struct stat info {};
    if (!file_ || fstat(fileno(file_), &info) != 0) return false;
    fileSize_ = info.st_size;
    // Checked before anything is sized by the file.
    if (fileSize_ < 0 || fileSize_ > kMaxClipBytes) {
        Log::print(Log::Error, kTag, "clip of %lld bytes is larger than %lld", static_cast<long long>(fileSize_),
                   static_cast<long long>(kMaxClipBytes));
        return false;
    }
    // A cloud-storage data unit is parsed only once all of it is buffered,
    // and one unit may hold more than the usual buffer (a large key
    // picture, or many pictures): such clips are buffered whole.
    int64_t bufferBytes = kDataBufferBytes;
    if (format_ == kFormatCloudStorage && fileSize_ + 1 > bufferBytes) bufferBytes = fileSize_ + 1;
    auto buffer = std::make_shared<kutil::container::SystemBuffer>();
    if (!buffer->allocate(static_cast<int32_t>(bufferBytes))) return false;
    dataBuffer_ = std::move(buffer);
    // Every elementary frame of the clip stays in the pool until it is
    // decoded; they take fewer bytes than the container around them, but a
    // parser asks for room for a whole packet more than it writes.
    esPool_ = std::make_shared<kutil::RefCountMemPool>(static_cast<uint32_t>(fileSize_ + kPoolSlackBytes), false);
    esQueue_ = std::make_shared<ESBufferQueue>(0, esPool_, false);
    demux_->setBuffers(dataBuffer_, esQueue_);
    return true;
}

void FramePlayer::demuxStep() {
    bool progress = false;
    if (file_ && !inputEnded_) {
        const int32_t room = dataBuffer_->contiguousWritable();
        if (room > 0) {
            const size_t got = std::fread(dataBuffer_->writePointer(), 1, static_cast<size_t>(room), file_);
            if (got > 0) {
                dataBuffer_->commitWriteUnchecked(static_cast<int32_t>(got));
                fileRead_ += static_cast<int64_t>(got);
                progress = true;
            }
        }
        if (std::feof(file_) || std::ferror(file_) || fileRead_ >= fileSize_) {
            inputEnded_ = true;
            demux_->onInputEnd();
            progress = true;
        }
    }
    const int32_t readable = dataBuffer_->readableSize();
    const int queued = esQueue_->size();
    const int32_t r = demux_->parse();
    if (r == FrameDemux::kNeedData) {
        progress = progress || readable != dataBuffer_->readableSize() || queued != esQueue_->size();
        stalledSteps_ = progress ? 0 : stalledSteps_ + 1;
        if (stalledSteps_ < kStalledStepLimit) return;
        Log::print(Log::Error, kTag, "demux makes no progress with %d bytes buffered", dataBuffer_->readableSize());
    }
    if (r != FrameDemux::kFinished) {
        Log::print(Log::Error, kTag, "demux parse error");
        fail(kErrorParse);
        return;
    }
    codec_ = demux_->codecId();
    stage_ = kDecoding;
    Log::print(Log::Debug, kTag, "demux parse succeed frame_num:%d, normal_frame:%d", esQueue_->size(),
               esQueue_->countNormalFrames());
}

void FramePlayer::afterDemux() {
    releaseDemuxSide();
    const int pictures = esQueue_->countNormalFrames();
    if (pictures < 1) {
        Log::print(Log::Error, kTag, "after demux, no normal frame, error[%s]", path_.c_str());
        fail(kErrorNoPicture);
        return;
    }
    if (pictures > kMaxClipPictures) {
        Log::print(Log::Error, kTag, "clip of %d pictures is longer than %d", pictures, kMaxClipPictures);
        fail(kErrorOpen);
        return;
    }
    frames_ = std::make_shared<FrameQueue>(pictures + 2);
    codecParams_ = kmedia::codec::ParameterSets();
    drainSent_ = false;
}

void FramePlayer::decodeStep() {
    if (esQueue_->size() > 0) {
        feedFrame();
    } else if (!decoder_) {
        // Nothing is left that a decoder could ever be made from.
        Log::print(Log::Error, kTag, "no decoder for codec %d, error[%s]", codec_, path_.c_str());
        fail(kErrorNoPicture);
        return;
    } else if (!drainSent_) {
        drainSent_ = decoder_->sendDrain() == kmedia::codec::Decoder::kOk;
    }
    if (stage_ == kDecoding && decoder_) receiveFrame();
}

void FramePlayer::feedFrame() {
    ESBufferFrame head;
    if (esQueue_->frontHeader(&head) != 0) return;
    const auto* data = reinterpret_cast<const uint8_t*>(esQueue_->frontData());
    const int32_t size = esQueue_->frontSize();
    if (head.hasExtra32()) {
        codec_ = head.extra32();
        retireDecoder();
        if (stage_ != kDecoding) return;
    }
    const uint32_t type = head.frameType();
    bool made = false;
    if (type == kmedia::codec::kEsSideFrame) {
        if (data && size > 0) {
            kmedia::codec::collectParameterSet(codec_, data, size, &codecParams_, &decoderConfig_);
        }
        if (decoder_ && codecParams_.changed) {
            retireDecoder();
            if (stage_ != kDecoding) return;
        }
        if (!decoder_ && kmedia::codec::hasCompleteParameterSets(codec_, &codecParams_)) {
            makeDecoder();
            made = decoder_ != nullptr;
        }
        kmedia::codec::clearParameterSetFlags(codec_, &codecParams_);
    } else if (type == kmedia::codec::kEsMediaFrame && !decoder_ && codec_ == kCodecMjpeg && size > 0) {
        // JPEG pictures carry no parameter sets: the first one opens the decoder.
        makeDecoder();
    }
    if (!made && type != kmedia::codec::kEsMarkerFrame && decoder_) {
        if (type == kmedia::codec::kEsSideFrame) {
            // A frame-threaded decoder takes each packet for a picture:
            // the units before a picture go to it in the picture's packet.
            if (data && size > 0) sideUnits_.insert(sideUnits_.end(), data, data + size);
        } else {
            const uint8_t* payload = data;
            int32_t length = size;
            if (!sideUnits_.empty() && data && size > 0) {
                packet_.assign(sideUnits_.begin(), sideUnits_.end());
                packet_.insert(packet_.end(), data, data + size);
                payload = packet_.data();
                length = static_cast<int32_t>(packet_.size());
            }
            const kmedia::codec::DecoderInput input{payload, length, head.pts};
            const int r = decoder_->sendPacket(&input);
            // Refused for now: the frame stays at the head for the next step.
            if (r == -2 || r == kmedia::codec::Decoder::kTryAgain) return;
            sideUnits_.clear();
        }
    }
    esQueue_->dropFront();
}

void FramePlayer::makeDecoder() {
    decoderConfig_.codec = codec_;
    auto decoder = std::make_unique<kmedia::codec::DecoderFFMpeg>();
    // The whole clip is decoded ahead of showing it, so pictures held back
    // by frame threads cost nothing.
    decoder->setFrameThreads(true);
    int opened = -1;
    if (codec_ == kCodecH264 || codec_ == kCodecH265) {
        opened = decoder->openVideo(&decoderConfig_, &codecParams_, -1);
    } else if (codec_ == kCodecMjpeg) {
        opened = decoder->openVideo(&decoderConfig_, nullptr, -1);
    }
    if (opened != 0) return;
    decoder_ = std::move(decoder);
    drainSent_ = false;
    sideUnits_.clear();
}

void FramePlayer::retireDecoder() {
    if (!decoder_) return;
    // Frame threads and reordering hold pictures back, which a flush alone
    // would drop: they are drained first and kept ahead of the new part's.
    int drain = decoder_->sendDrain();
    while (stage_ == kDecoding && drain != kmedia::codec::Decoder::kError) {
        FrameQueue::Slot* slot = frames_->writeSlot();
        if (!slot || decoder_->receiveFrame(slot) != kmedia::codec::Decoder::kOk) break;
        keepFrame(slot);
        // Refused while a picture was waiting to be taken: asked again.
        if (drain != kmedia::codec::Decoder::kOk) drain = decoder_->sendDrain();
    }
    decoder_->flush();
    decoder_.reset();
}

void FramePlayer::keepFrame(FrameQueue::Slot* slot) {
    slot->clockRate = esQueue_->clockRate();
    if (scaleFrame(slot) != 0) {
        slot->release(true);
        Log::print(Log::Error, kTag, "scaling get error, stop");
        fail(kErrorDisplay);
        return;
    }
    frames_->push();
}

void FramePlayer::receiveFrame() {
    FrameQueue::Slot* slot = frames_->writeSlot();
    if (!slot) {
        // Every slot is taken: the clip gave more pictures than it counted.
        Log::print(Log::Debug, kTag, "decoder frame succeed frame_num:%d", frames_->size());
        stage_ = kReady;
        return;
    }
    const int r = decoder_->receiveFrame(slot);
    if (r == kmedia::codec::Decoder::kOk) {
        keepFrame(slot);
        return;
    }
    // After the drain an error means that nothing more will come out.
    const bool ended = r == kmedia::codec::Decoder::kEnd ||
                       (drainSent_ && esQueue_->size() == 0 && r != kmedia::codec::Decoder::kTryAgain);
    if (!ended) return;
    if (frames_->size() == 0) {
        Log::print(Log::Error, kTag, "decoder gave no frame, error[%s]", path_.c_str());
        fail(kErrorNoPicture);
        return;
    }
    stage_ = kReady;
    Log::print(Log::Debug, kTag, "decoder frame succeed frame_num:%d", frames_->size());
}

int32_t FramePlayer::scaleFrame(Frame* frame) const {
    AVFrame* picture = frame->avFrame();
    const int64_t width = picture->width;
    const int64_t height = picture->height;
    int64_t scaledWidth = width;
    int64_t scaledHeight = height;
    switch (config_.scaleMode) {
        case 1: {
            const double w = double(width) * config_.scaleFactor;
            const double h = double(height) * config_.scaleFactor;
            // Converting a side beyond any integer (or NaN) is undefined;
            // such a side would be refused below anyway.
            const double limit = double(kMaxScaledSide) + 1;
            if (!(std::fabs(w) < limit && std::fabs(h) < limit)) return -1;
            scaledWidth = static_cast<int64_t>(w);
            scaledHeight = static_cast<int64_t>(h);
            break;
        }
        case 2:
            scaledWidth = config_.targetWidth;
            scaledHeight = config_.targetHeight;
            break;
        case 3:
            if (width < 1 || height < 1 || config_.targetWidth < 1 || config_.targetHeight < 1) return -1;
            // Whole-number arithmetic, so that a side that fits exactly is
            // not cut by a rounded factor.
            if (int64_t(config_.targetWidth) * height <= int64_t(config_.targetHeight) * width) {
                scaledWidth = config_.targetWidth;
                scaledHeight = height * config_.targetWidth / width;
            } else {
                scaledHeight = config_.targetHeight;
                scaledWidth = width * config_.targetHeight / height;
            }
            break;
        default:
            return 0;
    }
    if (scaledWidth == width && scaledHeight == height) return 0;
    if (scaledWidth < 1 || scaledHeight < 1 || scaledWidth > kMaxScaledSide || scaledHeight > kMaxScaledSide) {
        return -1;
    }
    return kmedia::codec::scaleAVFrame(static_cast<int32_t>(scaledWidth), static_cast<int32_t>(scaledHeight),
                                       picture) == 0
               ? 0
               : -1;
}

void FramePlayer::fail(int32_t error) {
    stage_ = kIdle;
    status_ = kStatusStopped;
    lastError_ = error;
    report(kStatusStopped, error);
}

void FramePlayer::releaseDemuxSide() {
    dataBuffer_.reset();
    demux_.reset();
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void FramePlayer::releaseDecodeSide() {
    decoder_.reset();
    esQueue_.reset();
    esPool_.reset();
}

void FramePlayer::releaseAll() {
    releaseDemuxSide();
    releaseDecodeSide();
    frames_.reset();
    if (display_) display_->uninit();
    display_.reset();
}

void FramePlayer::play(const std::string& path, int32_t format) {
    std::string previous;
    {
        Lock lock(lock_);
        if (!path_.empty() && path_ == path) {
            lastError_ = kErrorSameClip;
            status_ = kStatusStopped;
            report(kStatusStopped, kErrorSameClip);
            Log::print(Log::Debug, kTag, "play is the same skip [%s] [%s]", path_.c_str(), path.c_str());
            lock.unlock();
            deliverReports();
            return;
        }
        previous = path_;
    }
    Log::print(Log::Debug, kTag, "play [%s], previous [%s]", path.c_str(), previous.c_str());
    stop(true);
    {
        Lock lock(lock_);
        // A file that does not open is reported by the thread's first step.
        if (beginClip(path, format, Log::Error) == kClipUnsupported) return;
        stage_ = kStarting;
        status_ = kStatusLoading;
        report(kStatusLoading, 0);
        running_ = true;
        ++commands_;
        wake_.notify_all();
        if (thread_.joinable()) {
            // Only when play comes from the playback thread itself (its
            // status callback), or from a second play meanwhile.
            if (thread_.get_id() == std::this_thread::get_id()) generation_ = threadGeneration_;
            Log::print(Log::Debug, kTag, "current thread is started, skip this start_thread operation");
        } else {
            threadGeneration_ = ++generation_;
            thread_ = std::thread(&FramePlayer::threadMain, this, threadGeneration_);
        }
    }
    deliverReports();
}

void FramePlayer::pause() { switchPlayback(kStatusPaused); }

void FramePlayer::resume() { switchPlayback(kStatusPlaying); }

void FramePlayer::switchPlayback(int32_t status) {
    {
        Lock lock(lock_);
        if (status_ == kStatusStopped || status_ == status) return;
        status_ = status;
        report(status, 0);
        ++commands_;
        wake_.notify_all();
    }
    deliverReports();
}

void FramePlayer::stop(bool reportStop) {
    const int64_t start = nowUs();
    std::thread thread;
    {
        Lock lock(lock_);
        if (status_ != kStatusStopped || running_) {
            releaseAll();
            stage_ = kIdle;
            current_ = -1;
            status_ = kStatusStopped;
            if (reportStop) report(kStatusStopped, lastError_);
            running_ = false;
            ++generation_;
            Log::print(Log::Debug, kTag, "FramePlayer(0x%p): stop thread", static_cast<void*>(this));
            ++commands_;
            wake_.notify_all();
        }
        // The playback thread cannot join itself: a stop from its own
        // callback leaves the join to the next play or the destructor.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread = std::move(thread_);
    }
    deliverReports();
    if (thread.joinable()) {
        thread.join();
        Log::print(Log::Debug, kTag, "FramePlayer(0x%p): join success", static_cast<void*>(this));
    }
    Log::print(Log::Debug, kTag, "stop take time %lld us", static_cast<long long>(nowUs() - start));
}

void FramePlayer::threadMain(uint64_t generation) {
    kutil::threads::setThreadName("frame player");
    Log::print(Log::Info, kTag, "FramePlayer(0x%p): the thread start running", static_cast<void*>(this));
    int quickSteps = 0;
    Lock lock(lock_);
    while (keepRunning(generation)) {
        const int64_t start = nowUs();
        playbackStep(lock);
        lock.unlock();
        deliverReports();
        if (nowUs() - start < kQuickStepUs) {
            if (++quickSteps >= kQuickStepsBeforeRest) {
                quickSteps = 0;
                std::this_thread::sleep_for(kRest);
            }
        } else {
            quickSteps = 0;
        }
        lock.lock();
    }
    lock.unlock();
    Log::print(Log::Debug, kTag, "FramePlayer(0x%p): the thread has stopped", static_cast<void*>(this));
}

void FramePlayer::waitForCommand(Lock& lock, int64_t timeoutMs) {
    const uint64_t seen = commands_;
    const uint64_t generation = generation_;
    auto woken = [&] { return commands_ != seen || !keepRunning(generation); };
    if (timeoutMs < 0) {
        wake_.wait(lock, woken);
    } else {
        wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken);
    }
}

void FramePlayer::playbackStep(Lock& lock) {
    switch (stage_) {
        case kStarting:
            // A clip whose buffers cannot be set up never loads: it reports
            // only its failure.
            if (!file_ || !setupBuffers()) {
                fail(kErrorOpen);
                break;
            }
            report(kStatusLoading, 0);
            break;
        case kDemuxing:
            demuxStep();
            if (stage_ == kDecoding) afterDemux();
            break;
        case kDecoding:
            decodeStep();
            if (stage_ == kReady) {
                status_ = kStatusPlaying;
                report(kStatusPlaying, 0);
                releaseDecodeSide();
            }
            break;
        case kReady:
            if (status_ == kStatusPlaying) {
                showNextFrame(lock);
            } else {
                waitForCommand(lock, -1);
            }
            break;
        default:
            // Idle after a failure: nothing to do until a command comes.
            waitForCommand(lock, -1);
            break;
    }
}

void FramePlayer::showNextFrame(Lock& lock) {
    int32_t index = frames_ ? frames_->nextIndex(current_) : -1;
    // After the last picture the clip starts again.
    if (index == -1 && frames_) index = frames_->frontIndex();
    Frame* frame = frames_ ? frames_->slotAt(index) : nullptr;
    if (!frame) {
        fail(kErrorNoPicture);
        return;
    }
    if (displayFunction_ && !displayFunction_(frame)) {
        Log::print(Log::Error, kTag, "display get error, to stop");
        fail(kErrorDisplay);
        return;
    }
    current_ = index;
    const int32_t next = frames_->nextIndex(index);
    if (next != -1) {
        if (config_.frameInterval > 0) {
            interval_ = config_.frameInterval;
        } else if (frame->clockRate <= 0) {
            interval_ = 0;
        } else {
            const int64_t ms = stampDistanceMs(frame->avFrame()->pts, frames_->slotAt(next)->avFrame()->pts,
                                               frame->clockRate, kMaxIntervalMs);
            if (ms >= 0) interval_ = ms;
        }
    }
    if (interval_ > 0) waitForCommand(lock, interval_ < kMaxIntervalMs ? interval_ : kMaxIntervalMs);
}

bool FramePlayer::showOnDisplay(Frame* frame) {
    if (!display_) {
        display_ = makeDisplay();
        if (!display_) return false;
        display_->setInputQueue(frames_);
    }
    return display_->render(frame) == 0;
}

std::shared_ptr<kmedia::render::Display> FramePlayer::makeDisplay() const {
    using kmedia::render::Display;
    for (int32_t type : {Display::TypeXVideo, Display::TypeSharedMemory, Display::TypePlainX11}) {
        std::shared_ptr<Display> display = kmedia::render::makeDisplay(type);
        if (!display) continue;
        if (display->init(window_) == 0) return display;
        display->uninit();
    }
    return nullptr;
}

bool FramePlayer::setDisplayMode(int32_t mode, float value) {
    Lock lock(lock_);
    if (!display_) {
        display_ = makeDisplay();
        if (!display_) return false;
        display_->setInputQueue(frames_);
    }
    return display_->setScaleMode(mode, value) == 0;
}

void FramePlayer::setStatusCallback(StatusCallback callback) {
    Lock lock(lock_);
    statusCallback_ = std::move(callback);
}

void FramePlayer::setDisplayFunction(DisplayFunction function) {
    Lock lock(lock_);
    displayFunction_ = std::move(function);
}

FramePlayer::DisplayFunction FramePlayer::displayFunction() const {
    Lock lock(lock_);
    return displayFunction_;
}

void FramePlayer::setWindow(kmedia::render::NativeWindow window) {
    Lock lock(lock_);
    window_ = window;
}

int32_t FramePlayer::status() const {
    Lock lock(lock_);
    return status_;
}

int32_t FramePlayer::lastError() const {
    Lock lock(lock_);
    return lastError_;
}

int64_t FramePlayer::interval() const {
    Lock lock(lock_);
    return interval_;
}

void FramePlayer::report(int32_t status, int32_t error) { reports_.emplace_back(status, error); }

void FramePlayer::deliverReports() {
    Lock lock(lock_);
    // One deliverer at a time keeps the reports in order; a report made
    // meanwhile (also from inside the callback) is delivered by it.
    if (delivering_) return;
    delivering_ = true;
    while (!reports_.empty()) {
        const auto [status, error] = reports_.front();
        reports_.pop_front();
        StatusCallback callback = statusCallback_;
        lock.unlock();
        if (callback) callback(status, error);
        lock.lock();
    }
    delivering_ = false;
}

}  // namespace kmedia::player
