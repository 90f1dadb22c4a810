#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "media/codec/encode_params.h"
#include "media/codec/encoder.h"
#include "media/codec/packet.h"
#include "media/common/frame.h"
#include "media/common/frame_queue.h"
#include "media/player/encoder_wrapper.h"
#include "media/player/media_info.h"
#include "util/container/es_buffer_queue.h"
#include "util/threads/semaphore.h"

namespace kmedia::player {

// What an encode stage is configured with: the layout of MediaInfo. The
// video size is carried but not used (the encoder takes the size of the
// first frame); a frame rate of 0 or less means a key frame every 25.
using EncodeParams = MediaInfo;

// The encode stage of one output program: processed video and audio frames
// in, encoded frames out into the output's elementary-stream queues.
//
// Video runs asynchronously on the media pool; each key frame leaves as two
// frames, the parameter sets (type 1) and the picture, and every picture
// carries the wall time of the frame it came from. A frame of a new size or
// format drains the old encoder before a new one starts. Audio is encoded
// synchronously: AAC in frames of exactly 1024 samples (merged and split
// as needed) with an ADTS header on every packet, the other codecs cut into
// units of 1024 bytes. The stage reports accepted video frames, the audio
// level and the end of a drain to its listener.
//
// Threads: the engine's driving thread for every call. The video task
// reaches the stage only through its wrapper's inbox, which runs inside
// process().
class Encode {
public:
    class StatusListener {
    public:
        virtual ~StatusListener() = default;
        // The encoder took the frame; it leaves the input queue next.
        virtual void onVideoFrameEncoded(int32_t dataId, int32_t programId, int32_t flag, const Frame* frame) {
            (void)dataId, (void)programId, (void)flag, (void)frame;
        }
        // Both branches are finished after a drain.
        virtual void onEncodeFinished(int32_t dataId, int32_t programId, int32_t code) {
            (void)dataId, (void)programId, (void)code;
        }
        // The audio level (about 0 to 90), at most once per 500 ms.
        virtual void onAudioLevel(int32_t dataId, int32_t programId, float level) {
            (void)dataId, (void)programId, (void)level;
        }
    };
    // Receives the 138 band values (tenths of a dB) of every 1024 samples.
    using AudioFrequencyCallback = std::function<void(const int16_t* bands, int32_t count)>;
    // Makes and opens a video encoder; null when it cannot. The default
    // opens libavcodec's encoder of the codec.
    using VideoEncoderFactory = std::function<std::shared_ptr<kmedia::codec::Encoder>(
        const kmedia::codec::VideoEncodeParam& param, int32_t mediaFormat, int32_t crf)>;
    // The same for audio; the default opens raw PCM or libavcodec's encoder.
    using AudioEncoderFactory = std::function<std::shared_ptr<kmedia::codec::Encoder>(
        const kmedia::codec::AudioEncodeParam& param, int32_t maxBytes)>;

    static constexpr int32_t kAacFrameSamples = 1024;
    static constexpr int32_t kUnitBytes = 1024;  // output unit of the non-AAC codecs
    static constexpr int32_t kAdtsBytes = 7;
    static constexpr int32_t kDefaultKeyInterval = 25;
    static constexpr int32_t kAudioBitRate = 64000;
    static constexpr int64_t kLevelIntervalMs = 500;
    static constexpr int32_t kTimeRingEntries = 32;
    static constexpr int32_t kSpectrumUnit = 1024;
    static constexpr int32_t kSpectrumBands = 138;
    // Answers -4 in a row, each from a fresh encoder, after which the
    // frame they refused is dropped.
    static constexpr int32_t kRefusalsBeforeDrop = 3;

    explicit Encode(StatusListener* listener);
    ~Encode();
    Encode(const Encode&) = delete;
    Encode& operator=(const Encode&) = delete;

    void setParams(const EncodeParams& params) { params_ = params; }
    const EncodeParams& params() const { return params_; }
    void setIds(int32_t dataId, int32_t programId) {
        dataId_ = dataId;
        programId_ = programId;
    }
    void setInputQueues(std::shared_ptr<FrameQueue> video, std::shared_ptr<FrameQueue> audio);
    void setOutputQueues(std::shared_ptr<kutil::container::ESBufferQueue> video,
                         std::shared_ptr<kutil::container::ESBufferQueue> audio);
    void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) { wakeEvent_ = std::move(event); }
    // One branch re-linked; the wrappers and the branch state stay.
    void setInputQueue(bool isAudio, std::shared_ptr<FrameQueue> queue);
    void setOutputQueue(bool isAudio, std::shared_ptr<kutil::container::ESBufferQueue> queue);
    void setCodec(bool isAudio, int32_t codec);
    void setVideoEncoderFactory(VideoEncoderFactory factory) { videoFactory_ = std::move(factory); }
    void setAudioEncoderFactory(AudioEncoderFactory factory) { audioFactory_ = std::move(factory); }

    // Keeps a muted stream going: level 0, "MUTE" marks in the closed
    // units, payloads of 0xFF (codecs other than AAC).
    void setFakeSlice(bool on) { fakeSlice_ = on; }
    void setAudioFrequencyCallback(AudioFrequencyCallback callback);

    // One pass over both branches.
    void process();
    // 0 when both branches are finished already; -2 while the drain runs
    // (onEncodeFinished follows).
    int32_t requestDrain();
    bool isIdle();

    bool videoFinished() const { return videoFinished_; }
    bool audioFinished() const { return audioFinished_; }
    bool hasVideoEncoder() const { return videoWrapper_ != nullptr; }
    bool hasAudioEncoder() const { return audioWrapper_ != nullptr; }
    int32_t videoReinitState() const { return videoReinitState_; }

private:
    struct TimeEntry {
        int64_t pts = -1;
        int64_t wallTime = -1;
    };

    void processVideo();
    void sendVideoFrame(Frame* frame);
    void receiveVideo();
    void writeVideoPacket();
    void createVideoEncoder();
    void releaseVideoEncoder();
    void rememberTime(int64_t pts, int64_t wallTime);
    int64_t wallTimeOf(int64_t pts) const;

    // 0 nothing more now, -2 waiting, -3 a packet was written.
    int32_t processAudio();
    // 0 the frame holds 1024 samples, -1 drop it, -2 wait.
    int32_t adaptAudioFrameSize(Frame** frame);
    int32_t writeAudioPacket();
    void closeAudioUnits(int64_t pts);
    void reportLevel();
    void createAudioEncoder();
    void feedAudioFrequency(const int16_t* samples, int32_t count);
    void removeAudioFrame(Frame* frame);

    void drainBranch(bool isAudio);
    void finishBranch(bool isAudio);
    void checkFinished();

    StatusListener* listener_;  // the engine; outlives the stage
    EncodeParams params_;
    int32_t dataId_ = -1;
    int32_t programId_ = -1;
    VideoEncoderFactory videoFactory_;
    AudioEncoderFactory audioFactory_;

    Packet videoPacket_;
    bool videoPacketPending_ = false;
    bool fakeSlice_ = false;
    bool audioNewUnit_ = true;
    float audioLevel_ = -1.0f;
    int64_t audioRunningPts_ = 0;
    int64_t lastLevelReportMs_ = -1;
    Packet audioPacket_;
    bool audioPacketPending_ = false;
    bool drainRequested_ = false;
    bool videoDrainSent_ = false;
    bool audioDrainSent_ = false;
    bool videoFinished_ = false;
    bool audioFinished_ = false;
    int32_t videoReinitState_ = 0;  // 0 normal, 1 draining for a new size, 2 drained
    int32_t videoFormat_ = -1;
    int32_t videoWidth_ = 0;
    int32_t videoHeight_ = 0;
    int32_t videoRefusals_ = 0;  // -4 answers in a row to the same front frame
    std::unique_ptr<Frame> pendingAudioFrame_;
    // Input size at which a short AAC frame waits for the next one; -1 none.
    int32_t audioWaitingAt_ = -1;

    std::shared_ptr<kutil::threads::Semaphore> wakeEvent_;
    std::shared_ptr<FrameQueue> videoInput_;
    std::shared_ptr<FrameQueue> audioInput_;
    std::shared_ptr<kutil::container::ESBufferQueue> videoOutput_;
    std::shared_ptr<kutil::container::ESBufferQueue> audioOutput_;
    std::shared_ptr<EncoderWrapper> videoWrapper_;
    // The encoder inside videoWrapper_, asked for its parameter sets (fixed
    // once it is open, so reading them here races with nothing).
    std::shared_ptr<kmedia::codec::Encoder> videoEncoder_;
    std::shared_ptr<EncoderWrapper> audioWrapper_;

    // pts to wall time of the frames the video encoder took; the oldest
    // entry goes when it is full.
    std::unique_ptr<std::array<TimeEntry, kTimeRingEntries>> timeRing_;
    int32_t timeRingWrite_ = 0;
    int32_t timeRingCount_ = 0;

    AudioFrequencyCallback audioFrequencyCallback_;
    std::unique_ptr<int16_t[]> audioAccumulation_;
    int32_t accumulatedSamples_ = 0;
    int32_t spectrumUnit_ = kSpectrumUnit;
    std::unique_ptr<double[]> bandValues_;
    std::unique_ptr<int16_t[]> bandOutput_;
};

}  // namespace kmedia::player
