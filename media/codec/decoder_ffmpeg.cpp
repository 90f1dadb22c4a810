#include "media/codec/decoder_ffmpeg.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "media/codec/frame_convert.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/nal_units.h"
#include "platform/video_out/band_shrinker.h"
#include "util/log/log.h"

namespace kmedia::codec {

namespace {

constexpr const char* kTag = "DecodeFFmpeg";
constexpr int kExtradataPadding = 32;
constexpr int kPacketBufferStep = 4096;
constexpr int64_t kOneThreadPixels = 1280 * 720;

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct NameRow {
    int32_t codec;
    const char* name;
};

constexpr NameRow kDecoderNames[] = {
    {kCodecH264, "h264"},         {kCodecH265, "hevc"},    {kCodecMjpeg, "mjpeg"},      {kCodecAac, "aac"},
    {kCodecAac201, "aac"},        {kCodecAac202, "aac"},   {kCodecG711A, "pcm_alaw"},   {kCodecG711U, "pcm_mulaw"},
    {kCodecMp3, "mp3"},           {kCodecG722, "g722"},    {kCodecG726, "g726"},        {kCodecG726Le, "g726le"},
    {kCodecImaAdpcm, "adpcm_ima_wav"}, {kCodecMp2, "mp2"},
};

// The fixed name, else the default decoder of the codec's FFmpeg id; "" when none.
const char* decoderName(int32_t codec) {
    for (const auto& row : kDecoderNames) {
        if (row.codec == codec) return row.name;
    }
    const AVCodecID id = mediaCodecToAVCodecID(codec);
    if (id == AV_CODEC_ID_NONE) return "";
    const AVCodec* fallback = avcodec_find_decoder(id);
    return fallback ? fallback->name : "";
}

// The range swscale takes a layout's samples in, whatever a frame says:
// full for the JPEG layouts and grey, limited for other YUV. RGB has none
// (unspecified): it comes out in the range of the target layout.
AVColorRange scalerRangeOf(int pixelFormat) {
    switch (pixelFormat) {
        case AV_PIX_FMT_YUVJ411P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ444P:
            return AVCOL_RANGE_JPEG;
        default:
            break;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL))) return AVCOL_RANGE_UNSPECIFIED;
    return desc->nb_components <= 2 ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
}

}  // namespace

DecoderFFMpeg::DecoderFFMpeg() {
    av_log_set_level(AV_LOG_FATAL);
    av_log_set_callback(&DecoderFFMpeg::logCallback);
    packet_ = av_packet_alloc();
}

DecoderFFMpeg::~DecoderFFMpeg() {
    freeContext();
    if (packet_) {
        // The packet only pointed at the buffer, which it did not own.
        packet_->data = nullptr;
        packet_->size = 0;
        packet_->buf = nullptr;
        av_packet_free(&packet_);
    }
    av_buffer_unref(&packetBuffer_);
}

bool DecoderFFMpeg::copyPayload(const uint8_t* data, int size) {
    const int needed = size + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!packetBuffer_ || !av_buffer_is_writable(packetBuffer_) ||
        packetBuffer_->size < static_cast<size_t>(needed)) {
        av_buffer_unref(&packetBuffer_);
        // Whole pages, so the P pictures after a key picture fit in its buffer.
        packetBuffer_ = av_buffer_alloc(static_cast<size_t>((needed + kPacketBufferStep - 1) / kPacketBufferStep) *
                                        kPacketBufferStep);
        if (!packetBuffer_) return false;
    }
    std::memcpy(packetBuffer_->data, data, static_cast<size_t>(size));
    std::memset(packetBuffer_->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return true;
}

void DecoderFFMpeg::freeContext() { avcodec_free_context(&context_); }

int DecoderFFMpeg::mediaType() const { return context_ && context_->codec_type == AVMEDIA_TYPE_AUDIO ? 1 : 0; }

int DecoderFFMpeg::createContext(int32_t codec) {
    const char* name = decoderName(codec);
    kutil::Log::print(kutil::Log::Info, kTag, "[%p] codec name = %s", static_cast<void*>(this), name);
    if (!*name) return -1;
    const AVCodec* found = avcodec_find_decoder_by_name(name);
    if (!found) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] can not find decoder = %s", static_cast<void*>(this), name);
        return -1;
    }
    freeContext();
    context_ = avcodec_alloc_context3(found);
    if (!context_) return -1;
    codec_ = found;
    context_->opaque = this;
    context_->codec_id = mediaCodecToAVCodecID(codec);
    return 0;
}

AVPixelFormat DecoderFFMpeg::selectPixelFormat(AVCodecContext* /*context*/, const AVPixelFormat* formats) {
    // The first software format offered: hardware surfaces are never chosen,
    // and 4:2:2, 4:4:4 and 10-bit streams still decode (they are converted
    // to 4:2:0 when they come out).
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(*f);
        if (desc && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *f;
    }
    return AV_PIX_FMT_NONE;
}

int DecoderFFMpeg::openVideo(const VideoFormat* format, const ParameterSets* sets, int threadCount) {
    if (!format || createContext(format->codec) != 0 || !context_) return -1;
    if (sets) {
        const bool hevc = format->codec == kCodecH265;
        const int64_t length = int64_t(sets->spsLength) + sets->ppsLength + (hevc ? sets->vpsLength : 0);
        if (length > 0) {
            auto* extradata = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(length) + kExtradataPadding));
            if (extradata) {
                uint8_t* at = extradata;
                if (hevc) {
                    std::memcpy(at, sets->vps, static_cast<size_t>(sets->vpsLength));
                    at += sets->vpsLength;
                }
                std::memcpy(at, sets->sps, static_cast<size_t>(sets->spsLength));
                at += sets->spsLength;
                std::memcpy(at, sets->pps, static_cast<size_t>(sets->ppsLength));
                at += sets->ppsLength;
                std::memset(at, 0, kExtradataPadding);
                context_->extradata = extradata;
                context_->extradata_size = static_cast<int>(length);
            }
        }
    }
    if (format->width > 0 && format->height > 0) {
        context_->width = format->width;
        context_->height = format->height;
    }
    context_->get_format = &DecoderFFMpeg::selectPixelFormat;
    // Slice threads only unless asked: frame threads would hold frames back.
    context_->thread_type = frameThreads_ ? FF_THREAD_FRAME | FF_THREAD_SLICE : FF_THREAD_SLICE;
    AVDictionary* options = nullptr;
    if (threadCount > 0) {
        context_->thread_count = threadCount;
    } else if (!frameThreads_ && format->width > 0 && format->height > 0 &&
               int64_t{format->width} * format->height <= kOneThreadPixels) {
        // A small picture decodes in a few milliseconds on one thread, and
        // many of them decode at once on the media pool. Slice threads only
        // add to that: a stream in four slices cost 20-45% more processor
        // time on FFmpeg's count of threads than on one, and every decoder
        // kept that count of idle threads besides.
        context_->thread_count = 1;
    } else {
        av_dict_set(&options, "threads", "auto", 0);
    }
    bands_.reset();
    if (format->codec == kCodecH264 && !frameThreads_) {
        // Pictures are reported band by band in decoding order, the order
        // they are decoded in (with frame threads they would not be).
        context_->draw_horiz_band = &DecoderFFMpeg::bandReady;
        context_->slice_flags = SLICE_FLAG_CODED_ORDER;
        bands_ = std::make_unique<platform::video_out::BandShrinker>();
    }
    const int result = avcodec_open2(context_, codec_, &options);
    av_dict_free(&options);
    if (result < 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p][%d] open codec failed %d", static_cast<void*>(this), 0,
                          result);
        freeContext();
        bands_.reset();
        return -1;
    }
    sliceThreads_ = (context_->active_thread_type & FF_THREAD_SLICE) && context_->thread_count > 1;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] open video codec success", static_cast<void*>(this));
    return 0;
}

int DecoderFFMpeg::openAudio(const AudioFormat* format) {
    if (!format || createContext(format->codec) != 0 || !context_) return -1;
    int channels = 0;
    if (format->codec == kCodecG711A || format->codec == kCodecG711U) {
        channels = 1;
        context_->sample_rate = format->codec == kCodecG711A ? 8000 : 16000;
        context_->bit_rate = int64_t(channels) * context_->sample_rate * 16;
    }
    if (format->sampleRate > 0) context_->sample_rate = format->sampleRate;
    if (format->channels > 0) channels = format->channels;
    if (format->bitsPerSample > 0) {
        // The three fields are the stream's own: a product past the 64-bit
        // range leaves the rate as it was.
        int64_t bitRate = 0;
        if (!__builtin_mul_overflow(int64_t{format->bitsPerSample} * format->channels, format->sampleRate, &bitRate)) {
            context_->bit_rate = bitRate;
        }
    }
    if (channels > 0) av_channel_layout_default(&context_->ch_layout, channels);
    // Both fields come from outside (a device's WAV header gives 16 bits
    // each): their product may not fit an int, and is then left unset.
    const int64_t codedBits = int64_t{format->channels} * format->bitsPerSample;
    if (codedBits / 8 > 0 && codedBits <= INT_MAX) context_->block_align = static_cast<int>(codedBits / 8);
    if (codedBits > 0 && codedBits <= INT_MAX) context_->bits_per_coded_sample = static_cast<int>(codedBits);
    context_->codec_type = AVMEDIA_TYPE_AUDIO;
    kutil::Log::print(kutil::Log::Debug, kTag,
                      "[%p] open audio codec sample_rate = %d, channels = %d, bit_rate = %lld,              "
                      "block_align = %d, bits_per_coded_sample = %d",
                      static_cast<void*>(this), context_->sample_rate, context_->ch_layout.nb_channels,
                      static_cast<long long>(context_->bit_rate), context_->block_align,
                      context_->bits_per_coded_sample);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "threads", "auto", 0);
    const int result = avcodec_open2(context_, codec_, &options);
    av_dict_free(&options);
    if (result < 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p][%d] open codec failed %d", static_cast<void*>(this), 1,
                          result);
        freeContext();
        return -1;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] open audio codec success", static_cast<void*>(this));
    return 0;
}

int DecoderFFMpeg::flush() {
    if (context_) avcodec_flush_buffers(context_);
    if (bands_) bands_->reset();
    return 0;
}

void DecoderFFMpeg::bandReady(AVCodecContext* context, const AVFrame* picture, int* /*offset*/, int y, int type,
                              int height) {
    auto* self = static_cast<DecoderFFMpeg*>(context->opaque);
    if (self && self->bands_) self->bands_->onBand(picture, y, height, type == 3 /* a frame, not a field */);
}

void DecoderFFMpeg::checkSlices(const uint8_t* data, int size) {
    // One slice per packet decodes on the calling thread, in order. A
    // packet that is not an Annex B byte stream cannot be told apart.
    int slices = 0;
    int32_t at = findNextStartCode(data, 0, size);
    if (at != 0 && !(at == 1 && data[0] == 0)) {
        bands_->stop();
        return;
    }
    while (at >= 0) {
        const int32_t header = at + 3;
        const int type = h264NalType(data[header]);
        if (type >= 1 && type <= 5 && ++slices > 1) {
            bands_->stop();
            return;
        }
        at = findNextStartCode(data, header, size);
    }
}

int DecoderFFMpeg::sendDrain() {
    if (!codec_ || !context_) return 0;
    packet_->data = nullptr;
    packet_->size = 0;
    packet_->pts = 0;
    const int result = avcodec_send_packet(context_, packet_);
    if (result < 0) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p][%d] send drain avcodec_send_packet error, [%d]",
                          static_cast<void*>(this), mediaType(), result);
        return result == AVERROR(EAGAIN) ? kTryAgain : kError;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p][%d] send drain avcodec_send_packet succeed",
                      static_cast<void*>(this), mediaType());
    return kOk;
}

int DecoderFFMpeg::sendPacket(const DecoderInput* input) {
    if (!codec_ || !context_) return kError;
    if (!input || !input->data || input->size <= 0) return kOk;
    const int64_t start = nowMs();
    if (!copyPayload(input->data, input->size)) return kError;
    if (bands_ && sliceThreads_ && !bands_->stopped()) checkSlices(packetBuffer_->data, input->size);
    packet_->buf = packetBuffer_;
    packet_->data = packetBuffer_->data;
    packet_->size = input->size;
    packet_->pts = input->pts;
    packet_->dts = AV_NOPTS_VALUE;
    const int result = avcodec_send_packet(context_, packet_);
    packet_->buf = nullptr;
    packet_->data = nullptr;
    packet_->size = 0;
    int answer = kOk;
    if (result == AVERROR(EAGAIN)) {
        answer = kTryAgain;
    } else if (result == AVERROR_EXTERNAL) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p][%d] avcodec_send_packet error in external library",
                          static_cast<void*>(this), mediaType());
        answer = kExternal;
    } else if (result < 0) {
        answer = kError;
    }
    const int64_t elapsed = nowMs() - start;
    if (elapsed > kSlowCallMs) {
        kutil::Log::print(kutil::Log::Warning, kTag, "[%p][%d] decode in over time limit, %lld, size:%d",
                          static_cast<void*>(this), mediaType(), static_cast<long long>(elapsed), input->size);
    }
    return answer;
}

int DecoderFFMpeg::receiveFrame(Frame* frame) {
    if (!codec_ || !context_ || !frame || !frame->avFrame()) return kError;
    const int64_t start = nowMs();
    // The decoder fills the slot's AVFrame itself; an own buffer the slot
    // had is gone with it.
    frame->bufferSize = 0;
    const int result = avcodec_receive_frame(context_, frame->avFrame());
    int answer = kOk;
    if (result == AVERROR_EOF) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p][%d] avcodec_receive_frame eof, decoder stage finish",
                          static_cast<void*>(this), mediaType());
        answer = kEnd;
    } else if (result == AVERROR(EAGAIN)) {
        answer = kTryAgain;
    } else if (result == AVERROR_EXTERNAL) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p][%d] avcodec_receive_frame error in external library",
                          static_cast<void*>(this), mediaType());
        answer = kExternal;
    } else if (result < 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p][%d] avcodec_receive_frame error, [%d]",
                          static_cast<void*>(this), result, mediaType());
        answer = kError;
    } else {
        // Decode-error flags (concealed damage) do not reject a frame.
        answer = mediaType() == 1 ? finishAudioFrame(frame) : finishVideoFrame(frame);
    }
    const int64_t elapsed = nowMs() - start;
    if (elapsed > kSlowCallMs) {
        kutil::Log::print(kutil::Log::Warning, kTag, "[%p][%d] decode out over time limit, %lld",
                          static_cast<void*>(this), mediaType(), static_cast<long long>(elapsed));
    }
    return answer;
}

int DecoderFFMpeg::finishAudioFrame(Frame* frame) {
    AVFrame* decoded = frame->avFrame();
    const int channels = decoded->ch_layout.nb_channels;
    if (decoded->format != AV_SAMPLE_FMT_S16) {
        // Layouts some decoders leave unspecified become the default of
        // their channel count, so the resampler can work with them.
        av_channel_layout_uninit(&decoded->ch_layout);
        av_channel_layout_default(&decoded->ch_layout, channels);
        Frame converted;
        if (convertSampleFormat(static_cast<AVSampleFormat>(decoded->format), decoded, AV_SAMPLE_FMT_S16,
                                converted.avFrame()) != 0) {
            av_frame_unref(decoded);
            return kError;
        }
        converted.avFrame()->pts = decoded->pts;
        *frame = std::move(converted);
        decoded = frame->avFrame();
    }
    frame->setFormat(format::kS16);
    frame->setLineSize(0, channels * decoded->nb_samples * 2);
    return kOk;
}

int DecoderFFMpeg::finishVideoFrame(Frame* frame) {
    AVFrame* decoded = frame->avFrame();
    const int pixelFormat = decoded->format;
    if (pixelFormat == AV_PIX_FMT_NV12) {
        frame->setFormat(format::kNV12);
        return kOk;
    }
    if (pixelFormat == AV_PIX_FMT_YUV420P || pixelFormat == AV_PIX_FMT_YUVJ420P) {
        if (bands_) bands_->attach(decoded);
    } else {
        // The displays take 4:2:0 only: other layouts are converted here,
        // on the decoding thread. swscale converts between the ranges it
        // takes the two layouts in. Sources it takes as full range go to the
        // full-range layout, so no samples are squeezed (a JPEG source's
        // pictures match those of one coded in 4:2:0) and the range the
        // source tells, full when it tells none, stays true; RGB comes out
        // full range. Other YUV goes to the limited layout, which it is
        // taken in, and keeps its range and its label.
        const AVColorRange taken = scalerRangeOf(pixelFormat);
        Frame converted;
        AVFrame* target = converted.avFrame();
        av_frame_copy_props(target, decoded);
        target->format = taken == AVCOL_RANGE_MPEG ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUVJ420P;
        if (convertAVFrame(decoded, target, false) != 0) {
            av_frame_unref(decoded);
            return kError;
        }
        if (taken == AVCOL_RANGE_UNSPECIFIED ||
            (taken == AVCOL_RANGE_JPEG && target->color_range == AVCOL_RANGE_UNSPECIFIED)) {
            target->color_range = AVCOL_RANGE_JPEG;
        }
        *frame = std::move(converted);
    }
    frame->setFormat(format::kYUV420P);
    return kOk;
}

void DecoderFFMpeg::logCallback(void* /*object*/, int level, const char* format, va_list args) {
    if (level > av_log_get_level()) return;
    char line[1024];
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    int ours = kutil::Log::Verbose;
    if (level <= AV_LOG_ERROR) {
        ours = kutil::Log::Error;
    } else if (level <= AV_LOG_WARNING) {
        ours = kutil::Log::Warning;
    } else if (level <= AV_LOG_INFO) {
        ours = kutil::Log::Info;
    }
    kutil::Log::print(ours, kTag, "%s", line);
}

}  // namespace kmedia::codec
