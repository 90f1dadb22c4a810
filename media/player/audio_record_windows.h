#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "media/player/audio_record.h"
#include "platform/audio_in/audio_input.h"

namespace kmedia::player {

// Captures the default microphone: a record stream on the sound server's
// default source (never a sink's monitor), delivered in blocks of
// `alignedChunkBytes` through the callback.
//
// Threads: open, start, stop and destruction on the owner's thread; the
// capture thread ("Audio record") owns the connection while it runs and
// alone calls the callback. stop and destruction join it before they take
// the connection back, so no block is delivered twice.
class AudioRecordWindows : public AudioRecord {
public:
    // The capture format, in the terms the rest of the system uses.
    struct WaveFormat {
        uint16_t formatTag = 1;  // integer PCM
        uint16_t channels = 1;
        uint32_t samplesPerSec = 16000;
        uint32_t avgBytesPerSec = 0;
        uint16_t blockAlign = 0;
        uint16_t bitsPerSample = 16;
        uint16_t cbSize = 0;
    };

    static constexpr int kBlocks = 8;            // blocks the capture buffer holds
    static constexpr uint32_t kChunkBytesPerChannel = 2048;
    static constexpr int kWaitMs = 100;          // one wait for a block
    static constexpr int kMaxIdleWaits = 30;     // the wait after these raises kErrorNoData
    static constexpr int kConnectTimeoutMs = 3000;

    explicit AudioRecordWindows(Callback* callback);
    ~AudioRecordWindows() override;

    int32_t open(int32_t sampleRate, int32_t channels, int32_t bitsPerSample) override;
    int32_t start() override;
    int32_t stop() override;

    // Whether a microphone is present: a server answers and its default
    // source is not a monitor. Nothing is recorded.
    static bool probeDevice();

    int32_t openDevice();
    bool isDeviceAlive() const;
    int32_t createCaptureBuffer(const WaveFormat* format);
    int32_t readCaptured();

    const WaveFormat& format() const { return format_; }
    uint32_t chunkBytes() const { return chunkBytes_; }
    uint32_t alignedChunkBytes() const { return alignedChunkBytes_; }
    uint32_t bufferBytes() const { return bufferBytes_; }

private:
    void captureThread();
    void recomputeSizes();
    int32_t finishCapture();

    std::thread thread_;
    std::unique_ptr<platform::AudioInput> input_;  // the connection; the capture thread's while it runs
    WaveFormat format_;
    uint32_t chunkBytes_ = 0;
    uint32_t bufferBytes_ = 0;
    uint32_t alignedChunkBytes_ = 0;
    std::string deviceName_;  // the default source found by openDevice
    bool hasBuffer_ = false;  // a record stream is open (owner's thread)
    std::atomic<bool> running_{false};
    int32_t idleWaits_ = 0;  // capture thread only
};

}  // namespace kmedia::player
