#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>

#include "media/codec/audio_format.h"
#include "media/codec/decoder.h"
#include "media/codec/parameter_sets.h"
#include "media/codec/video_format.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace platform::video_out {
class BandShrinker;
}

namespace kmedia::codec {

// The software decoder of every video and audio codec of the program, over
// libavcodec. Opened once for one stream (openVideo or openAudio); a new
// codec or new parameter sets take a new decoder. Video frames come out as
// planar YUV 4:2:0 (format 10) or NV12 (11): pictures FFmpeg decodes in any
// other layout (4:2:2, 4:4:4, 10-bit) are converted to 4:2:0 here, since
// the displays take only those two. Audio comes out as interleaved signed
// 16-bit PCM (20).
//
// Threads: one thread at a time (the engine's, or a media-pool task).
// Construction sets FFmpeg's process-wide log level and callback.
class DecoderFFMpeg : public Decoder {
public:
    static constexpr int64_t kSlowCallMs = 100;  // longer send or receive calls are logged

    DecoderFFMpeg();
    ~DecoderFFMpeg() override;
    DecoderFFMpeg(const DecoderFFMpeg&) = delete;
    DecoderFFMpeg& operator=(const DecoderFFMpeg&) = delete;

    // 0, or -1 when no decoder serves the codec or the context cannot be made.
    int createContext(int32_t codec);
    // Frame threads decode several pictures at once but hold pictures back
    // by one per thread: for a whole file decoded ahead, not for live play.
    // Set before openVideo; off unless set.
    void setFrameThreads(bool on) { frameThreads_ = on; }
    // threadCount 0 or less: automatic, which is one thread for a slice-
    // threaded decoder of a picture of known size up to 1280x720 and
    // FFmpeg's count for the ones of other pictures. 0 or -1; a failed open
    // leaves no context.
    int openVideo(const VideoFormat* format, const ParameterSets* sets, int threadCount);
    int openAudio(const AudioFormat* format);

    int flush() override;
    int sendDrain() override;
    int sendPacket(const DecoderInput* input) override;
    int receiveFrame(Frame* frame) override;

    const AVCodecContext* context() const { return context_; }

    static void logCallback(void* object, int level, const char* format, va_list args);

private:
    static AVPixelFormat selectPixelFormat(AVCodecContext* context, const AVPixelFormat* formats);
    // FFmpeg's report of final rows of the picture being decoded.
    static void bandReady(AVCodecContext* context, const AVFrame* picture, int offset[AV_NUM_DATA_POINTERS], int y,
                          int type, int height);
    // Stops averaging bands when a packet may be decoded by several slice
    // threads at once: their bands come out of order, and the rows at the
    // slices' edges are filtered again after them.
    void checkSlices(const uint8_t* data, int size);
    int mediaType() const;
    int finishAudioFrame(Frame* frame);
    int finishVideoFrame(Frame* frame);
    void freeContext();
    // packetBuffer_ holding a copy of `size` bytes at `data`; false without memory.
    bool copyPayload(const uint8_t* data, int size);

    const AVCodec* codec_ = nullptr;
    AVCodecContext* context_ = nullptr;  // owned
    // Reused for every submission. Its data is a copy in packetBuffer_,
    // which it references without owning: FFmpeg then takes a reference
    // where it would otherwise allocate and copy the payload for every
    // packet (and free it again, large key pictures through the allocator's
    // consolidation).
    AVPacket* packet_ = nullptr;
    // The payload's copy with its zeroed padding; owned. Taken again while
    // FFmpeg holds no reference to it and it is large enough.
    AVBufferRef* packetBuffer_ = nullptr;
    bool frameThreads_ = false;
    // Pictures averaged by blocks as they decode, for displays that shrink
    // them; H.264 without frame threads only.
    std::unique_ptr<platform::video_out::BandShrinker> bands_;
    bool sliceThreads_ = false;  // several slice threads decode this stream
};

}  // namespace kmedia::codec
