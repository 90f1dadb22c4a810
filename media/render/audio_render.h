#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/common/frame_queue.h"
#include "media/render/av_sync.h"
#include "media/render/display/display_records.h"
#include "media/render/render_callbacks.h"
#include "platform/audio_out/audio_output.h"
#include "platform/audio_out/speed_changer.h"
#include "util/container/callback_message.h"
#include "util/container/link_queue.h"
#include "util/threads/semaphore.h"

namespace kmedia::render {

// Byte arithmetic of one PCM format: durations and PTS offsets count every
// channel, so stereo stretches are not taken for twice their length.
struct PcmTiming {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;

    int64_t bytesPerSecond() const { return static_cast<int64_t>(sampleRate) * channels * bitsPerSample / 8; }
    int64_t millisOf(int64_t bytes) const;
    int64_t ptsOffsetOf(int64_t bytes, int32_t clockRate) const;
};

// Plays the audio of one program. A ring of up to 29 written stretches
// (segments) of the device stream, each 100 ms of mono samples long, is
// kept so that the PTS under the listener's ear can be told; the output's
// own thread ("DirectSoundOut") retires played segments, finishes a pending
// flush, writes the frames AudioRender has marked as due (through sonic when
// the speed is not 1.0) or silence when none is ready, reports every write
// through AudioRenderCB and tells the AVSync which PTS is playing. The device
// write blocks while the stream holds four segments, which paces the thread.
//
// The device is a PulseAudio stream, or the clock-paced null device when no
// server answers, so a program without sound still keeps time.
//
// Threads: the output's thread runs run() and what it calls; the audio
// render thread calls the rest. bufferedDuration, isFlushing and playingPTS
// may be called from any thread. The ring mutex (queueLock()) also guards
// the consumer side of the input queue, which the audio render thread walks
// to mark frames while this thread pops them.
class DirectSoundOut {
public:
    struct Segment {
        uint64_t start = 0;  // byte offset in the stream since the last start
        int32_t length = 0;
        int32_t silence = 0;
        int64_t pts = -1;
        int32_t clockRate = 0;
    };
    static constexpr int kRingSlots = 30;

    DirectSoundOut();
    ~DirectSoundOut();
    DirectSoundOut(const DirectSoundOut&) = delete;
    DirectSoundOut& operator=(const DirectSoundOut&) = delete;

    int init(NativeWindow window, int64_t handle);
    void setInputQueue(std::shared_ptr<FrameQueue> queue);
    void setRenderCB(const AudioRenderCB* cb) { renderCB_ = cb; }
    void setAVSync(std::shared_ptr<AVSync> avSync) { avSync_ = std::move(avSync); }
    // Notified by the output's thread once a pass leaves the output with
    // nothing but silence to play (see holdsSound). Set before start().
    void setDrainedEvent(std::shared_ptr<kutil::threads::Semaphore> event) { drainedEvent_ = std::move(event); }
    int setFormat(int sampleRate, int channels, int bitsPerSample);
    void start();
    int stop();
    bool stopWhenDrained();
    // True while frames handed over or sound written are still to be
    // heard; false once only silence is left, or when not running.
    bool holdsSound() const;
    void flush();
    void pause() { paused_ = true; }
    void resume() { paused_ = false; }
    void setSpeed(float speed);
    int setVolume(double volume);
    void setAudioShortage(bool on) { audioShortage_ = on; }
    bool isFlushing() const { return flushPending_; }
    int bufferedDuration() const;
    int64_t playingPTS();
    // Bytes written to the stream since it last started, sound and silence.
    uint64_t writtenBytes() const { return writeCursor_; }

    std::mutex& queueLock() { return ringLock_; }
    bool isRunning() const { return running_; }
    bool isPaused() const { return paused_; }
    float speed() const { return speed_; }
    double volume() const { return volume_; }
    int segmentBytes() const { return segmentBytes_; }
    // "pulse", "null", or "" before the first format.
    const char* deviceKind() const { return deviceKind_.load(); }
    PcmTiming format() const { return timing(); }

    // The PTS at byte `played` of the stream inside `segment`, as playingPTS
    // gives it.
    static int64_t ptsAt(const Segment& segment, uint64_t played, const PcmTiming& timing);

private:
    bool openDevice();
    void run();
    void onNotify();
    bool writeFrame(Segment& slot, Frame* frame, std::vector<uint8_t>* out);
    bool writeSilence(Segment& slot, std::vector<uint8_t>* out);
    bool ringFull() const { return (writeIndex_ + 1) % kRingSlots == readIndex_; }
    void advanceWrite();
    int liveSegments() const { return (writeIndex_ - readIndex_ + kRingSlots) % kRingSlots; }
    uint64_t playedNow() const;
    int64_t playingPTSLocked(uint64_t played) const;
    bool holdsSoundLocked() const;

    PcmTiming timing() const;
    void setTiming(const PcmTiming& t);

    // The format, packed so readers on other threads see it whole.
    std::atomic<uint64_t> timing_{0};
    std::unique_ptr<platform::AudioOutput> device_;
    std::atomic<const char*> deviceKind_{""};
    std::atomic<bool> haveBuffer_{false};
    std::atomic<uint64_t> writeCursor_{0};   // bytes written to the stream since start
    std::atomic<uint64_t> playedBytes_{0};   // the stream's position at playedAtUs_
    std::atomic<int64_t> playedAtUs_{0};
    int32_t segmentBytes_ = 0;

    std::thread thread_;
    NativeWindow window_ = 0;
    int64_t handle_ = 0;

    mutable std::mutex ringLock_;
    Segment ring_[kRingSlots];
    int readIndex_ = 0;
    int writeIndex_ = 0;

    std::shared_ptr<FrameQueue> inputQueue_;
    const AudioRenderCB* renderCB_ = nullptr;
    std::shared_ptr<AVSync> avSync_;
    std::shared_ptr<kutil::threads::Semaphore> drainedEvent_;
    // Whether the last pass left sound to play; the output's thread alone
    // uses it, to signal drainedEvent_ once when the sound has run out.
    bool heldSound_ = true;

    int64_t startTimeMs_ = -1;
    int32_t freeBytes_ = 0;
    int64_t playedMicros_ = 0;
    int64_t lastFrameMs_ = 0;
    std::atomic<float> speed_{1.0f};
    std::atomic<double> volume_{1.0};
    std::atomic<double> appliedVolume_{1.0};
    std::unique_ptr<platform::SpeedChanger> sonic_;
    // sonic still holds samples of a frame played faster or slower; they go
    // out before the next frame even at normal speed. The output's thread
    // alone touches it, as it does sonic_.
    bool sonicHolds_ = false;
    // The bytes of the current pass and what sonic made of one frame; the
    // output's thread alone uses them, reused so a pass allocates nothing.
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> changed_;

    std::atomic<bool> running_{false};
    std::atomic<bool> flushPending_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> audioShortage_{false};
};

// Renders the audio of one program: between the program's queue of decoded
// audio frames and its DirectSoundOut. Each turn runs at most one posted
// command, then asks the AVSync whether the next undelivered frame is due;
// a due frame is marked as handed over and the output's thread plays it
// (frames exactly on time go over together, early or late ones one a turn).
// Render modes: 0 idle, 1 play, 2 pause, 3 consume (audio plays as in 1),
// 4 stop, 5 play out the queue and stop.
//
// Threads: process, canWait, nextWaitTime and the command bodies run on the
// "AudioThread"; the commands, isFinished, isFlushing and bufferedDuration
// come from any thread.
class AudioRender {
public:
    static constexpr int kCommandCapacity = 32;
    static constexpr int64_t kNoDeadlineMs = 2147483647;
    // How long mode 5 sleeps at most while the output plays out its buffer.
    static constexpr int64_t kDrainCheckMs = 50;

    AudioRender(int64_t handle, NativeWindow window, std::shared_ptr<AVSync> avSync);
    ~AudioRender();
    AudioRender(const AudioRender&) = delete;
    AudioRender& operator=(const AudioRender&) = delete;

    // Set before the first command.
    void setRenderCB(const AudioRenderCB* cb);
    void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event);

    // The render counts as flushing from here until its output has dropped
    // the queued sound and reported it, or at once when there is no output
    // or it is not playing: the render manager holds a program's flush
    // report back while either of its renders is flushing.
    bool flush();
    // Keeps the render flushing while the owner posts the flushes of the
    // program's other renders, so that none of them reports the program
    // flushed before this render's own flush is posted. Each hold ends with
    // releaseFlushing, which reports like the end of a flush.
    void holdFlushing() { ++flushesPending_; }
    void releaseFlushing() { endFlush(); }
    bool setAudioShortage(bool on);
    bool setInputQueue(std::shared_ptr<FrameQueue> queue);
    bool setRenderMode(int mode);
    bool setSpeed(float speed);
    bool setVolume(float volume);
    bool ignoredRequest() { return false; }

    void process();
    bool isFinished() const { return finished_; }
    bool isFlushing() const;
    bool canWait();
    int64_t nextWaitTime() const;
    int bufferedDuration();

    int64_t handle() const { return handle_; }
    int renderMode() const { return renderMode_; }
    // The output, for the owner's queries on the audio thread; null without one.
    DirectSoundOut* output() const { return output_.get(); }

private:
    using Command = std::function<void()>;
    bool post(const char* failureText, Command command);
    void applyInputQueue(std::shared_ptr<FrameQueue> queue);
    void applyRenderMode(int mode);
    void closeOutput();
    // One flush (or hold) has ended: counted off, then reported, so that the
    // report finds this render no longer flushing when it was the last.
    void endFlush();
    bool checkDrained();
    void finish();
    // Hands the frame to the output when the AVSync says it is due; the
    // sync's answer in ms (above 0: not yet due, left unmarked).
    int64_t handOver(FrameQueue::Slot* frame);
    FrameQueue::Slot* firstUnmarked();
    void popHead();

    std::atomic<int> renderMode_{0};
    std::unique_ptr<DirectSoundOut> output_;
    std::atomic<bool> hasOutput_{false};
    const AudioRenderCB* renderCB_ = nullptr;
    const int64_t handle_;
    NativeWindow window_;
    std::shared_ptr<FrameQueue> inputQueue_;
    std::shared_ptr<AVSync> avSync_;
    kutil::container::LinkQueue<std::shared_ptr<kutil::container::CallbackMessage>> commands_{kCommandCapacity, true};
    std::shared_ptr<kutil::threads::Semaphore> wakeEvent_;
    std::atomic<bool> finished_{false};
    // Flushes posted or held and not yet ended; a finished render takes no
    // more commands, and its flushes end with it.
    std::atomic<int> flushesPending_{0};
    // What the output reports through: renderCB_'s callables, with the end
    // of its flush counted before it is reported.
    AudioRenderCB outputCB_;
    std::atomic<int64_t> waitMs_{kNoDeadlineMs};
    std::atomic<int64_t> lastDurationQueryMs_{0};
    std::atomic<int> cachedDurationMs_{-1};
    // Guards output_ against the queries of other threads while a command
    // replaces it.
    mutable std::mutex outputLock_;
};

}  // namespace kmedia::render
