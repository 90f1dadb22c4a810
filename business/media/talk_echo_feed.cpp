#include "business/media/talk_echo_feed.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace kbusiness::media {

std::shared_ptr<kmedia::FrameQueue> TalkEchoFeed::start() {
    auto fresh = std::make_shared<kmedia::FrameQueue>(kFrames);
    std::atomic_store(&queue_, fresh);
    return fresh;
}

void TalkEchoFeed::stop() { std::atomic_store(&queue_, std::shared_ptr<kmedia::FrameQueue>()); }

std::shared_ptr<kmedia::FrameQueue> TalkEchoFeed::queue() const { return std::atomic_load(&queue_); }

void TalkEchoFeed::onFrame(const kmedia::Frame* frame) {
    if (!frame || !frame->avFrame()) return;
    std::lock_guard<std::mutex> lock(producerMutex_);
    std::shared_ptr<kmedia::FrameQueue> target = queue();
    if (!target) return;
    kmedia::FrameQueue::Slot* slot = target->writeSlot();
    if (!slot) return;
    // A frame without reference-counted buffers (a view into the render's
    // ring) is copied by av_frame_ref, so the slot never points into it.
    if (av_frame_ref(slot->avFrame(), frame->avFrame()) < 0) return;
    slot->copyProperties(*frame);
    slot->avFrame()->format = frame->avFrame()->format;  // copyProperties maps the code over it
    slot->bufferSize = 0;  // the data is the reference's, released by pop
    slot->clearSurface();
    target->push();
    target->notifyReadable();
    counted(slot->avFrame()->sample_rate);
}

void TalkEchoFeed::onSilence(const kmedia::player::AudioFrameInfo* info) {
    if (!info || info->samples < 1 || info->sampleRate < 1) return;
    std::lock_guard<std::mutex> lock(producerMutex_);
    std::shared_ptr<kmedia::FrameQueue> target = queue();
    if (!target) return;
    kmedia::FrameQueue::Slot* slot = target->writeSlot();
    if (!slot) return;
    AVFrame* av = slot->avFrame();
    av_frame_unref(av);
    av->format = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&av->ch_layout, info->channels > 0 ? info->channels : 1);
    av->sample_rate = info->sampleRate;
    av->nb_samples = info->samples;
    // Unpadded: plane 0's line size is the block's payload to the
    // canceller, and padding would hand it samples nobody played.
    if (av_frame_get_buffer(av, 1) < 0) {
        av_frame_unref(av);
        return;
    }
    av_samples_set_silence(av->extended_data, 0, av->nb_samples, av->ch_layout.nb_channels, AV_SAMPLE_FMT_S16);
    av->pts = info->pts;
    slot->format = kmedia::format::kS16;
    slot->clockRate = info->clockRate > 0 ? info->clockRate : 1;
    slot->time = info->playTime;
    slot->timeScale = info->playTimeBase > 0 ? info->playTimeBase : 1;
    slot->bufferSize = 0;
    target->push();
    target->notifyReadable();
    counted(slot->avFrame()->sample_rate);
}

void TalkEchoFeed::counted(int32_t sampleRate) {
    lastSampleRate_.store(sampleRate);
    blocksFed_.fetch_add(1);
}

kmedia::player::AudioDataCallbacks TalkEchoFeed::callbacksOf(const std::shared_ptr<TalkEchoFeed>& feed) {
    kmedia::player::AudioDataCallbacks callbacks;
    callbacks.onAudioFrame = [feed](int64_t, const kmedia::Frame* frame) { feed->onFrame(frame); };
    callbacks.onSilence = [feed](int64_t, const kmedia::player::AudioFrameInfo* info) { feed->onSilence(info); };
    return callbacks;
}

}  // namespace kbusiness::media
