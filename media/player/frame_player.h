#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/codec/decoder_ffmpeg.h"
#include "media/codec/parameter_sets.h"
#include "media/codec/video_format.h"
#include "media/common/frame.h"
#include "media/common/frame_queue.h"
#include "media/player/frame_demux.h"
#include "media/render/display/display.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"
#include "util/container/system_buffer.h"

namespace kmedia::player {

// How the decoded pictures of a clip are sized, and how fast they are
// played in a loop.
struct FramePlayerConfig {
    // 0 keep the decoded size; 1 both sides x scaleFactor; 2 exactly
    // targetWidth x targetHeight; 3 fit inside targetWidth x targetHeight
    // keeping the aspect ratio.
    int32_t scaleMode = 0;
    int32_t targetWidth = -1;   // pixels
    int32_t targetHeight = -1;  // pixels
    float scaleFactor = 1.0f;
    // Milliseconds between pictures in looped play; 0 or less: from the
    // pictures' time stamps.
    int64_t frameInterval = -1;
};

// Turns a short clip file (a transport stream or a cloud-storage clip) into
// decoded pictures held in memory, with a tiny pipeline of its own: file,
// data buffer, frame demultiplexer, elementary-stream queue, one decoder,
// frame queue and display. decodeFile does it at once on the caller's
// thread; play does it step by step on the player's thread "frame player"
// and then shows the pictures one after another in a window, paced by
// their time stamps, over and over until stopped.
//
// Threads: every public call may come from any thread; `lock_` guards all
// state below it, and the playback thread holds it for each of its steps
// (a wait between pictures releases it). The display function runs on the
// playback thread with `lock_` held, so it must not call the player.
// Status reports are delivered in the order they arose, one at a time, by
// whichever thread made them, after it let go of `lock_`: the callback may
// call the player (a stop from the callback on the playback thread leaves
// the join to the next play or the destructor).
class FramePlayer {
public:
    using StatusCallback = std::function<void(int32_t status, int32_t error)>;
    using DisplayFunction = std::function<bool(Frame*)>;

    // Clip formats.
    static constexpr int32_t kFormatTransportStream = 0;
    static constexpr int32_t kFormatCloudStorage = 1;

    // Values of status().
    static constexpr int32_t kStatusStopped = 0;  // or failed
    static constexpr int32_t kStatusLoading = 1;
    static constexpr int32_t kStatusPlaying = 2;
    static constexpr int32_t kStatusPaused = 3;

    // Error codes of the status reports.
    static constexpr int32_t kErrorDisplay = -600801;    // a picture could not be shown or scaled
    static constexpr int32_t kErrorSameClip = -600813;   // the clip asked for is the one asked for last
    static constexpr int32_t kErrorParse = -600815;      // the clip cannot be parsed
    static constexpr int32_t kErrorNoPicture = -600864;  // the clip holds no picture that decodes
    // The clip file cannot be opened, its buffers cannot be set up, or it is
    // larger than the player holds in memory.
    static constexpr int32_t kErrorOpen = -600868;
    static constexpr int64_t kMaxClipBytes = int64_t(64) << 20;
    static constexpr int32_t kMaxClipPictures = 1500;

    // Raw file bytes go through a buffer of this size (cloud-storage clips:
    // at least the whole file).
    static constexpr int32_t kDataBufferBytes = 204800;
    // The longest wait between two pictures.
    static constexpr int64_t kMaxIntervalMs = 86400000;
    // Scaled pictures larger than this on a side are refused.
    static constexpr int32_t kMaxScaledSide = 16384;

    FramePlayer();
    explicit FramePlayer(const FramePlayerConfig& config);
    ~FramePlayer();
    FramePlayer(const FramePlayer&) = delete;
    FramePlayer& operator=(const FramePlayer&) = delete;

    // Decodes the whole clip; `frames` gets its pictures in order. They stay
    // the player's and are valid until its next call or its destruction.
    bool decodeFile(const std::string& path, std::vector<Frame*>* frames, int32_t format);
    // The decoded pictures once a clip is decoded, else none.
    std::vector<Frame*> decodedFrames();

    void play(const std::string& path, int32_t format);
    void pause();
    void resume();
    // With `report`, the callback hears (0, lastError).
    void stop(bool report);

    void setStatusCallback(StatusCallback callback);
    void setDisplayFunction(DisplayFunction function);
    // The function that shows pictures: at first the player's own display.
    DisplayFunction displayFunction() const;
    // The X11 window the player's own display draws into.
    void setWindow(kmedia::render::NativeWindow window);
    // Makes the display when needed and passes the scale mode and ratio to
    // it; true when it accepts them.
    bool setDisplayMode(int32_t mode, float value);

    int32_t status() const;
    int32_t lastError() const;
    // Milliseconds until the next picture of looped play.
    int64_t interval() const;

private:
    using Lock = std::unique_lock<std::mutex>;

    enum Stage : int32_t { kIdle = 0, kStarting = 1, kDemuxing = 2, kDecoding = 3, kReady = 4 };

    void threadMain(uint64_t generation);
    // Pause or resume: the new status, unless stopped or already in it.
    void switchPlayback(int32_t status);
    // One step of looped play.
    void playbackStep(Lock& lock);
    void showNextFrame(Lock& lock);

    std::unique_ptr<FrameDemux> makeDemux(int32_t format) const;
    // The decoded pictures in queue order once a clip is ready, else none.
    std::vector<Frame*> framesInOrder() const;
    // Makes the demux, clears what the last clip left and opens the file.
    enum ClipStart : int32_t { kClipOpen = 0, kClipUnsupported = 1, kClipNotOpened = 2 };
    int32_t beginClip(const std::string& path, int32_t format, int logLevel);
    bool openFile(const std::string& path);
    bool setupBuffers();
    void demuxStep();
    void finishDemux();
    void decodeStep();
    // Feeds the head of the elementary-stream queue to the decoder.
    void feedFrame();
    void receiveFrame();
    // Scales a received picture and pushes it, or fails the clip.
    void keepFrame(FrameQueue::Slot* slot);
    // Delivers the pictures the decoder still holds, then flushes and
    // deletes it (a change of codec or parameter sets).
    void retireDecoder();
    int32_t scaleFrame(Frame* frame) const;
    void makeDecoder();
    // Ends loading with a failure: stage 0, status 0 and the report.
    void fail(int32_t error);
    void releaseDemuxSide();
    void releaseDecodeSide();
    void releaseAll();
    bool showOnDisplay(Frame* frame);
    // The first candidate display that takes the window, or null.
    std::shared_ptr<kmedia::render::Display> makeDisplay() const;
    // Whether the playback thread of `generation` is to go on.
    bool keepRunning(uint64_t generation) const { return running_ && generation_ == generation; }
    // Waits on wake_ until a command comes, the thread is to end or the
    // deadline passes.
    void waitForCommand(Lock& lock, int64_t timeoutMs);
    // Closes the demultiplexing side and makes the frame queue for the
    // pictures counted.
    void afterDemux();

    // Reports are queued under lock_ and delivered by deliverReports.
    void report(int32_t status, int32_t error);
    void deliverReports();

    const FramePlayerConfig config_;
    std::atomic<bool> running_{false};

    mutable std::mutex lock_;
    std::condition_variable wake_;
    // Guarded by lock_ from here on.
    std::thread thread_;  // the playback thread; joined on stop
    std::shared_ptr<kutil::container::SystemBuffer> dataBuffer_;
    std::shared_ptr<kutil::container::ESBufferQueue> esQueue_;
    std::shared_ptr<kutil::RefCountMemPool> esPool_;
    std::shared_ptr<FrameQueue> frames_;
    std::FILE* file_ = nullptr;  // owned
    int64_t fileSize_ = 0;
    int64_t fileRead_ = 0;
    bool inputEnded_ = false;
    std::string path_;
    int32_t format_ = kFormatTransportStream;
    int32_t stage_ = kIdle;
    std::unique_ptr<FrameDemux> demux_;
    std::unique_ptr<kmedia::codec::DecoderFFMpeg> decoder_;
    int32_t codec_ = -1;
    int32_t current_ = -1;
    int64_t interval_ = 0;
    kmedia::codec::ParameterSets codecParams_;
    kmedia::codec::VideoFormat decoderConfig_;
    int32_t status_ = kStatusStopped;
    int32_t lastError_ = 0;
    StatusCallback statusCallback_;
    DisplayFunction displayFunction_;
    kmedia::render::NativeWindow window_ = 0;
    std::shared_ptr<kmedia::render::Display> display_;  // made on first use
    // Bumped by every command, so a wait between pictures ends at once.
    uint64_t commands_ = 0;
    // The playback thread that may run: stop moves it on, so a thread that
    // is being joined cannot be revived by a play that comes meanwhile.
    uint64_t generation_ = 0;
    uint64_t threadGeneration_ = 0;  // the one of thread_
    bool drainSent_ = false;
    // Side units (SEI, parameter sets) waiting for the picture they precede,
    // and the packet that joins them to it.
    std::vector<uint8_t> sideUnits_;
    std::vector<uint8_t> packet_;
    int32_t stalledSteps_ = 0;
    // Reports not yet delivered, and whether a thread is delivering them.
    std::deque<std::pair<int32_t, int32_t>> reports_;
    bool delivering_ = false;
};

}  // namespace kmedia::player
