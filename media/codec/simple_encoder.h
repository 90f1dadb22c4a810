#pragma once

#include <cstdint>
#include <memory>

#include "media/codec/encode_params.h"
#include "media/codec/encoder.h"

extern "C" {
#include <libswresample/swresample.h>
}

namespace kmedia::codec {

// The "encoder" of raw 16-bit PCM (209): no compression, only conversion
// of the samples to interleaved signed 16-bit at the configured rate and
// channel count. One frame in, one packet out.
//
// Threads: one thread at a time (an encode task on the media pool).
class SimpleEncoder : public Encoder {
public:
    // maxBytes caps a packet taken at the configured format; 0 or less: no cap.
    explicit SimpleEncoder(int32_t maxBytes);
    ~SimpleEncoder() override;
    SimpleEncoder(const SimpleEncoder&) = delete;
    SimpleEncoder& operator=(const SimpleEncoder&) = delete;

    // Copies the block; 0.
    int init(const AudioEncodeParam& param);

    // Takes the positive sample rate and channel count; true.
    bool updateParam(const EncoderParam& param) override;
    // The configured sample rate and channel count.
    EncoderParam getParam() const override;
    int flush() override;
    int sendDrain() override;
    // 0 accepted; -3 the previous frame was not taken yet; -1 bad input.
    int sendFrame(const Frame* frame) override;
    // 0 the converted frame (the packet holds a reference to its samples),
    // 1 after the drain, -1 nothing pending.
    int receivePacket(Packet* packet) override;
    std::unique_ptr<uint8_t[]> getExtraData(int32_t* length) override;

    const Frame& output() const { return output_; }

private:
    int convert(const AVFrame* input);

    Frame output_;
    AudioEncodeParam param_;
    bool pending_ = false;
    bool drained_ = false;
    SwrContext* resampler_ = nullptr;  // owned; made on the first frame that needs it
    // The input the resampler was made for; another one makes it again.
    AVChannelLayout resamplerLayout_{};
    int resamplerRate_ = 0;
    int resamplerFormat_ = -1;
    int32_t maxBytes_;
};

}  // namespace kmedia::codec
