#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "media/player/audio_capture_param.h"
#include "media/player/audio_record.h"
#include "platform/audio_in/audio_input.h"

namespace kmedia::player {

// Captures what the computer plays: a record stream on the monitor of the
// sound server's default sink, in exactly the sink's sample format. Each
// fragment the server sends is one packet, handed to the callback in blocks
// of at most kBlockBytes.
//
// Threads: open, start, stop and destruction on the owner's thread; the
// capture thread ("RecordLoopback") owns the connection while it runs and
// alone calls the callback; stop and destruction join it first.
class AudioRecordLoopback : public AudioRecord {
public:
    static constexpr int32_t kBlockBytes = 2048;
    static constexpr int32_t kCodecLoopback = 209;
    static constexpr int kPacketMs = 10;          // one fragment of the stream
    static constexpr int64_t kBufferDuration = 10000000;  // 100 ns units: 1 s
    static constexpr int kPacketWaitMs = 100;  // the longest wait for a packet
    static constexpr int kConnectTimeoutMs = 3000;

    explicit AudioRecordLoopback(Callback* callback);
    ~AudioRecordLoopback() override;

    int32_t open(int32_t sampleRate, int32_t channels, int32_t bitsPerSample) override;
    int32_t start() override;
    int32_t stop() override;
    int32_t sampleFormat() const override;

    // Fills `out` with the default sink's format (codec 209); 0 when its
    // samples are float, -1 otherwise (filled all the same) or, untouched,
    // when no server or sink answers.
    static int32_t queryMixFormat(AudioCaptureParam* out);
    // A server with a default sink answers.
    static bool isAvailable();

    int32_t activate();
    int32_t readPacket();
    // Hands `length` bytes to the callback in blocks of at most kBlockBytes.
    static void deliverBlocks(Callback* callback, const uint8_t* data, int64_t length);

    uint32_t frameBytes() const { return frameBytes_; }
    uint32_t bufferFrames() const { return bufferFrames_; }

private:
    void captureThread();
    int32_t finishCapture();

    std::unique_ptr<platform::AudioInput> input_;  // the capture thread's while it runs
    platform::AudioDevice sink_;                   // the default sink and its format
    bool opened_ = false;                          // the monitor stream is open (corked until start)
    uint32_t frameBytes_ = 0;
    uint32_t bufferFrames_ = 0;
    uint32_t lastFrames_ = 0;  // capture thread while it runs
    std::thread thread_;
    std::atomic<bool> running_{false};
    int64_t silenceBytes_ = 0;
    std::unique_ptr<uint8_t[]> silenceBuffer_;
};

}  // namespace kmedia::player
