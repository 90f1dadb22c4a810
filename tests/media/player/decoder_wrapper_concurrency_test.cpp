#include "media/player/decoder_wrapper.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/media/player/codec_task_support.h"

namespace kmedia::player {
namespace {

using halvo::test::CodecScript;
using halvo::test::MediaPoolGate;
using halvo::test::pumpUntil;

// A decoder that answers from its script and otherwise gives one frame per
// accepted packet, stamped with the packet's pts. A flush drops what waits
// and, as FFmpeg's does, ends a drain: no end of it comes after.
class ScriptedDecoder : public codec::Decoder, public CodecScript {
public:
    int flush() override {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back("flush");
        pending.clear();
        drained = false;
        return 0;
    }
    int sendDrain() override { return answerDrain(); }
    int sendPacket(const codec::DecoderInput* input) override {
        return answerSend(input->pts, [&](int answer) {
            return "packet" + std::to_string(input->pts) + ":" + std::to_string(answer);
        });
    }
    int receiveFrame(Frame* frame) override {
        return answerReceive([&](int64_t pts) { frame->avFrame()->pts = pts; });
    }
};

struct Fixture {
    explicit Fixture(bool async = true) {
        wrapper->init(decoder, async, pool);
        DecoderWrapper::Callbacks callbacks;
        callbacks.mediaType = 0;
        callbacks.onFlushed = [this](int32_t type) { flushed.push_back(type); };
        callbacks.onError = [this](int32_t type) { errors.push_back(type); };
        wrapper->setCallbacks(callbacks);
        wrapper->setWakeEvent(wake);
    }
    // A complete frame of the program's queue, sharing its block.
    kutil::container::ESBufferFrame frame(int64_t pts) {
        const std::string data(100, static_cast<char>(pts));
        EXPECT_TRUE(source.write(data.data(), static_cast<unsigned>(data.size()), true));
        kutil::container::ESBufferFrameHeader header;
        header.pts = pts;
        source.setTailHeader(header);
        source.markEnd();
        kutil::container::ESBufferFrame f = source.tailNode()->value;
        return f;
    }
    // Receives until `want` frames came or the wrapper answers 1.
    std::vector<int64_t> collect(size_t want) {
        std::vector<int64_t> pts;
        pumpUntil(wake, [&] {
            Frame out;
            last = wrapper->receive(&out);
            if (last == 0) pts.push_back(out.avFrame()->pts);
            return pts.size() >= want || last == 1;
        });
        return pts;
    }
    std::shared_ptr<kutil::RefCountMemPool> pool = std::make_shared<kutil::RefCountMemPool>(1 << 20, true, 0);
    kutil::container::ESBufferQueue source{64, pool, true};
    std::shared_ptr<ScriptedDecoder> decoder = std::make_shared<ScriptedDecoder>();
    std::shared_ptr<DecoderWrapper> wrapper = DecoderWrapper::create();
    std::shared_ptr<kutil::threads::Semaphore> wake{kutil::threads::Semaphore::create()};
    std::vector<int32_t> flushed;
    std::vector<int32_t> errors;
    int last = 0;
};

TEST(DecoderWrapperTest, AFullInputAnswersMinusThreeAndStillPostsTheTask) {
    Fixture f;
    {
        MediaPoolGate gate;
        auto a = f.frame(1);
        auto b = f.frame(2);
        auto c = f.frame(3);
        EXPECT_EQ(f.wrapper->send(&a), 0);
        EXPECT_EQ(f.wrapper->send(&b), 0);
        EXPECT_TRUE(f.wrapper->inputFull());
        EXPECT_EQ(f.wrapper->send(&c), -3);
        EXPECT_TRUE(f.wrapper->taskPosted());
    }
    EXPECT_EQ(f.collect(2), (std::vector<int64_t>{1, 2}));
}

TEST(DecoderWrapperTest, ADrainDeliversTheRemainingFramesThenTheEnd) {
    Fixture f;
    f.decoder->drainAnswers = {-3, 0};
    for (int64_t pts = 1; pts <= 2; ++pts) {
        auto frame = f.frame(pts);
        ASSERT_EQ(f.wrapper->send(&frame), 0);
    }
    EXPECT_EQ(f.wrapper->sendDrain(), 0);
    EXPECT_EQ(f.collect(SIZE_MAX), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(f.last, 1);
    EXPECT_TRUE(f.wrapper->finished());
    const auto calls = f.decoder->takeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "drain-3"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "drain0"), 1);
}

// The report comes when the owner next asks for a frame, or when it runs
// the task's messages by themselves.
TEST(DecoderWrapperTest, AFlushRunsInTheTaskAndIsReportedOnTheOwnersThread) {
    const struct {
        const char* name;
        bool receive;
    } rows[] = {{"asking for a frame", true}, {"running the messages", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        {
            MediaPoolGate gate;
            auto frame = f.frame(5);
            ASSERT_EQ(f.wrapper->send(&frame), 0);
            EXPECT_EQ(f.wrapper->flush(), -2);
        }
        ASSERT_TRUE(pumpUntil(f.wake, [&] {
            if (row.receive) {
                Frame out;
                f.wrapper->receive(&out);
            } else {
                f.wrapper->processMessages();
            }
            return !f.flushed.empty();
        }));
        EXPECT_EQ(f.flushed, (std::vector<int32_t>{0}));
        EXPECT_EQ(f.decoder->takeCalls().back(), "flush");
    }
}

// A flush while the task fetches the pictures of a drain it sent: the
// flushed decoder gives no end, so the task must stop asking for one.
TEST(DecoderWrapperTest, AFlushAfterTheDrainWasSentEndsTheDrain) {
    Fixture f;
    // The pictures stay in the decoder until the drain, as reordered ones do.
    f.decoder->receiveAnswers = {-3, -3, -3};
    for (int64_t pts = 1; pts <= 2; ++pts) {
        auto frame = f.frame(pts);
        ASSERT_EQ(f.wrapper->send(&frame), 0);
    }
    ASSERT_EQ(f.wrapper->sendDrain(), 0);
    // Each picture of the drain needs a receive of the owner to bring the
    // task back: stopped as soon as the drain went, at most one came out.
    ASSERT_TRUE(pumpUntil(f.wake, [&] {
        if (f.wrapper->task()->drainSent.load()) return true;
        Frame out;
        f.wrapper->receive(&out);
        return false;
    }));
    EXPECT_EQ(f.wrapper->flush(), -2);
    ASSERT_TRUE(pumpUntil(f.wake, [&] {
        Frame out;
        f.wrapper->receive(&out);
        return !f.flushed.empty() && !f.wrapper->taskPosted();
    })) << "the task keeps itself posted after the flush";
    ASSERT_TRUE(MediaPoolGate::settle());
    Frame out;
    EXPECT_EQ(f.wrapper->receive(&out), -3);
    EXPECT_FALSE(f.wrapper->taskPosted());
    EXPECT_FALSE(f.wrapper->task()->drainSent.load());
    EXPECT_FALSE(f.wrapper->finished());
    // The flushed decoder decodes again.
    auto frame = f.frame(3);
    ASSERT_EQ(f.wrapper->send(&frame), 0);
    EXPECT_EQ(f.collect(1), (std::vector<int64_t>{3}));
}

TEST(DecoderWrapperTest, ARefusedPacketIsRetriedAfterAFrameIsFetched) {
    Fixture f;
    f.decoder->sendAnswers = {0, -3, 0};
    {
        MediaPoolGate gate;
        for (int64_t pts = 1; pts <= 2; ++pts) {
            auto frame = f.frame(pts);
            ASSERT_EQ(f.wrapper->send(&frame), 0);
        }
    }
    EXPECT_EQ(f.collect(2), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(f.decoder->takeCalls(), (std::vector<std::string>{"packet1:0", "packet2:-3", "packet2:0"}));
}

// A run that ends with a frame hands over the frame and its end in one
// message: one wake of the owner per frame, and the next send still finds
// the task stopped and posts it again.
TEST(DecoderWrapperTest, AFrameThatEndsTheRunWakesTheOwnerOnce) {
    Fixture f;
    for (int64_t pts = 1; pts <= 3; ++pts) {
        SCOPED_TRACE("frame " + std::to_string(pts));
        const uint64_t before = f.wake->signalCount();
        auto frame = f.frame(pts);
        ASSERT_EQ(f.wrapper->send(&frame), 0);
        std::vector<int64_t> got;
        ASSERT_TRUE(pumpUntil(f.wake, [&] {
            Frame out;
            if (f.wrapper->receive(&out) == 0) got.push_back(out.avFrame()->pts);
            return !got.empty() && !f.wrapper->taskPosted();
        }));
        ASSERT_TRUE(MediaPoolGate::settle());
        EXPECT_EQ(got, (std::vector<int64_t>{pts}));
        EXPECT_EQ(f.wake->signalCount(), before + 1);
    }
}

TEST(DecoderWrapperTest, AFailedDrainReportsOneErrorAndIsNotRetried) {
    Fixture f;
    f.decoder->drainAnswers = {-1};
    EXPECT_EQ(f.wrapper->sendDrain(), 0);
    ASSERT_TRUE(pumpUntil(f.wake, [&] {
        Frame out;
        f.wrapper->receive(&out);
        return !f.errors.empty() && !f.wrapper->taskPosted();
    }));
    ASSERT_TRUE(MediaPoolGate::settle());
    Frame out;
    f.wrapper->receive(&out);
    EXPECT_EQ(f.errors, (std::vector<int32_t>{0}));
    EXPECT_EQ(f.decoder->takeCalls(), (std::vector<std::string>{"drain-1"}));
}

TEST(DecoderWrapperTest, AWrapperReleasedWhileItsTaskIsQueuedIsNotRun) {
    Fixture f;
    std::weak_ptr<DecoderWrapper> weak = f.wrapper;
    {
        MediaPoolGate gate;
        auto frame = f.frame(1);
        ASSERT_EQ(f.wrapper->send(&frame), 0);
        f.wrapper.reset();
    }
    ASSERT_TRUE(MediaPoolGate::settle());
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(f.decoder->takeCalls().empty());
}

TEST(DecoderWrapperTest, SynchronousModeCallsTheDecoderDirectly) {
    Fixture f(false);
    f.decoder->sendAnswers = {0, -4};
    auto a = f.frame(1);
    EXPECT_EQ(f.wrapper->send(&a), 0);
    Frame out;
    EXPECT_EQ(f.wrapper->receive(&out), 0);
    EXPECT_EQ(out.avFrame()->pts, 1);
    EXPECT_EQ(f.wrapper->receive(&out), -3);
    EXPECT_EQ(f.wrapper->send(&a), -4);
    EXPECT_EQ(f.errors, (std::vector<int32_t>{0}));
    EXPECT_EQ(f.wrapper->flush(), 0);
    EXPECT_EQ(f.wrapper->send(nullptr), -1);
    EXPECT_EQ(f.wrapper->receive(nullptr), -1);
}

}  // namespace
}  // namespace kmedia::player
