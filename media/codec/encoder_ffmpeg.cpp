/*
 * Turns raw frames into packets through libavcodec's send and receive calls. InitAudio or
 * InitVideo opens a context first. sendFrame then leads to sendVideo, which restamps the picture
 * in the codec's time base, or to sendAudio, which converts the samples into a FIFO and sends them
 * in encoder-sized pieces. Both paths fill the shared scratch_ frame and go through sendToCodec.
 * receivePacket turns the stamps back into the sender's clock and offers queued audio again when
 * the encoder has run dry. sendDrain ends the stream, after which packets are taken until
 * kFinished.
 */
#include "media/codec/encoder_ffmpeg.h"

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

#include "media/codec/frame_convert.h"
#include "util/log/log.h"

namespace kmedia::codec {

namespace {

constexpr const char* kTag = "EncoderFFmpeg";
// One codec tick is 40 ms: a 90 kHz stamp of 7200 becomes 7200 * 25 / 90000 = 2.
constexpr int kVideoTimeBase = 25;  // frames per second the rate control assumes
constexpr int kQminWithoutCrf = 25;

// Takes const away only so that addresses can be logged with %p, which wants a void*; nothing is
// written through the result.
void* self(const void* encoder) { return const_cast<void*>(encoder); }

// S16 where the encoder takes it; otherwise its first listed format (AAC
// and MP3 take only float or planar formats).
AVSampleFormat chooseSampleFormat(const AVCodec* codec) {
    // The list ends with AV_SAMPLE_FMT_NONE. A missing or empty one says nothing about the
    // encoder, so S16 is assumed.
    const AVSampleFormat* formats = codec->sample_fmts;
    if (!formats || *formats == AV_SAMPLE_FMT_NONE) return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (*f == AV_SAMPLE_FMT_S16) return AV_SAMPLE_FMT_S16;
    }
    return formats[0];
}

// The frame's layout, or the default one of its channel count when the
// producer left the order unspecified.
bool inputLayout(const AVFrame* frame, AVChannelLayout* out) {
    // On success the result may own memory (a custom channel map), so the caller has to
    // uninitialise it.
    const int channels = frame->ch_layout.nb_channels;
    if (channels <= 0) return false;
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        // With a named order, two unspecified channels compare equal to the context's default
        // stereo, so matching input needs no resampler.
        av_channel_layout_default(out, channels);
        return true;
    }
    return av_channel_layout_copy(out, &frame->ch_layout) >= 0;
}

}  // namespace

// scratch_ lives as long as the object and is refilled for every send, while the context, FIFO and
// resampler come and go with each opened codec.
EncoderFFMpeg::EncoderFFMpeg() {
    av_log_set_level(AV_LOG_VERBOSE);
    av_log_set_callback(&EncoderFFMpeg::onFFmpegLog);
    scratch_ = av_frame_alloc();
}

EncoderFFMpeg::~EncoderFFMpeg() {
    freeContext();
    av_frame_free(&scratch_);
}

// Puts all state of one stream back to its start, and may run when nothing is open. codec_ keeps
// its value, so methods have to test context_ to know whether the encoder is open.
void EncoderFFMpeg::freeContext() {
    avcodec_free_context(&context_);
    swr_free(&resampler_);
    av_channel_layout_uninit(&resamplerLayout_);
    resamplerRate_ = 0;
    resamplerFormat_ = -1;
    resamplerFlushed_ = false;
    if (fifo_) av_audio_fifo_free(fifo_);
    fifo_ = nullptr;
    // -1 here and INT64_MIN below mean that no frame has come yet: the first audio stamp starts
    // the count, and the first video stamp is taken without a comparison.
    nextSample_ = -1;
    stampShift_ = 0;
    inputClock_ = 0;
    drained_ = false;
    inFlight_ = 0;
    videoPts_.clear();
    lastCodecPts_ = INT64_MIN;
}

// Decided by the codec that was found, so it is false while there is none.
bool EncoderFFMpeg::isAudio() const { return codec_ && codec_->type == AVMEDIA_TYPE_AUDIO; }

bool EncoderFFMpeg::createCodec(int32_t codec) {
    const AVCodecID id = mediaCodecToAVCodecID(codec);
    // Freed before the lookup result is tested, so a failed lookup leaves the encoder closed and
    // not running on the previous stream's context.
    freeContext();
    codec_ = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
    if (!codec_) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] avcodec_find_encoder error, [%d]", self(this), id);
        return false;
    }
    context_ = avcodec_alloc_context3(codec_);
    if (!context_) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] avcodec_alloc_context3 error, [%p]", self(this),
                          self(codec_));
        return false;
    }
    context_->opaque = this;
    context_->codec_id = id;
    return true;
}

int EncoderFFMpeg::InitAudio(const AudioEncodeParam& param, int32_t bitRate) {
    if (!createCodec(param.codec)) return -1;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] InitAudio: codec=%d, sampleRate=%d, channel=%d, bitRate=%d",
                      self(this), param.codec, param.sampleRate, param.channels, bitRate);
    // Both values are needed below: the rate is the time base's denominator, and the channel count
    // makes the layout.
    if (param.sampleRate <= 0 || param.channels <= 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] audio avcodec_open2 failed, %d", self(this),
                          AVERROR(EINVAL));
        freeContext();
        return -1;
    }
    context_->codec_type = AVMEDIA_TYPE_AUDIO;
    context_->sample_fmt = chooseSampleFormat(codec_);
    context_->sample_rate = param.sampleRate;
    av_channel_layout_default(&context_->ch_layout, param.channels);
    context_->bit_rate = bitRate;
    // One tick is one sample. That lets sendQueuedSamples use a plain sample count as pts: at 8000
    // Hz a piece of 1024 samples lasts 128 ms and moves the stamp on by 1024.
    context_->time_base = AVRational{1, param.sampleRate};
    AVDictionary* options = nullptr;
    // avcodec_open2 takes out the entries it used and leaves the others, so the dictionary has to
    // be freed on success and failure alike.
    av_dict_set(&options, "threads", "auto", 0);
    const int result = avcodec_open2(context_, codec_, &options);
    av_dict_free(&options);
    if (result < 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] audio avcodec_open2 failed, %d", self(this), result);
        freeContext();
        return -1;
    }
    // Made after the open, which is what sets frame_size. The size given is only a first capacity,
    // since the FIFO grows on writing; 1024 serves encoders without a fixed frame size.
    fifo_ = av_audio_fifo_alloc(context_->sample_fmt, context_->ch_layout.nb_channels,
                                context_->frame_size > 0 ? context_->frame_size : 1024);
    if (!fifo_) {
        freeContext();
        return -1;
    }
    return 0;
}

int EncoderFFMpeg::InitVideo(const VideoEncodeParam& param, int32_t mediaFormat, int32_t crf) {
    if (!createCodec(param.codec)) return -1;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] InitVideo: codec=%d, format=%d, width=%d, height=%d",
                      self(this), param.codec, mediaFormat, param.width, param.height);
    context_->codec_type = AVMEDIA_TYPE_VIDEO;
    context_->width = param.width;
    context_->height = param.height;
    // sendVideo rescales stamps into this base, and restoreVideoPts undoes that per packet. The
    // two have to keep agreeing if it changes.
    context_->time_base = AVRational{1, kVideoTimeBase};
    context_->framerate = AVRational{kVideoTimeBase, 1};
    context_->pix_fmt = static_cast<AVPixelFormat>(mediaFormatToPixelFormat(mediaFormat));
    if (param.fullRange) context_->color_range = AVCOL_RANGE_JPEG;
    // Sequence headers go to the extradata, which the writer puts ahead of
    // every key frame.
    context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    context_->gop_size = param.gopSize;
    context_->has_b_frames = 0;
    // No reordering: every packet's decode time is its presentation time
    // (libx265 would otherwise add B-frames).
    context_->max_b_frames = 0;
    context_->refs = 1;
    AVDictionary* options = nullptr;
    // Zero is a valid crf, so only a negative value means that none was chosen.
    if (crf >= 0) {
        av_dict_set(&options, "crf", std::to_string(crf).c_str(), 0);
    } else {
        context_->qmin = kQminWithoutCrf;
    }
    av_dict_set(&options, "threads", param.threads > 0 ? std::to_string(param.threads).c_str() : "auto", 0);
    // Gives up compression for encoding speed.
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "deblock", "0", 0);
    // Entries the encoder does not know stay in the dictionary unused.
    const int result = avcodec_open2(context_, codec_, &options);
    av_dict_free(&options);
    if (result < 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] audio avcodec_open2 failed, %d", self(this), result);
        freeContext();
        return -1;
    }
    return 0;
}

// The result tells only that a context is open: a param without a positive bit rate or GOP size
// changes nothing and still gives true.
bool EncoderFFMpeg::updateParam(const EncoderParam& param) {
    if (!context_) return false;
    // Written into the open context; nothing is reopened. The picture size
    // and the sample format stay those the codec was opened with: its
    // buffers (the x264 picture, the sample FIFO) are sized for them.
    if (param.bitRate > 0) context_->bit_rate = param.bitRate;
    if (!isAudio() && param.gopSize > 0) context_->gop_size = param.gopSize;
    return true;
}

EncoderParam EncoderFFMpeg::getParam() const {
    // Every field starts as "no value"; the branches fill in what their media type has, and a
    // closed encoder reports -1 throughout.
    EncoderParam param{-1, -1, -1, -1, -1, -1, -1, -1};
    if (!context_) return param;
    if (isAudio()) {
        param.sampleRate = context_->sample_rate;
        param.channels = context_->ch_layout.nb_channels;
        param.bitRate = static_cast<int32_t>(context_->bit_rate);
    } else {
        param.width = context_->width;
        param.height = context_->height;
    }
    return param;
}

int EncoderFFMpeg::flush() {
    if (context_) avcodec_flush_buffers(context_);
    if (fifo_) av_audio_fifo_reset(fifo_);
    // nextSample_ names the FIFO's first sample, so it has to go when the FIFO is emptied; the
    // next frame's own stamp starts the count again. Clearing lastCodecPts_ likewise lets later
    // video stamps begin lower than the earlier ones.
    nextSample_ = -1;
    stampShift_ = 0;
    videoPts_.clear();
    lastCodecPts_ = INT64_MIN;
    return 0;
}

// The frame stays the caller's, since the codec takes its own reference. After kTryAgain the codec
// has consumed nothing, and the same content can be sent again once a packet was received.
int EncoderFFMpeg::sendToCodec(AVFrame* frame) {
    const int result = avcodec_send_frame(context_, frame);
    if (result >= 0) return kOk;
    if (result == AVERROR(EAGAIN)) return kTryAgain;
    if (result == AVERROR_EOF) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p][%d] avcodec_send_frame error(eof), encoder stage finish",
                          self(this), codec_->type);
        return kFinished;
    }
    kutil::Log::print(kutil::Log::Error, kTag, "[%p][%d] avcodec_send_frame error, iRet==[%d]", self(this),
                      codec_->type, result);
    return kError;
}

int EncoderFFMpeg::sendFrame(const Frame* frame) {
    if (!context_ || !frame || !codec_) return kError;
    const int result = isAudio() ? sendAudio(frame) : sendVideo(frame);
    // Counts frames given to sendFrame, not pieces given to the codec: an audio frame counts even
    // while its samples still wait in the FIFO.
    if (result == kOk) ++inFlight_;
    return result;
}

int EncoderFFMpeg::sendVideo(const Frame* frame) {
    const AVFrame* input = frame->avFrame();
    // Unlike audio, pictures are not converted on this path, so size and pixel format have to
    // equal the context's exactly.
    if (!input || !input->data[0] || input->width != context_->width || input->height != context_->height ||
        input->format != context_->pix_fmt) {
        return kError;
    }
    // A new reference, so that the source's picture types do not force key
    // frames: the GOP size decides them.
    av_frame_unref(scratch_);
    if (av_frame_ref(scratch_, input) < 0) return kError;
    scratch_->pict_type = AV_PICTURE_TYPE_NONE;
    // Without a clock rate above 1 or without a stamp, the pts goes to the codec unchanged and no
    // pair is stored, so the packet keeps the stamp the codec gives it.
    const bool rescaled = frame->clockRate > 1 && input->pts != AV_NOPTS_VALUE;
    if (rescaled) {
        // Strictly rising in the codec's time base, however close the frames.
        int64_t codecPts = av_rescale_q(input->pts, AVRational{1, frame->clockRate}, context_->time_base);
        // At 60 frames per second in 90 kHz, the stamps 0, 1500 and 3000 round to ticks 0, 0 and
        // 1. The second is raised to 1, and the third, now equal to it, to 2.
        if (lastCodecPts_ != INT64_MIN && codecPts <= lastCodecPts_) codecPts = lastCodecPts_ + 1;
        scratch_->pts = codecPts;
    }
    const int result = sendToCodec(scratch_);
    // Recorded only once the codec took the frame. A refused frame is sent again, and recording it
    // twice would leave a stale pair and push its tick up.
    if (result == kOk && rescaled) {
        lastCodecPts_ = scratch_->pts;
        videoPts_.emplace_back(scratch_->pts, input->pts);
    }
    // Drops the hold on the source's picture now, not at the next send.
    av_frame_unref(scratch_);
    return result;
}

int EncoderFFMpeg::sendAudio(const Frame* frame) {
    const AVFrame* input = frame->avFrame();
    // The sample count sizes the buffers below and the rate is a divisor in rescaling, so both are
    // checked before any use.
    if (!input || !input->data[0] || input->nb_samples <= 0 || input->nb_samples > kMaxSamplesPerFrame ||
        input->sample_rate <= 0) {
        return kError;
    }
    // Samples left from an earlier frame go first; the frame waits while
    // the encoder holds a packet.
    int result = sendQueuedSamples(false);
    // On kTryAgain nothing of this frame has been queued yet, so the caller can send the same
    // frame again without doubling its sound.
    if (result != kOk) return result;
    // Fixed by the first frame and used again in receivePacket to turn stamps back. A clock rate
    // of 1 or less means that the stamps count samples at the input's rate.
    if (inputClock_ <= 0) inputClock_ = frame->clockRate > 1 ? frame->clockRate : input->sample_rate;
    if (nextSample_ < 0) {
        const int64_t pts = input->pts == AV_NOPTS_VALUE ? 0 : input->pts;
        // A first stamp of 90000 in a 90 kHz clock starts an 8000 Hz encoder's count at 8000.
        nextSample_ = av_rescale_q(pts, AVRational{1, inputClock_}, context_->time_base);
    } else if (input->pts != AV_NOPTS_VALUE) {
        // Has to run before queueSamples: it reads how much the FIFO and resampler hold ahead of
        // this frame, which queueing the frame would change.
        followInputStamp(input);
    }
    if (!queueSamples(input)) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] Audio resample in encoder failed, %d(%d) -> %d(%d)",
                          self(this), input->sample_rate, input->ch_layout.nb_channels, context_->sample_rate,
                          context_->ch_layout.nb_channels);
        return kError;
    }
    result = sendQueuedSamples(false);
    // Samples the encoder cannot take now stay queued for the next call.
    return result == kTryAgain ? kOk : result;
}

void EncoderFFMpeg::followInputStamp(const AVFrame* input) {
    // Where the count puts this frame's first sample: after what the FIFO
    // and the resampler still hold.
    int64_t expected = nextSample_ + av_audio_fifo_size(fifo_);
    // Asked for in the encoder's rate, so that the delay adds up with the FIFO's count.
    if (resampler_) expected += swr_get_delay(resampler_, context_->sample_rate);
    const int64_t stamp = av_rescale_q(input->pts, AVRational{1, inputClock_}, context_->time_base) + stampShift_;
    // Jitter within one encoder frame is the count's to smooth; more is lost
    // or skipped audio, whose gap the packets keep as the video does.
    const int64_t tolerance = context_->frame_size > 0
                                  ? context_->frame_size
                                  : av_rescale(input->nb_samples, context_->sample_rate, input->sample_rate);
    const int64_t departure = stamp - expected;
    // With a frame size of 1024, a stamp of 10000 against an expected 9500 departs by 500 and is
    // ignored.
    if (departure >= -tolerance && departure <= tolerance) return;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] audio stamp departs from the sample count by %lld samples",
                      self(this), static_cast<long long>(departure));
    if (departure > 0) {
        // Samples still queued go just ahead of this frame's.
        nextSample_ += departure;
    } else {
        // Stamps already sent are not taken back: the frame follows on
        // directly, and later stamps are read with the same shift.
        stampShift_ -= departure;
    }
}

// The local layout may own memory, so each way out after inputLayout succeeded uninitialises it.
bool EncoderFFMpeg::queueSamples(const AVFrame* input) {
    AVChannelLayout layout{};
    if (!inputLayout(input, &layout)) return false;
    const bool same = input->format == context_->sample_fmt && input->sample_rate == context_->sample_rate &&
                      av_channel_layout_compare(&layout, &context_->ch_layout) == 0;
    // The direct way is open only until a resampler has been built; from then on matching frames
    // pass through one as well.
    if (same && !resampler_) {
        av_channel_layout_uninit(&layout);
        return av_audio_fifo_write(fifo_, reinterpret_cast<void**>(input->extended_data), input->nb_samples) ==
               input->nb_samples;
    }
    // One resampler for the stream; rebuilt only when the input changes.
    const bool rebuild = !resampler_ || resamplerRate_ != input->sample_rate || resamplerFormat_ != input->format ||
                         av_channel_layout_compare(&layout, &resamplerLayout_) != 0;
    if (rebuild) {
        swr_free(&resampler_);
        if (swr_alloc_set_opts2(&resampler_, &context_->ch_layout, context_->sample_fmt, context_->sample_rate,
                                &layout, static_cast<AVSampleFormat>(input->format), input->sample_rate, 0,
                                nullptr) < 0 ||
            swr_init(resampler_) < 0) {
            // Leaves the pointer null, so the next frame builds a new resampler instead of
            // converting with one that was never initialised.
            swr_free(&resampler_);
            av_channel_layout_uninit(&layout);
            return false;
        }
        av_channel_layout_uninit(&resamplerLayout_);
        av_channel_layout_copy(&resamplerLayout_, &layout);
        resamplerRate_ = input->sample_rate;
        resamplerFormat_ = input->format;
    }
    av_channel_layout_uninit(&layout);
    // An upper bound that includes samples held from earlier calls. The extra sample asked for
    // below keeps the allocation from being empty when the bound is 0.
    const int room = swr_get_out_samples(resampler_, input->nb_samples);
    if (room < 0) return false;
    uint8_t** planes = nullptr;
    if (av_samples_alloc_array_and_samples(&planes, nullptr, context_->ch_layout.nb_channels, room + 1,
                                           context_->sample_fmt, 0) < 0) {
        return false;
    }
    // May give fewer samples than the rates suggest, as the filter keeps some back.
    // followInputStamp counts those through swr_get_delay, and sendDrain fetches the last of them.
    const int converted = swr_convert(resampler_, planes, room + 1, const_cast<const uint8_t**>(input->extended_data),
                                      input->nb_samples);
    const bool ok = converted >= 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes), converted) == converted;
    // planes[0] is the single block behind all channels and planes the array of pointers into it,
    // so the block has to be freed first.
    av_freep(&planes[0]);
    av_freep(&planes);
    return ok;
}

int32_t EncoderFFMpeg::chunkSamples() const {
    const int32_t queued = av_audio_fifo_size(fifo_);
    // Encoders that take any count get all that is queued in one send.
    if ((codec_->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || context_->frame_size <= 0) return queued;
    return context_->frame_size;
}

int EncoderFFMpeg::sendQueuedSamples(bool all) {
    // There is no FIFO on the video path, so nothing can be waiting.
    if (!fifo_) return kOk;
    for (;;) {
        const int32_t queued = av_audio_fifo_size(fifo_);
        const int32_t chunk = chunkSamples();
        // With pieces of 1024 and 2500 samples queued, two pieces go out and 452 wait for the next
        // frame; with `all` set those 452 go out as well.
        if (queued <= 0 || (queued < chunk && !all)) return kOk;
        const int32_t n = queued < chunk ? queued : chunk;
        av_frame_unref(scratch_);
        // av_frame_get_buffer sizes its buffers from the sample count, format and layout, so these
        // are set before it.
        scratch_->nb_samples = n;
        scratch_->format = context_->sample_fmt;
        scratch_->sample_rate = context_->sample_rate;
        // The samples are peeked, not read, so a piece the codec refuses is still at the head of
        // the FIFO for the next try.
        if (av_channel_layout_copy(&scratch_->ch_layout, &context_->ch_layout) < 0 ||
            av_frame_get_buffer(scratch_, 0) < 0 ||
            av_audio_fifo_peek(fifo_, reinterpret_cast<void**>(scratch_->extended_data), n) != n) {
            av_frame_unref(scratch_);
            return kError;
        }
        scratch_->pts = nextSample_;
        const int result = sendToCodec(scratch_);
        av_frame_unref(scratch_);
        if (result != kOk) return result;
        // Only after the codec accepted the piece. The FIFO and the count move together, which
        // keeps nextSample_ the stamp of the first sample still queued.
        av_audio_fifo_drain(fifo_, n);
        nextSample_ += n;
    }
}

// May be called again after kTryAgain, once packets have been taken: it goes on with what is still
// queued. With nothing open there is nothing to drain, which counts as success.
int EncoderFFMpeg::sendDrain() {
    if (!context_ || !codec_) return kOk;
    if (isAudio()) {
        if (resampler_ && !resamplerFlushed_) {
            // The samples the resampler still holds for its filter.
            const int room = swr_get_out_samples(resampler_, 0);
            uint8_t** planes = nullptr;
            if (room > 0 && av_samples_alloc_array_and_samples(&planes, nullptr, context_->ch_layout.nb_channels,
                                                               room, context_->sample_fmt, 0) >= 0) {
                // Null input tells the resampler that no more comes, so it gives out its tail.
                const int converted = swr_convert(resampler_, planes, room, nullptr, 0);
                if (converted > 0) av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes), converted);
                av_freep(&planes[0]);
                av_freep(&planes);
            }
            // Keeps a repeated call from asking the resampler for its tail again.
            resamplerFlushed_ = true;
        }
        // The short rest may go only now: encoders of a fixed frame size accept a smaller frame
        // only as the last one.
        const int rest = sendQueuedSamples(true);
        if (rest == kTryAgain) return kTryAgain;
        if (rest == kError) return kError;
    }
    // A null frame starts the codec's drain. It has to follow the queued samples, because the
    // codec takes no frames after it.
    const int result = avcodec_send_frame(context_, nullptr);
    if (result >= 0) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p][%d] send drain avcodec_send_frame succeed]", self(this),
                          codec_->type);
        // From here on receivePacket no longer tries to send queued samples.
        drained_ = true;
        return kOk;
    }
    if (result == AVERROR(EAGAIN)) return kTryAgain;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p][%d] send drain avcodec_send_frame error, sendRet==[%d]",
                      self(this), codec_->type, result);
    return kError;
}

int EncoderFFMpeg::receivePacket(Packet* packet) {
    if (!context_ || !packet || !packet->packet || !codec_) return kError;
    int result = avcodec_receive_packet(context_, packet->packet);
    // Tried once per call: if the encoder still has no packet afterwards, the caller gets
    // kTryAgain and has to send more frames.
    if (result == AVERROR(EAGAIN) && isAudio() && !drained_ && sendQueuedSamples(false) == kOk) {
        // Queued samples the encoder refused before may go in now.
        result = avcodec_receive_packet(context_, packet->packet);
    }
    if (result >= 0) {
        --inFlight_;
        packet->keyFrame = (packet->packet->flags & AV_PKT_FLAG_KEY) != 0;
        // Stamps and duration go from samples back to the sender's clock: 1024 samples at 8000 Hz
        // become 11520 units of 90 kHz.
        if (isAudio() && inputClock_ > 0) av_packet_rescale_ts(packet->packet, context_->time_base, {1, inputClock_});
        // Looked up, not calculated, because ticks of 40 ms have lost the exact stamp: tick 1
        // would come back as 3600 in 90 kHz even if the frame had carried 3000.
        if (!isAudio()) restoreVideoPts(packet->packet);
        return kOk;
    }
    if (result == AVERROR_EOF) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "[%p][%d] avcodec_receive_packet error(eof), encoder stage finish, [%p]", self(this),
                          codec_->type, self(packet));
        return kFinished;
    }
    if (result == AVERROR(EAGAIN)) return kTryAgain;
    kutil::Log::print(kutil::Log::Error, kTag, "[%p][%d] avcodec_receive_packet error, iRet==[%d], [%p]", self(this),
                      codec_->type, result, self(packet));
    return kError;
}

void EncoderFFMpeg::restoreVideoPts(AVPacket* packet) {
    // Without reordering packets leave in the order their frames came.
    while (!videoPts_.empty() && videoPts_.front().first < packet->pts) videoPts_.pop_front();
    // Without an exact match the packet keeps the codec's stamps, and a pair with a later pts
    // stays for its own packet.
    if (videoPts_.empty() || videoPts_.front().first != packet->pts) return;
    packet->pts = packet->dts = videoPts_.front().second;
    videoPts_.pop_front();
}

// The caller owns the copy, which stays valid after the context is freed. The length pointer may
// be null.
std::unique_ptr<uint8_t[]> EncoderFFMpeg::getExtraData(int32_t* length) {
    if (!context_ || !context_->extradata || context_->extradata_size <= 0) {
        if (length) *length = 0;
        return nullptr;
    }
    auto copy = std::make_unique<uint8_t[]>(static_cast<size_t>(context_->extradata_size));
    std::memcpy(copy.get(), context_->extradata, static_cast<size_t>(context_->extradata_size));
    if (length) *length = context_->extradata_size;
    return copy;
}

void EncoderFFMpeg::onFFmpegLog(void* /*object*/, int level, const char* format, va_list args) {
    // FFmpeg hands a custom callback every line whatever the level set, so the filtering has to be
    // done here.
    if (level > av_log_get_level()) return;
    // FFmpeg's verbose lines (the encoder's chosen options and rate control) are kept with the errors:
    // they are what a failed talk or transcode has to be read from in a log of errors only.
    int ours = kutil::Log::Verbose;  // debug and trace
    // FFmpeg's numbers rise with detail, so the tests run from the most severe down and a value
    // between two levels counts as the more detailed one.
    if (level <= AV_LOG_ERROR) {
        ours = kutil::Log::Error;
    } else if (level <= AV_LOG_WARNING) {
        ours = kutil::Log::Warning;
    } else if (level <= AV_LOG_INFO) {
        ours = kutil::Log::Info;
    } else if (level <= AV_LOG_VERBOSE) {
        ours = kutil::Log::Error;
    }
    // Verbose FFmpeg output is frequent: formatted only when it is kept.
    if (ours < kutil::Log::level()) return;
    // Longer lines are cut to 1023 characters and the terminator.
    char line[1024];
    va_list copy;
    // Formatting uses up a va_list, so it works on a copy and leaves the caller's list as it was.
    va_copy(copy, args);
    std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    // Passed as an argument, not as the format, since FFmpeg's text may itself contain percent
    // signs.
    kutil::Log::print(ours, kTag, "%s", line);
}

}  // namespace kmedia::codec
