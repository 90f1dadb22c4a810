#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "media/player/audio_capture_param.h"
#include "media/player/audio_record.h"
#include "media/player/data_source.h"

namespace kmedia::player {

// The source of raw PCM captured on this computer (the microphone for talk
// and clip recording, or the system's output): every block a recorder
// delivers becomes one wall-clock-stamped frame in the queue the engine
// hands over, the input of its encoding path. A recorder error restarts the
// recorder once; the next one ends the source.
//
// Threads: onData and onError run on the recorder's capture thread (onData
// is the queue's only producer; onError only posts); everything else on the
// engine's driving thread.
class DataSourceAudio : public DataSource, public AudioRecord::Callback {
public:
    enum RecorderKind : int32_t { kMicrophone = 0, kLoopback = 1 };
    static constexpr int32_t kErrorStart = -600801;    // the recorder could not start
    static constexpr int32_t kErrorCapture = -600818;  // capture failed for good
    static constexpr int32_t kMaxRestarts = 1;

    DataSourceAudio(const AudioCaptureParam& param, int32_t recorderKind);
    ~DataSourceAudio() override;

    void createRecorder();
    void setRecorder(std::shared_ptr<AudioRecord> recorder);

    void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) override;
    void setProgramQueues(int32_t, std::shared_ptr<kutil::container::ESBufferQueue>,
                          std::shared_ptr<kutil::container::ESBufferQueue>) override {}
    void setFrameQueues(std::shared_ptr<kmedia::FrameQueue> first,
                        std::shared_ptr<kmedia::FrameQueue> second) override;
    void setStatusListener(StatusListener* listener) override;
    int32_t play(const PlayParams* params) override;
    int32_t stop() override;
    void process() override;
    bool isIdle() override;
    bool queryMediaInfo(int32_t programId, MediaInfo* out) override;

    // AudioRecord::Callback.
    void onData(const uint8_t* data, int32_t length, int64_t time, int32_t timeScale) override;
    void onError(int32_t code) override;

    const AudioCaptureParam& captureParam() const { return captureParam_; }
    int32_t recorderKind() const { return recorderKind_; }
    int32_t restarts() const { return restarts_; }
    const std::shared_ptr<AudioRecord>& recorder() const { return recorder_; }

private:
    void handleRecorderError(int32_t code);
    void useRecorder(std::shared_ptr<AudioRecord> recorder);

    const AudioCaptureParam captureParam_;
    const int32_t recorderKind_;
    std::shared_ptr<AudioRecord> recorder_;
    // Set by the engine, read by the capture thread for every block.
    std::mutex queueLock_;
    std::shared_ptr<kmedia::FrameQueue> frameQueue_;
    int32_t restarts_ = 0;
    // The recorder's sample format, read on the capture thread without
    // touching the recorder that the engine's thread may be replacing.
    std::atomic<int32_t> sampleFormat_{kmedia::format::kS16};
    // An error report that found the mailbox full; handled by process().
    static constexpr int32_t kNoPendingError = 1;
    std::atomic<int32_t> pendingError_{kNoPendingError};
};

}  // namespace kmedia::player
