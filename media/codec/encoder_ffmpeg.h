#pragma once

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

#include "media/codec/encode_params.h"
#include "media/codec/encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

namespace kmedia::codec {

// Audio and video encoding through libavcodec: H.264 and H.265 (libx264,
// libx265) for transcoded outputs, and every audio codec of the program
// but raw PCM (209) for talk-back and transcoding.
//
// Audio frames may come at any rate, layout and sample format: one
// resampler kept for the encoder's life converts them into the context's,
// and an audio FIFO hands encoders of a fixed frame size (AAC, MP2, MP3,
// IMA ADPCM) exactly that many samples per send. Packet timestamps are in
// the clock units of the frames sent: audio ones count samples on from the
// first frame's stamp, so chunks cut across frames stay evenly spaced, and
// follow a later frame's stamp when it moves ahead of the count by more
// than one encoder frame. A stamp that falls back as far is taken up
// instead: audio stamps never go back.
//
// Threads: one thread at a time (an encode task on the media pool).
// Construction sets FFmpeg's process-wide log level and callback.
class EncoderFFMpeg : public Encoder {
public:
    // Samples one audio frame may carry; a larger count is refused rather
    // than allocated for.
    static constexpr int32_t kMaxSamplesPerFrame = 1 << 20;

    EncoderFFMpeg();
    ~EncoderFFMpeg() override;
    EncoderFFMpeg(const EncoderFFMpeg&) = delete;
    EncoderFFMpeg& operator=(const EncoderFFMpeg&) = delete;

    // Finds the encoder of the codec code and makes a fresh context for it
    // (any previous one is freed first). False when none serves the code.
    bool createCodec(int32_t codec);
    // 0, or -1 when the codec cannot be found or opened with these values.
    int InitAudio(const AudioEncodeParam& param, int32_t bitRate);
    // crf 0 or more sets the "crf" option; negative sets qmin 25 instead.
    int InitVideo(const VideoEncodeParam& param, int32_t mediaFormat, int32_t crf);

    // Takes the bit rate and, for video, the GOP size; the picture size
    // and the audio format stay those the codec was opened with.
    bool updateParam(const EncoderParam& param) override;
    // Audio: sample rate, channels and bit rate; video: width and height.
    EncoderParam getParam() const override;
    int flush() override;
    int sendDrain() override;
    int sendFrame(const Frame* frame) override;
    int receivePacket(Packet* packet) override;
    std::unique_ptr<uint8_t[]> getExtraData(int32_t* length) override;

    const AVCodecContext* context() const { return context_; }
    // Frames accepted minus packets delivered.
    int32_t inFlight() const { return inFlight_; }
    bool drained() const { return drained_; }

    static void onFFmpegLog(void* object, int level, const char* format, va_list args);

private:
    bool isAudio() const;
    void freeContext();
    int sendAudio(const Frame* frame);
    int sendVideo(const Frame* frame);
    // Sets the sample count again when the frame's stamp departs from it
    // by more than one encoder frame.
    void followInputStamp(const AVFrame* input);
    // Converts the frame's samples into the FIFO; false on a failure.
    bool queueSamples(const AVFrame* input);
    // Sends what the FIFO holds in encoder-sized pieces (the short rest too
    // when `all`): 0 when nothing is left to send now, -3 when the encoder
    // wants a packet taken first, -1 on an error.
    int sendQueuedSamples(bool all);
    // Samples per send: the encoder's frame size, or what is there.
    int32_t chunkSamples() const;
    int sendToCodec(AVFrame* frame);
    // Gives a video packet the pts (and dts) of the frame it came from.
    void restoreVideoPts(AVPacket* packet);

    const AVCodec* codec_ = nullptr;
    AVCodecContext* context_ = nullptr;  // owned
    AVFrame* scratch_ = nullptr;         // owned; the frame handed to the codec
    SwrContext* resampler_ = nullptr;    // owned; built on the first frame that needs it
    AVChannelLayout resamplerLayout_{};  // input the resampler was built for
    int resamplerRate_ = 0;
    int resamplerFormat_ = -1;
    AVAudioFifo* fifo_ = nullptr;  // owned; converted samples not sent yet
    int64_t nextSample_ = -1;      // timestamp of the FIFO's first sample, in samples
    int64_t stampShift_ = 0;       // samples added to input stamps since they fell back
    int32_t inputClock_ = 0;       // clock units per second of the frames sent
    bool resamplerFlushed_ = false;  // the drain took the resampler's delayed samples
    bool drained_ = false;
    int32_t inFlight_ = 0;
    // Video frames in a clock of their own (90 kHz) reach the codec in its
    // frame-rate time base, whose rate control reads the time between
    // frames; each pair maps a codec pts back to the frame's.
    std::deque<std::pair<int64_t, int64_t>> videoPts_;
    int64_t lastCodecPts_ = INT64_MIN;
};

}  // namespace kmedia::codec
