#pragma once

// Audio frames of the codec tests, made sample by sample.

#include <cstdint>
#include <functional>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "media/common/frame.h"

namespace halvo::test {

// Lays `frame` out as `samples` interleaved signed 16-bit samples a channel
// at `rate`, stamped `pts`, sample `s` of channel `c` being `sample(s, c)`.
// av_frame_get_buffer's result: negative, and nothing written, when the
// frame got no buffer.
inline int fillS16Frame(kmedia::Frame& frame, int rate, int channels, int samples, int64_t pts,
                        const std::function<int16_t(int s, int c)>& sample) {
    AVFrame* f = frame.avFrame();
    f->nb_samples = samples;
    f->format = AV_SAMPLE_FMT_S16;
    f->sample_rate = rate;
    av_channel_layout_default(&f->ch_layout, channels);
    const int allocated = av_frame_get_buffer(f, 0);
    if (allocated < 0) return allocated;
    auto* data = reinterpret_cast<int16_t*>(f->data[0]);
    for (int s = 0; s < samples; ++s) {
        for (int c = 0; c < channels; ++c) data[s * channels + c] = sample(s, c);
    }
    f->pts = pts;
    frame.setFormat(kmedia::format::kS16);
    return allocated;
}

}  // namespace halvo::test
