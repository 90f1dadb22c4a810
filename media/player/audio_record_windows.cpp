#include "media/player/audio_record_windows.h"

#include "util/log/log.h"
#include "util/threads/thread_name.h"

namespace kmedia::player {

namespace {
constexpr const char* kTag = "Audio record";
// Codes of "open device error, [%d]".
constexpr int kNoServer = -1;
constexpr int kNoMicrophone = -2;
}  // namespace

AudioRecordWindows::AudioRecordWindows(Callback* callback) : AudioRecord(callback) {}

AudioRecordWindows::~AudioRecordWindows() {
    if (running_.exchange(false) && hasBuffer_) finishCapture();
    // A thread that ended by itself after an error is still to be joined.
    if (thread_.joinable()) thread_.join();
}

int32_t AudioRecordWindows::open(int32_t sampleRate, int32_t channels, int32_t bitsPerSample) {
    if (openDevice() != 0) return -1;
    if (sampleRate > 0) format_.samplesPerSec = static_cast<uint32_t>(sampleRate);
    if (channels > 0) format_.channels = static_cast<uint16_t>(channels);
    if (bitsPerSample > 0) format_.bitsPerSample = static_cast<uint16_t>(bitsPerSample);
    recomputeSizes();
    return 0;
}

void AudioRecordWindows::recomputeSizes() {
    format_.blockAlign = static_cast<uint16_t>(format_.channels * format_.bitsPerSample / 8);
    format_.avgBytesPerSec = format_.channels * format_.bitsPerSample * format_.samplesPerSec / 8;
    format_.cbSize = 0;
    chunkBytes_ = format_.channels * kChunkBytesPerChannel;
}

int32_t AudioRecordWindows::openDevice() {
    // The connection belongs to the capture thread while it runs.
    if (thread_.joinable()) return -1;
    bufferBytes_ = 0;
    alignedChunkBytes_ = 0;
    hasBuffer_ = false;
    input_ = platform::AudioInput::connect(kTag, kConnectTimeoutMs);
    platform::AudioDevice source;
    int failure = 0;
    if (!input_) {
        failure = kNoServer;
    } else if (!input_->defaultSource(&source) || source.monitor) {
        // A sink's monitor hears the computer, not the room.
        failure = kNoMicrophone;
    }
    if (failure != 0) {
        input_.reset();
        kutil::Log::print(kutil::Log::Debug, kTag, "open device error, [%d]", failure);
        return -1;
    }
    deviceName_ = source.name;
    recomputeSizes();
    return 0;
}

bool AudioRecordWindows::isDeviceAlive() const { return input_ && input_->alive(); }

bool AudioRecordWindows::probeDevice() {
    AudioRecordWindows probe(nullptr);
    return probe.openDevice() == 0;
}

int32_t AudioRecordWindows::start() {
    if (running_.exchange(true)) return -1;
    if (thread_.joinable()) thread_.join();
    if (createCaptureBuffer(&format_) != 0) {
        if (callback) callback->onError(kErrorDevice);
        return -1;
    }
    idleWaits_ = 0;
    thread_ = std::thread(&AudioRecordWindows::captureThread, this);
    return 0;
}

int32_t AudioRecordWindows::createCaptureBuffer(const WaveFormat* format) {
    if (!format) return -1;
    hasBuffer_ = false;
    if (input_) input_->closeRecord();
    if (format->blockAlign == 0) return -1;
    alignedChunkBytes_ = chunkBytes_ - chunkBytes_ % format->blockAlign;
    bufferBytes_ = kBlocks * alignedChunkBytes_;
    if (!input_ || alignedChunkBytes_ == 0) return -1;
    platform::CaptureSpec spec;
    spec.type = platform::CaptureSpec::integerType(format->bitsPerSample);
    spec.sampleRate = static_cast<int>(format->samplesPerSec);
    spec.channels = format->channels;
    spec.bitsPerSample = format->bitsPerSample;
    std::string error;
    if (!input_->openRecord(deviceName_, spec, alignedChunkBytes_, bufferBytes_, false, &error)) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] record stream refused: %s", static_cast<void*>(this),
                          error.c_str());
        return -1;
    }
    hasBuffer_ = true;
    return 0;
}

void AudioRecordWindows::captureThread() {
    kutil::threads::setThreadName(kTag);
    while (running_.load()) {
        if (!isDeviceAlive()) {
            if (callback) {
                callback->onError(kErrorDevice);
                return;
            }
        }
        switch (input_->wait(alignedChunkBytes_, kWaitMs)) {
        case platform::AudioInput::Wait::Ready:
            if (readCaptured() != 0 && callback) {
                kutil::Log::print(kutil::Log::Debug, kTag, "Error handling DirectSound notifications.");
                callback->onError(kErrorDevice);
            }
            idleWaits_ = 0;
            break;
        case platform::AudioInput::Wait::Timeout:
            if (++idleWaits_ > kMaxIdleWaits && callback) {
                callback->onError(kErrorNoData);
                return;
            }
            break;
        case platform::AudioInput::Wait::Failed:
        case platform::AudioInput::Wait::Woken:
            break;
        }
    }
}

int32_t AudioRecordWindows::readCaptured() {
    if (!input_ || !hasBuffer_ || alignedChunkBytes_ == 0) return -1;
    const int64_t ready = input_->readableBytes();
    if (ready < 0) return -1;
    const int64_t blocks = ready / alignedChunkBytes_;
    for (int64_t i = 0; i < blocks; ++i) {
        const uint8_t* block = input_->readBlock(alignedChunkBytes_);
        if (!block) return -1;
        if (callback) callback->onData(block, static_cast<int32_t>(alignedChunkBytes_), -1, -1);
    }
    return 0;
}

int32_t AudioRecordWindows::stop() {
    if (!running_.exchange(false)) return -1;
    if (!hasBuffer_) return 0;
    return finishCapture();
}

// Ends the capture thread, then delivers the whole blocks that arrived
// before the stream closes; a partial block is lost.
int32_t AudioRecordWindows::finishCapture() {
    if (input_) input_->wakeup();
    if (thread_.joinable()) thread_.join();
    hasBuffer_ = false;
    if (!input_ || !input_->alive()) return 0;
    input_->pump();
    hasBuffer_ = true;
    const int32_t result = readCaptured();
    hasBuffer_ = false;
    input_->closeRecord();
    return result;
}

}  // namespace kmedia::player
