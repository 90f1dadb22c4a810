#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "media/avprocess/audio_processor.h"
#include "media/avprocess/process_chain.h"
#include "media/avprocess/video_processor.h"
#include "media/common/frame_queue.h"
#include "tests/support/child_process.h"

namespace halvo::test::avprocess {

using kmedia::Frame;
using kmedia::FrameQueue;
using kmedia::avprocess::AudioProcessor;
using kmedia::avprocess::Processor;

// 16-bit mono samples of a tone that sox makes at `rate`.
inline std::vector<int16_t> soxTone(int rate, int samples, int hz = 440) {
    const double seconds = static_cast<double>(samples) / rate;
    const CommandResult r = runCommand({"sox", "-n", "-t", "raw", "-r", std::to_string(rate), "-e", "signed", "-b",
                                        "16", "-c", "1", "-", "synth", std::to_string(seconds), "sine",
                                        std::to_string(hz), "vol", "0.5"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<int16_t> out(r.out.size() / 2);
    std::memcpy(out.data(), r.out.data(), out.size() * 2);
    out.resize(static_cast<size_t>(samples));
    return out;
}

// A queue of PCM frames in a shared ring, as the decoders write them.
inline std::shared_ptr<FrameQueue> pcmQueue(int32_t frames = 64, int32_t ringBytes = 1 << 20) {
    auto q = std::make_shared<FrameQueue>(frames);
    EXPECT_TRUE(q->allocSharedRing(ringBytes));
    return q;
}

// Appends one PCM frame; false when the queue has no room.
inline bool pushPcm(FrameQueue& q, const int16_t* samples, int32_t count, int32_t rate, int64_t pts = 0,
                    int64_t timeMs = 0, int32_t channels = 1) {
    FrameQueue::Slot* slot = q.reserve(count * 2);
    if (!slot) return false;
    if (count > 0) std::memcpy(slot->avFrame()->data[0], samples, static_cast<size_t>(count) * 2);
    AVFrame* f = slot->avFrame();
    slot->setFormat(kmedia::format::kS16);
    f->sample_rate = rate;
    f->nb_samples = count / channels;
    av_channel_layout_uninit(&f->ch_layout);
    av_channel_layout_default(&f->ch_layout, channels);
    f->pts = pts;
    slot->clockRate = rate;
    slot->time = timeMs;
    slot->timeScale = 1000;
    q.push();
    q.notifyReadable();
    return true;
}

inline std::vector<int16_t> samplesOf(const Frame& f) {
    std::vector<int16_t> v(static_cast<size_t>(f.lineSize(0) / 2));
    if (!v.empty()) std::memcpy(v.data(), f.avFrame()->data[0], v.size() * 2);
    return v;
}

// Waits for a condition that another thread makes true; false at the deadline.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// What a chain made of some PCM: every output sample, and the length and
// rate of each output frame.
struct ChainOutput {
    std::vector<int16_t> samples;
    std::vector<int32_t> frameSamples;
    std::vector<int32_t> frameRates;
    std::vector<int32_t> results;  // of each pass
};

inline void collectOutput(FrameQueue& q, ChainOutput& out) {
    while (Frame* f = q.front()) {
        const std::vector<int16_t> s = samplesOf(*f);
        out.samples.insert(out.samples.end(), s.begin(), s.end());
        out.frameSamples.push_back(f->avFrame()->nb_samples);
        out.frameRates.push_back(f->avFrame()->sample_rate);
        q.pop();
    }
}

// Pushes `in` into the chain's first input in frames of `frameSamples` at
// `rate`, runs a pass whenever the input is full or used up, and collects
// what leaves. `beforePass` may feed other queues (a reference).
inline ChainOutput runChain(kmedia::avprocess::ProcessChain& chain, const std::vector<int16_t>& in, int32_t rate,
                            int32_t frameSamples = 441, const std::function<void(size_t)>& beforePass = {}) {
    ChainOutput out;
    size_t at = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        while (at < in.size()) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(frameSamples), in.size() - at));
            if (!pushPcm(*chain.inputs[0], in.data() + at, n, rate, static_cast<int64_t>(at), 0)) break;
            at += static_cast<size_t>(n);
        }
        if (beforePass) beforePass(at);
        const size_t before = out.frameSamples.size();
        out.results.push_back(chain.runOnce());
        collectOutput(*chain.output, out);
        // Everything pushed and a pass that made nothing: what stays is
        // less than a block.
        if (at >= in.size() && out.frameSamples.size() == before) break;
    }
    return out;
}

// A chain of the given processors between a fresh input and output.
inline void setUpChain(kmedia::avprocess::ProcessChain& chain,
                       const std::vector<std::shared_ptr<Processor>>& processors) {
    chain.inputs = {pcmQueue(256, 4 << 20)};
    chain.output = pcmQueue(256, 4 << 20);
    for (const auto& p : processors) EXPECT_EQ(chain.add(p), 0);
    chain.linkPeers();
}

// A shared, locked record of what test processors were asked to do.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(lines, {});
    }
};

// An audio processor of any identifier: it answers its scripted codes
// first, then passes blocks of `blockSamples` samples from its input to its
// output at its processing rate (and, while its input is finished, answers
// 2 instead of a negative code, as the audio processors do).
class ScriptedAudio : public AudioProcessor {
public:
    ScriptedAudio(int32_t type, Journal* journal, std::vector<int32_t> script = {}, int32_t blockSamples = 80)
        : type_(type), journal_(journal), script_(script.begin(), script.end()) {
        blockSamples_ = blockSamples;
        blockBuffer_.resize(static_cast<size_t>(blockSamples));
    }
    int32_t type() const override { return type_; }
    void reset() override { note("reset"); }
    void resizeBuffers(int32_t) override {}
    bool negotiateSampleRate(int32_t, int32_t* wanted) override {
        *wanted = processingRate_;
        return true;
    }
    int32_t finishInput() override {
        note("finishInput");
        return AudioProcessor::finishInput();
    }
    int32_t process() override {
        if (!script_.empty()) {
            const int32_t code = script_.front();
            script_.pop_front();
            note("process " + std::to_string(code));
            return code;
        }
        const int32_t rc = passBlock();
        return rc < 0 && state_ == kStateInputFinished ? kFinished : rc;
    }
    void setRate(int32_t rate) { processingRate_ = rate; }
    int32_t produced = 0;

    using AudioProcessor::readBlock;
    using AudioProcessor::stampTemplate;

private:
    int32_t passBlock() {
        if (!output_ || inputs_.empty() || !inputs_[0]) return kNeedsInput;
        const int32_t bytes = blockSamples_ * 2;
        const int32_t rc = readBlock(inputs_[0], &readOffset, &blockTimeMs_, bytes, blockBuffer_.data(), kConvert);
        if (rc != 0) return rc;
        FrameQueue::Slot* slot = output_->reserve(bytes);
        if (!slot) return kNeedsInput;
        std::memcpy(slot->avFrame()->data[0], blockBuffer_.data(), static_cast<size_t>(bytes));
        stampOutput(templateFrame_, *slot);
        slot->avFrame()->nb_samples = blockSamples_;
        ++produced;
        emitFrame(slot);
        return kProgress;
    }
    void note(const std::string& what) {
        if (journal_) journal_->add(std::to_string(type_) + " " + what);
    }
    const int32_t type_;
    Journal* journal_;
    std::deque<int32_t> script_;
};

}  // namespace halvo::test::avprocess

namespace halvo::test::avprocess {

// Video frames of a fixed size and format, pts in 90 kHz ticks.
inline bool pushPicture(FrameQueue& q, int32_t width, int32_t height, int64_t pts,
                        AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P, uint8_t luma = 100) {
    FrameQueue::Slot* slot = q.writeSlot();
    if (!slot) return false;
    AVFrame* f = slot->avFrame();
    av_frame_unref(f);
    f->width = width;
    f->height = height;
    f->format = pixelFormat;
    if (av_frame_get_buffer(f, 32) < 0) return false;
    for (int p = 0; p < 4 && f->data[p]; ++p) {
        const int rows = p == 0 ? height : (height + 1) / 2;
        std::memset(f->data[p], p == 0 ? luma : 128, static_cast<size_t>(f->linesize[p]) * rows);
    }
    slot->format = kmedia::pixelFormatToMediaFormat(pixelFormat);
    f->pts = pts;
    slot->clockRate = 90000;
    slot->mark = 0;
    q.push();
    q.notifyReadable();
    return true;
}

// A video processor of any identifier: its scripted codes first, then one
// frame passed from input to output per call (a reference, no copy).
class ScriptedVideo : public kmedia::avprocess::VideoProcessor {
public:
    ScriptedVideo(int32_t type, Journal* journal, std::vector<int32_t> script = {})
        : type_(type), journal_(journal), script_(script.begin(), script.end()) {}
    int32_t type() const override { return type_; }
    int32_t finishInput() override {
        note("finishInput");
        return VideoProcessor::finishInput();
    }
    void flush() override {
        note("flush");
        for (const auto& input : inputs_) {
            while (input && input->size() > 0) input->pop();
        }
    }
    int32_t process() override {
        ++calls;
        if (onProcess) onProcess();
        if (!script_.empty()) {
            const int32_t code = script_.front();
            script_.pop_front();
            note("process " + std::to_string(code));
            return code;
        }
        if (state_ != kStateRunning && state_ != kStateInputFinished) return kNeedsInput;
        Frame* in = !inputs_.empty() && inputs_[0] ? inputs_[0]->front() : nullptr;
        if (!in) {
            if (state_ != kStateInputFinished) return kNeedsInput;
            state_ = kStateStopped;
            return kFinished;
        }
        FrameQueue::Slot* slot = output_ ? output_->writeSlot() : nullptr;
        if (!slot) return kNeedsInput;
        av_frame_ref(slot->avFrame(), in->avFrame());
        copyTimes(*in, *slot);
        slot->format = in->format;
        produced.fetch_add(1);
        emitFrame(slot);
        inputs_[0]->pop();
        return kProgress;
    }
    std::atomic<int32_t> calls{0};
    std::atomic<int32_t> produced{0};
    std::function<void()> onProcess;  // set before the chain runs

private:
    void note(const std::string& what) {
        if (journal_) journal_->add(std::to_string(type_) + " " + what);
    }
    const int32_t type_;
    Journal* journal_;
    std::deque<int32_t> script_;
};

}  // namespace halvo::test::avprocess
