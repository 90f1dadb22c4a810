#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "media/codec/audio_format.h"
#include "media/codec/parameter_sets.h"
#include "media/codec/video_format.h"
#include "media/common/frame.h"
#include "media/common/frame_queue.h"
#include "media/player/decoder_wrapper.h"
#include "media/player/media_info.h"
#include "util/container/es_buffer_queue.h"
#include "util/threads/semaphore.h"

namespace kmedia::render {
class Display;
}

namespace kmedia::player {

// The decode stage of one played program: between the program's two
// elementary-stream queues (filled by the demultiplexer) and its two
// decoded-frame queues (read by processing and rendering). Each branch
// makes and replaces its decoder as the stream demands (codec and
// parameter-set changes), moves frames through a DecoderWrapper (FFmpeg
// video on the media pool, audio on the engine's thread), drops late video
// when decoding cannot keep up, drains at the end of the stream, flushes on
// seek, and reports to the engine through its StatusListener.
//
// Threads: the engine's driving thread calls every operation and hears
// every report; decoded video reaches it only as wrapper messages, whose
// arrival signals the wake event.
class Decode {
public:
    using FrameHeader = kutil::container::ESBufferFrameHeader;
    // A compressed frame as it leaves an input queue, with its payload block.
    using InputFrame = kutil::container::ESBufferFrame;

    // What the stage reports, each with the program's data id and program
    // id first. mediaType: 0 video, 1 audio.
    class StatusListener {
    public:
        virtual ~StatusListener() = default;
        // A frame left an input queue: submitted, dropped as late, or a
        // frame without media passed on.
        virtual void onInputFrame(int32_t /*dataId*/, int32_t /*programId*/, int /*mediaType*/,
                                  const InputFrame* /*frame*/) {}
        // A decoded video frame entered the video output queue.
        virtual void onFrameDecoded(int32_t /*dataId*/, int32_t /*programId*/, int /*mediaType*/, Frame* /*frame*/) {}
        // A source status carried by a video frame.
        virtual void onStreamStatus(int32_t /*dataId*/, int32_t /*programId*/, int /*status*/) {}
        // 0: both branches ended after a drain; -1: a decoder failed.
        virtual void onDecodeFinished(int32_t /*dataId*/, int32_t /*programId*/, int /*result*/) {}
        // One branch delivered its last frame in a drain, or its drain failed.
        virtual void onStreamEnd(int32_t /*dataId*/, int32_t /*programId*/, int /*mediaType*/) {}
        // Both branches finished a flush that answered -2.
        virtual void onDecodeFlushed(int32_t /*dataId*/, int32_t /*programId*/, void* /*unused*/) {}
        // Decoded audio has a new sample rate or channel count.
        virtual void onAudioFormatChanged(int32_t /*dataId*/, int32_t /*programId*/,
                                          const kmedia::codec::AudioFormat* /*format*/) {}
        // The first frame after a seek mark or a late-video drop was submitted.
        virtual void onTimestampReset(int32_t /*dataId*/, int32_t /*programId*/, int /*mediaType*/,
                                      int64_t /*pts*/) {}
        // The program's render display, for a hardware decoder: 0 found, -1
        // the program is not rendered, -2 no display yet.
        virtual int getDisplay(int32_t /*dataId*/, int32_t /*programId*/,
                               std::shared_ptr<render::Display>* /*display*/) {
            return -1;
        }
    };

    // The submission of one video frame, kept until its picture comes out.
    struct TimeEntry {
        bool decodeOnly = false;
        int64_t pts = -1;
        int64_t wallTime = -1;  // ms; -1 when none
    };

    // Holds the last 31 entries: a push into a full ring drops the oldest.
    class TimeRing {
    public:
        static constexpr int kSlots = 32;
        void push(const TimeEntry& entry);
        // The oldest entry with this pts, or null.
        const TimeEntry* find(int64_t pts) const;
        void clear() { read_ = write_ = 0; }
        int size() const { return (write_ - read_ + kSlots) % kSlots; }

    private:
        std::array<TimeEntry, kSlots> entries_{};
        int read_ = 0;
        int write_ = 0;
    };

    static constexpr int32_t kDefaultFrameMs = 40;     // video duration before two submissions
    static constexpr int32_t kDropNowFrames = 116;     // queued frames that drop at once
    static constexpr int64_t kDropIntervalMs = 500;    // least time between two slow-decode drops
    static constexpr int32_t kHardwareNoOutputFrames = 5;
    static constexpr int32_t kHardwareMaxWidth = 1920;
    static constexpr int32_t kHardwareMaxHeight = 1088;

    Decode(StatusListener* listener, bool hardwareAllowed);
    virtual ~Decode();
    Decode(const Decode&) = delete;
    Decode& operator=(const Decode&) = delete;

    void setIds(int32_t dataId, int32_t programId);
    void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event);
    void setInputQueues(std::shared_ptr<kutil::container::ESBufferQueue> video,
                        std::shared_ptr<kutil::container::ESBufferQueue> audio);
    // The video queue keeps the frame popped last for repaints.
    void setOutputQueues(std::shared_ptr<FrameQueue> video, std::shared_ptr<FrameQueue> audio);
    void setInputQueue(bool isAudio, std::shared_ptr<kutil::container::ESBufferQueue> queue);
    void setOutputQueue(bool isAudio, std::shared_ptr<FrameQueue> queue);
    void applyMediaInfo(const MediaInfo& info) { mediaInfo_ = info; }
    void setCodec(bool isAudio, int32_t codec);
    void setLiveDropEnabled(bool on) { liveDropEnabled_ = on; }
    void setAudioDisabled(bool on) { audioDisabled_ = on; }
    void setSpeed(float speed) { speed_ = speed; }

    // One pass: late-video check, audio until it stops producing, one video step.
    virtual void process();
    // 0 nothing left to drain; -2 under way, ended by onDecodeFinished(0).
    int requestDrain();
    // 0 both branches flushed; -2 a task still flushes (onDecodeFlushed).
    int flush();
    virtual bool isIdle();
    int releaseDecoders();
    int64_t decodePosition(bool isAudio) const;
    int64_t latestPts(bool isAudio) const;
    int32_t frameDuration(bool isAudio) const { return isAudio ? audioFrameDuration_ : videoFrameDuration_; }

    // State, for the engine's reports and for tests.
    bool hasDecoder(bool isAudio) const { return static_cast<bool>(isAudio ? audioWrapper_ : videoWrapper_); }
    bool waitingKeyFrame() const { return waitKeyFrame_; }
    bool draining() const { return draining_; }
    bool flushing() const { return flushing_; }
    const MediaInfo& mediaInfo() const { return mediaInfo_; }
    const kmedia::codec::VideoFormat& videoFormat() const { return videoFormat_; }
    const kmedia::codec::AudioFormat& audioDecoderFormat() const { return audioDecoderFormat_; }

protected:
    // Steady-clock milliseconds; tests move time by hand.
    virtual int64_t nowMs() const;

private:
    int processAudio();
    int submitAudio(const kutil::container::ESBufferFrame& head);
    void processVideo();
    int handleVideoFlags(const kutil::container::ESBufferFrame& head);
    int handleParameterSets(const kutil::container::ESBufferFrame& head);
    int submitVideo(const kutil::container::ESBufferFrame& head);
    void receiveVideo();
    int createVideoDecoder(bool tryHardware);
    int createHardwareDecoder(std::shared_ptr<kmedia::codec::Decoder>* decoder);
    void createAudioDecoder(const kmedia::codec::AudioFormat& format);
    std::shared_ptr<DecoderWrapper> makeWrapper(std::shared_ptr<kmedia::codec::Decoder> decoder, bool async,
                                                int32_t mediaType,
                                                const std::shared_ptr<kutil::container::ESBufferQueue>& input);
    void releaseVideoDecoder();
    void releaseAudioDecoder();
    void dropLateVideo();
    bool isParameterSet(const kutil::container::ESBufferFrame& frame) const;
    void drainBranch(bool isAudio);
    void finishBranch(int32_t bit);
    void clearDrainState();
    // Whether the branch's decoder was told to drain (for the stream's end,
    // or the video's for a change of decoder) and its end is still to be
    // received.
    bool endToTake(bool isAudio) const;
    void onBranchFlushed(int32_t mediaType);
    kmedia::codec::AudioFormat programAudioFormat() const;
    void setProgramAudioFormat(const kmedia::codec::AudioFormat& format);
    int32_t audioClockRate() const;
    int32_t videoClockRate() const;

    bool liveDropEnabled_ = false;
    bool hardwareAllowed_;
    bool hardwareActive_ = false;
    bool waitKeyFrame_ = true;
    bool videoTimestampReset_ = false;
    int32_t videoSubmitted_ = 0;
    int64_t baseTime_ = -1;
    int64_t basePts_ = -1;
    float speed_ = 1.0f;
    kmedia::codec::ParameterSets parameterSets_;
    std::shared_ptr<render::Display> display_;
    bool audioDisabled_ = false;
    bool audioTimestampReset_ = false;
    int32_t dataId_ = -1;
    int32_t programId_ = -1;
    MediaInfo mediaInfo_;
    // Codec of the open audio decoder; rate, channels and 16 bits once
    // frames came out.
    kmedia::codec::AudioFormat audioDecoderFormat_;
    // What the open audio decoder was opened with: a new audio description
    // is compared with this, so that a stream whose decoded rate differs
    // from the announced one does not reopen its decoder at every frame.
    kmedia::codec::AudioFormat audioOpenedFormat_;
    kmedia::codec::VideoFormat videoFormat_;
    StatusListener* listener_;  // the engine; not owned
    std::shared_ptr<kutil::threads::Semaphore> wakeEvent_;
    std::shared_ptr<kutil::container::ESBufferQueue> videoInput_;
    std::shared_ptr<kutil::container::ESBufferQueue> audioInput_;
    std::shared_ptr<FrameQueue> videoOutput_;
    std::shared_ptr<FrameQueue> audioOutput_;
    std::shared_ptr<DecoderWrapper> videoWrapper_;
    std::shared_ptr<DecoderWrapper> audioWrapper_;
    int32_t audioFrameDuration_ = 0;
    int64_t lastAudioInPts_ = -1;
    int64_t lastAudioOutPts_ = -1;
    int32_t videoFrameDuration_ = 0;
    int64_t lastVideoInPts_ = -1;
    int64_t lastVideoOutPts_ = -1;
    int64_t lastDropTime_ = -1;
    int64_t lastVideoSubmitTime_ = -1;
    std::unique_ptr<TimeRing> timeRing_;
    bool draining_ = false;
    int32_t pendingDrain_ = 0;      // bit 0 video, bit 1 audio: drain still to be sent
    int32_t finishedBranches_ = 0;  // branches that reached their end
    bool flushing_ = false;
    int32_t flushedBranches_ = 0;
    bool waitVideoDrain_ = false;  // the old video decoder drains for a codec or parameter-set change
    bool retryHardware_ = false;
};

}  // namespace kmedia::player
