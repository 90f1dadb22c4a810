/*
 * Gives the codec tests an independent reading of media files through libavformat, plus MD5
 * helpers for comparing decoded pictures with ffmpeg's framemd5 output. Everything is copied into
 * plain strings and vectors, so results outlive the libav objects they came from.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

namespace halvo::test {

// One stream of a media file as libavformat demultiplexes it: the stream's
// parameters and every packet, in file order.
struct AvStream {
    bool found = false;
    AVCodecID codecId = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    int bitsPerCodedSample = 0;
    int blockAlign = 0;
    std::string extradata;
    AVRational timeBase{1, 90000};  // of the packets' pts and dts
    struct Packet {
        std::string data;
        // Holds AV_NOPTS_VALUE when the container gives the packet no time, and so does dts.
        int64_t pts = 0;
        bool key = false;
        int64_t dts = 0;
    };
    std::vector<Packet> packets;
};

// The first stream of `type` in the file; found false when there is none.
inline AvStream readAvStream(const std::string& path, AVMediaType type) {
    AvStream out;
    AVFormatContext* format = nullptr;
    // On failure avformat_open_input frees the context itself, so there is nothing to close on
    // this path.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return out;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        // With several streams of the type, libavformat's own ranking decides which is taken.
        const int index = av_find_best_stream(format, type, -1, -1, nullptr, 0);
        if (index >= 0) {
            const AVCodecParameters* par = format->streams[index]->codecpar;
            out.found = true;
            out.codecId = par->codec_id;
            out.width = par->width;
            out.height = par->height;
            out.sampleRate = par->sample_rate;
            out.channels = par->ch_layout.nb_channels;
            out.bitsPerCodedSample = par->bits_per_coded_sample;
            out.blockAlign = par->block_align;
            out.timeBase = format->streams[index]->time_base;
            if (par->extradata) out.extradata.assign(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
            AVPacket* packet = av_packet_alloc();
            while (av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == index) {
                    // The braces fill Packet in declaration order, so the key flag stands between
                    // pts and dts.
                    out.packets.push_back({std::string(reinterpret_cast<const char*>(packet->data), packet->size),
                                           packet->pts, (packet->flags & AV_PKT_FLAG_KEY) != 0, packet->dts});
                }
                // Packets of other streams need this as well, because av_read_frame hands over a
                // new reference each time.
                av_packet_unref(packet);
            }
            av_packet_free(&packet);
        }
    }
    avformat_close_input(&format);
    return out;
}

// Two lowercase digits per byte, high half first: 0xA3 becomes "a3", and the result has 32
// characters.
inline std::string md5Hex(const uint8_t* data, size_t size) {
    uint8_t digest[16];
    av_md5_sum(digest, data, size);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (uint8_t b : digest) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

// The MD5 of a picture packed without padding, as ffmpeg's framemd5 of
// rawvideo computes it.
inline std::string pictureMd5(const AVFrame* frame) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    // Alignment 1 leaves out the row padding that linesize may include, so 320x240 in YUV 4:2:0 is
    // 115200 bytes. A format or size that libavutil rejects gives an empty string.
    const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
    if (size <= 0) return "";
    std::vector<uint8_t> packed(static_cast<size_t>(size));
    av_image_copy_to_buffer(packed.data(), size, frame->data, frame->linesize, format, frame->width, frame->height, 1);
    return md5Hex(packed.data(), packed.size());
}

// The last field of each frame line of `ffmpeg -f framemd5` output.
inline std::vector<std::string> framemd5Column(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // Header lines start with '#'. In a line without a comma rfind gives npos, and npos + 1
        // wraps to 0, so the whole line is kept.
        if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 1));
        at = end + 1;
    }
    for (auto& s : out) {
        while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    }
    return out;
}

}  // namespace halvo::test
