#include "media/codec/simple_encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace kmedia::codec {

namespace {
constexpr int kBytesPerSample = 2;
}  // namespace

SimpleEncoder::SimpleEncoder(int32_t maxBytes) : maxBytes_(maxBytes) {}

SimpleEncoder::~SimpleEncoder() {
    swr_free(&resampler_);
    av_channel_layout_uninit(&resamplerLayout_);
}

int SimpleEncoder::init(const AudioEncodeParam& param) {
    param_ = param;
    return 0;
}

int SimpleEncoder::sendFrame(const Frame* frame) {
    if (!frame) return kError;
    if (pending_) return kTryAgain;
    const AVFrame* input = frame->avFrame();
    AVFrame* out = output_.avFrame();
    if (!input || !input->data[0] || !out || input->nb_samples < 0 || input->ch_layout.nb_channels <= 0) {
        return kError;
    }
    output_.release(true);
    av_frame_unref(out);
    output_.setFormat(format::kS16);
    const int channels = input->ch_layout.nb_channels;
    const bool same = input->sample_rate == param_.sampleRate && channels == param_.channels &&
                      input->format == AV_SAMPLE_FMT_S16;
    if (same) {
        const int32_t payload = channels * kBytesPerSample * input->nb_samples;
        if (maxBytes_ <= 0) {
            if (av_frame_ref(out, input) < 0) return kError;
            output_.setFormat(format::kS16);
            output_.setLineSize(0, payload);
        } else {
            const int32_t n = std::min(maxBytes_, payload);
            if (!output_.resizeBuffer(n)) return kError;
            std::memcpy(out->data[0], input->data[0], static_cast<size_t>(n));
            output_.setLineSize(0, n);
            out->sample_rate = input->sample_rate;
            av_channel_layout_default(&out->ch_layout, channels);
            out->pts = input->pts;
            out->nb_samples = n / kBytesPerSample / channels;
        }
    } else if (convert(input) != 0) {
        return kError;
    }
    out->key_frame = input->key_frame;
    output_.clockRate = frame->clockRate;
    pending_ = true;
    return kOk;
}

int SimpleEncoder::convert(const AVFrame* input) {
    AVFrame* out = output_.avFrame();
    if (param_.sampleRate <= 0 || param_.channels <= 0) return kError;
    av_channel_layout_default(&out->ch_layout, param_.channels);
    out->sample_rate = param_.sampleRate;
    out->format = AV_SAMPLE_FMT_S16;
    AVChannelLayout layout{};
    if (input->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&layout, input->ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&layout, &input->ch_layout) < 0) {
        return kError;
    }
    // Kept while the frames keep their layout, format and rate, so its
    // filter runs on across them; a frame of another input (a new decoder
    // after a stream change) gets a resampler of its own, which the
    // resampler made for the first input would refuse.
    if (!resampler_ || resamplerRate_ != input->sample_rate || resamplerFormat_ != input->format ||
        av_channel_layout_compare(&layout, &resamplerLayout_) != 0) {
        swr_free(&resampler_);
        av_channel_layout_uninit(&resamplerLayout_);
        if (swr_alloc_set_opts2(&resampler_, &out->ch_layout, AV_SAMPLE_FMT_S16, param_.sampleRate, &layout,
                                static_cast<AVSampleFormat>(input->format), input->sample_rate, 0, nullptr) < 0 ||
            swr_init(resampler_) < 0 || av_channel_layout_copy(&resamplerLayout_, &layout) < 0) {
            swr_free(&resampler_);
            av_channel_layout_uninit(&layout);
            return kError;
        }
        resamplerRate_ = input->sample_rate;
        resamplerFormat_ = input->format;
    }
    // The resampler checks every frame against the layout it was built
    // for: a frame whose producer left the order unspecified is shown to it
    // with that default layout.
    AVFrame* source = av_frame_alloc();
    const bool ok = source && av_frame_ref(source, input) >= 0 &&
                    av_channel_layout_copy(&source->ch_layout, &layout) >= 0 &&
                    swr_convert_frame(resampler_, out, source) >= 0;
    av_frame_free(&source);
    av_channel_layout_uninit(&layout);
    if (!ok) return kError;
    out->pts = input->pts;
    output_.setLineSize(0, param_.channels * kBytesPerSample * out->nb_samples);
    return kOk;
}

int SimpleEncoder::receivePacket(Packet* packet) {
    if (!packet || !packet->packet) return kError;
    if (!pending_) return drained_ ? kFinished : kError;
    const AVFrame* out = output_.avFrame();
    av_packet_unref(packet->packet);
    // The packet keeps a reference to the samples, so it stays valid after
    // the next frame replaces them (a pool task hands packets on later).
    if (out->buf[0]) {
        packet->packet->buf = av_buffer_ref(out->buf[0]);
        if (!packet->packet->buf) return kError;
    }
    packet->packet->data = out->data[0];
    packet->packet->size = output_.lineSize(0);
    packet->packet->pts = packet->packet->dts = out->pts;
    packet->keyFrame = out->key_frame != 0;
    pending_ = false;
    return kOk;
}

int SimpleEncoder::sendDrain() {
    drained_ = true;
    return kOk;
}

int SimpleEncoder::flush() { return kOk; }

bool SimpleEncoder::updateParam(const EncoderParam& param) {
    // Neither a bit rate nor a GOP applies to raw samples.
    if (param.sampleRate > 0) param_.sampleRate = param.sampleRate;
    if (param.channels > 0) param_.channels = param.channels;
    return true;
}

EncoderParam SimpleEncoder::getParam() const {
    EncoderParam param{-1, -1, -1, -1, -1, -1, -1, -1};
    param.sampleRate = param_.sampleRate;
    param.channels = param_.channels;
    return param;
}

std::unique_ptr<uint8_t[]> SimpleEncoder::getExtraData(int32_t* length) {
    if (length) *length = 0;
    return nullptr;
}

}  // namespace kmedia::codec
