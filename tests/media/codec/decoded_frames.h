/*
 * Decodes one stream of a media file straight through libavformat and libavcodec and hands back
 * the frames in a vector. Nothing is reported on failure: a file that cannot be opened, has no
 * such stream or has no usable decoder gives an empty vector.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media/common/frame.h"

namespace halvo::test {

// Every frame of the first stream of `type` in a media file, decoded by
// libavcodec and wrapped as the framework's frames (format code, clock of
// the stream's time base). Pictures stay in the decoder's pixel format;
// audio in its sample format.
inline std::vector<std::unique_ptr<kmedia::Frame>> decodeFile(const std::string& path, AVMediaType type) {
    std::vector<std::unique_ptr<kmedia::Frame>> frames;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return frames;
    const AVCodec* codec = nullptr;
    const int index = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, type, -1, -1, &codec, 0)
                          : -1;
    // An index below zero means the probe or the stream search failed; the context then stays null
    // and the decoding block is skipped.
    AVCodecContext* context = index >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    if (context && avcodec_parameters_to_context(context, format->streams[index]->codecpar) >= 0 &&
        avcodec_open2(context, codec, nullptr) >= 0) {
        const AVRational base = format->streams[index]->time_base;
        AVPacket* packet = av_packet_alloc();
        auto take = [&] {
            for (;;) {
                auto frame = std::make_unique<kmedia::Frame>();
                if (avcodec_receive_frame(context, frame->avFrame()) < 0) return;
                AVFrame* f = frame->avFrame();
                // A packet may carry no timestamp of its own; libavcodec's best effort fills the
                // gap from the decoding timestamps.
                f->pts = f->best_effort_timestamp;
                frame->clockRate = base.num == 1 ? base.den : 90000;
                if (type == AVMEDIA_TYPE_VIDEO) {
                    frame->format = kmedia::pixelFormatToMediaFormat(f->format);
                } else {
                    frame->format = f->format == AV_SAMPLE_FMT_S16    ? kmedia::format::kS16
                                    : f->format == AV_SAMPLE_FMT_FLTP ? kmedia::format::kFLTP
                                                                      : kmedia::format::kNone;
                }
                frames.push_back(std::move(frame));
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            // Emptying the decoder after an accepted packet leaves it room for the next one. A
            // packet it refuses is passed over and reading goes on.
            if (packet->stream_index == index && avcodec_send_packet(context, packet) >= 0) take();
            av_packet_unref(packet);
        }
        // The null packet starts the drain, which releases the pictures still held back for
        // reordering.
        avcodec_send_packet(context, nullptr);
        take();
        av_packet_free(&packet);
    }
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return frames;
}

}  // namespace halvo::test
