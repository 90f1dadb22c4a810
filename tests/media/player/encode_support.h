#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "media/codec/encoder.h"
#include "media/common/frame_queue.h"
#include "media/player/encode.h"
#include "tests/media/codec/es_queue_frames.h"
#include "tests/media/player/codec_task_support.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"
#include "util/threads/semaphore.h"

namespace halvo::test {

// The calls of every scripted encoder of a test, in the order they came,
// each prefixed with its encoder's name.
struct EncoderJournal {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    // Index of the first line equal to `line`, or -1.
    int indexOf(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == line) return static_cast<int>(i);
        }
        return -1;
    }
};

// An encoder answering with the codes of the encoder interface as scripted:
// each frame accepted gives one packet of `packetBytes` bytes (byte value =
// the low byte of its pts) carrying the frame's pts; the first packet is a
// key frame, and so is every packet when `allKeys`.
class ScriptedVideoEncoder : public kmedia::codec::Encoder {
public:
    ScriptedVideoEncoder(std::string name, EncoderJournal* journal) : name_(std::move(name)), journal_(journal) {}

    bool updateParam(const kmedia::codec::EncoderParam&) override { return false; }
    kmedia::codec::EncoderParam getParam() const override { return {}; }
    int flush() override { return 0; }
    int sendDrain() override {
        std::lock_guard<std::mutex> lock(mutex_);
        drained_ = true;
        journal_->add(name_ + ":drain");
        return 0;
    }
    int sendFrame(const kmedia::Frame* frame) override {
        if (sendGate) sendGate->wait();
        std::lock_guard<std::mutex> lock(mutex_);
        const int answer = next(sendAnswers);
        journal_->add(name_ + ":frame" + std::to_string(frame->avFrame()->pts) + "=" + std::to_string(answer));
        if (answer == 0) pending_.push_back(frame->avFrame()->pts);
        return answer;
    }
    int receivePacket(kmedia::Packet* packet) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const int scripted = next(receiveAnswers);
        if (scripted != 0) {
            journal_->add(name_ + ":receive=" + std::to_string(scripted));
            return scripted;
        }
        if (pending_.empty()) {
            if (!drained_) return -3;
            journal_->add(name_ + ":finished");
            return 1;
        }
        const int64_t pts = pending_.front();
        pending_.pop_front();
        if (av_new_packet(packet->packet, packetBytes) < 0) return -1;
        std::memset(packet->packet->data, static_cast<int>(pts & 0xFF), static_cast<size_t>(packetBytes));
        packet->packet->pts = packet->packet->dts = pts;
        packet->keyFrame = allKeys || packets_++ == 0;
        return 0;
    }
    std::unique_ptr<uint8_t[]> getExtraData(int32_t* length) override {
        static const uint8_t kSets[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE};
        auto copy = std::make_unique<uint8_t[]>(sizeof(kSets));
        std::memcpy(copy.get(), kSets, sizeof(kSets));
        *length = sizeof(kSets);
        return copy;
    }

    static std::string parameterSets() {
        int32_t n = 0;
        auto bytes = ScriptedVideoEncoder("", nullptr).getExtraData(&n);
        return std::string(reinterpret_cast<const char*>(bytes.get()), static_cast<size_t>(n));
    }

    // Answers 0 unless scripted; set before the encoder is handed over.
    std::deque<int> sendAnswers;
    std::deque<int> receiveAnswers;
    int packetBytes = 100;
    bool allKeys = false;
    Latch* sendGate = nullptr;  // when set, each frame waits for it to open

private:
    static int next(std::deque<int>& script) {
        if (script.empty()) return 0;
        const int answer = script.front();
        script.pop_front();
        return answer;
    }

    std::string name_;
    EncoderJournal* journal_;
    std::mutex mutex_;
    std::deque<int64_t> pending_;
    bool drained_ = false;
    int packets_ = 0;
};

// What the stage told its listener.
struct EncodeEvents : kmedia::player::Encode::StatusListener {
    void onVideoFrameEncoded(int32_t, int32_t, int32_t, const kmedia::Frame* frame) override {
        encodedPts.push_back(frame->avFrame()->pts);
    }
    void onEncodeFinished(int32_t dataId, int32_t programId, int32_t) override {
        ++finished;
        finishedIds = {dataId, programId};
    }
    void onAudioLevel(int32_t, int32_t, float level) override { levels.push_back(level); }

    std::vector<int64_t> encodedPts;
    int finished = 0;
    std::pair<int32_t, int32_t> finishedIds{0, 0};
    std::vector<float> levels;
};

// Queues a picture of the given size, its luma filled by `fill` (or grey).
inline bool pushPicture(kmedia::FrameQueue& queue, int width, int height, int64_t pts, int64_t wallMs,
                        const uint8_t* yuv = nullptr, int32_t format = kmedia::format::kYUV420P) {
    kmedia::FrameQueue::Slot* slot = queue.writeSlot();
    if (!slot) return false;
    av_frame_unref(slot->avFrame());
    slot->setFormat(format);
    AVFrame* f = slot->avFrame();
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f, 0) < 0) return false;
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? width : width / 2;
        const int h = plane == 0 ? height : height / 2;
        for (int y = 0; y < h; ++y) {
            uint8_t* row = f->data[plane] + static_cast<ptrdiff_t>(y) * f->linesize[plane];
            if (yuv) {
                std::memcpy(row, yuv, static_cast<size_t>(w));
                yuv += w;
            } else {
                std::memset(row, 128, static_cast<size_t>(w));
            }
        }
    }
    f->pts = pts;
    slot->clockRate = 90000;
    slot->sideValue = wallMs;
    queue.push();
    return true;
}

// Queues `samples` interleaved 16-bit samples, each `value` unless `data` is given.
inline bool pushSamples(kmedia::FrameQueue& queue, int samples, int rate, int channels, int64_t pts,
                        int16_t value = 0, const int16_t* data = nullptr, int32_t clock = 90000) {
    kmedia::FrameQueue::Slot* slot = queue.writeSlot();
    if (!slot) return false;
    av_frame_unref(slot->avFrame());
    slot->setFormat(kmedia::format::kS16);
    AVFrame* f = slot->avFrame();
    f->nb_samples = samples;
    f->sample_rate = rate;
    av_channel_layout_default(&f->ch_layout, channels);
    if (av_frame_get_buffer(f, 0) < 0) return false;
    auto* out = reinterpret_cast<int16_t*>(f->data[0]);
    for (int i = 0; i < samples * channels; ++i) out[i] = data ? data[i] : value;
    f->pts = pts;
    slot->clockRate = clock;
    queue.push();
    return true;
}

// Runs the stage's passes on this thread, waiting on its wake event
// between them, until `done` holds (false when the deadline passes).
inline bool pumpEncode(kmedia::player::Encode& encode, const std::shared_ptr<kutil::threads::Semaphore>& wake,
                       const std::function<bool()>& done) {
    return pumpUntil(wake, [&] {
        encode.process();
        return done();
    });
}

}  // namespace halvo::test
