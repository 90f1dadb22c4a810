/*
 * Drives the encoder wrapper against a scripted encoder, first synchronously and then through its
 * task on the shared media pool, and ends with the pool's own limits. A sent frame waits in the
 * wrapper's ring, the pool task feeds it to the encoder, and the resulting packets reach the owner
 * through messages that receive or processMessages runs. Latches stop the task inside an encoder
 * call, while MediaPoolGate holds the pool back, so each race is set up by order rather than by
 * sleeping. In the answers, 0 is success, 1 the end, -3 try again, and -4 an error reported by the
 * task.
 */
#include "media/player/encoder_wrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "media/player/media_thread_pool.h"
#include "tests/media/player/codec_task_support.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace kmedia::player {
namespace {

using halvo::test::CodecScript;
using halvo::test::Latch;
using halvo::test::MediaPoolGate;
using halvo::test::pumpUntil;

// An encoder that answers from its script and otherwise turns every
// accepted frame into one packet stamped with the frame's pts, a key packet
// at even pts.
class ScriptedEncoder : public codec::Encoder, public CodecScript {
public:
    bool updateParam(const codec::EncoderParam&) override { return false; }
    codec::EncoderParam getParam() const override { return {}; }
    int flush() override { return 0; }
    int sendDrain() override { return answerDrain(); }
    // Opens sendEntered before it blocks, so a test that waits on that latch knows the task is
    // already inside the encoder. The call is logged by pts alone, whatever the answer: pts 5
    // gives "frame5".
    int sendFrame(const Frame* frame) override {
        if (sendGate) {
            sendEntered.open();
            sendGate->wait();
        }
        const int64_t pts = frame->avFrame()->pts;
        return answerSend(pts, [pts](int) { return "frame" + std::to_string(pts); });
    }
    int receivePacket(Packet* packet) override {
        if (receiveGate) {
            receiveEntered.open();
            receiveGate->wait();
        }
        return answerReceive([&](int64_t pts) {
            packet->packet->pts = pts;
            packet->keyFrame = pts % 2 == 0;
        });
    }
    std::unique_ptr<uint8_t[]> getExtraData(int32_t* length) override {
        *length = 0;
        return nullptr;
    }

    // The gates are borrowed pointers. A test sets them before the first send, because the pool
    // thread reads them without a lock, and the latch has to outlive the wait on it.
    Latch* sendGate = nullptr;  // when set, sendFrame waits for it
    Latch sendEntered;
    Latch* receiveGate = nullptr;  // when set, receivePacket waits for it
    Latch receiveEntered;
};

// Builds 16 mono samples, 2 ms at 8000 Hz. Format, sample count and channel layout are set before
// av_frame_get_buffer, which sizes the buffers from them.
std::unique_ptr<Frame> audioFrame(int64_t pts) {
    auto frame = std::make_unique<Frame>();
    AVFrame* f = frame->avFrame();
    f->format = AV_SAMPLE_FMT_S16;
    f->nb_samples = 16;
    f->sample_rate = 8000;
    av_channel_layout_default(&f->ch_layout, 1);
    // EXPECT and not ASSERT, since a fatal gtest assertion can only be used in a function that
    // returns void.
    EXPECT_GE(av_frame_get_buffer(f, 0), 0);
    f->pts = pts;
    frame->setFormat(format::kS16);
    return frame;
}

struct AsyncFixture {
    AsyncFixture() {
        wrapper->init(encoder, true);
        wrapper->setWakeEvent(wake);
    }
    // Receives until `want` packets came or the wrapper answers `end`.
    std::vector<int64_t> collect(size_t want, int end = 1) {
        // With want at SIZE_MAX only the `end` answer stops the loop; with an `end` the wrapper is
        // not expected to give, such as 1000, only the count does. The result of pumpUntil is
        // dropped, so a wait that gives up shows as a short list in the caller's comparison.
        std::vector<int64_t> pts;
        int last = 0;
        pumpUntil(wake, [&] {
            Packet packet;
            last = wrapper->receive(&packet);
            if (last == 0) pts.push_back(packet.packet->pts);
            return pts.size() >= want || last == end;
        });
        return pts;
    }
    std::shared_ptr<ScriptedEncoder> encoder = std::make_shared<ScriptedEncoder>();
    std::shared_ptr<EncoderWrapper> wrapper = EncoderWrapper::create();
    std::shared_ptr<kutil::threads::Semaphore> wake{kutil::threads::Semaphore::create()};
};

TEST(EncoderWrapperTest, SynchronousModePassesTheEncoderCodesThrough) {
    auto encoder = std::make_shared<ScriptedEncoder>();
    encoder->sendAnswers = {0, 1, -3, -1};
    encoder->receiveAnswers = {0, 1, -3, -1};
    encoder->drainAnswers = {0, -3, -1};
    auto wrapper = EncoderWrapper::create();
    wrapper->init(encoder, false);
    auto frame = audioFrame(0);
    for (const int expected : {0, 1, -3, -1}) EXPECT_EQ(wrapper->send(frame.get()), expected);
    Packet packet;
    for (const int expected : {0, 1, -3, -1}) EXPECT_EQ(wrapper->receive(&packet), expected);
    for (const int expected : {0, -3, -1}) EXPECT_EQ(wrapper->sendDrain(), expected);
    EXPECT_EQ(wrapper->send(nullptr), -1);

    auto empty = EncoderWrapper::create();
    // Without an encoder, send and drain still report success, and only receive fails.
    empty->init(nullptr, false);
    EXPECT_EQ(empty->send(frame.get()), 0);
    EXPECT_EQ(empty->sendDrain(), 0);
    EXPECT_EQ(empty->receive(&packet), -1);
}

TEST(EncoderWrapperTest, AsynchronousModeEncodesEveryFrameInOrderThenFinishes) {
    AsyncFixture f;
    EXPECT_EQ(f.wrapper->send(nullptr), -1);
    std::vector<int64_t> sent;
    std::vector<int64_t> got;
    // The header has no increment because pts moves on only when a frame is accepted. After -3 the
    // same pts is built and sent again, so `sent` has neither gaps nor duplicates.
    for (int64_t pts = 0; pts < 40;) {
        auto frame = audioFrame(pts);
        const int r = f.wrapper->send(frame.get());
        ASSERT_TRUE(r == 0 || r == -3) << r;
        if (r == 0) sent.push_back(pts++);
        // The ring gives back-pressure; take what is ready meanwhile.
        Packet packet;
        if (f.wrapper->receive(&packet) == 0) got.push_back(packet.packet->pts);
    }
    ASSERT_EQ(f.wrapper->sendDrain(), 0);
    for (int64_t pts : f.collect(SIZE_MAX)) got.push_back(pts);
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(f.wrapper->finished());
    Packet packet;
    // The end is a lasting state: collect has already consumed one answer of 1, and asking again
    // gives 1 once more.
    EXPECT_EQ(f.wrapper->receive(&packet), 1);
}

// The owner's step takes the task's packets into the wrapper's list by
// running its messages, without asking for a packet; receive then hands
// them out oldest first.
TEST(EncoderWrapperTest, RunningTheMessagesListsThePacketsTheTaskMade) {
    AsyncFixture f;
    for (int64_t pts = 0; pts < 2; ++pts) {
        auto frame = audioFrame(pts);
        ASSERT_EQ(f.wrapper->send(frame.get()), 0);
    }
    ASSERT_TRUE(pumpUntil(f.wake, [&] {
        f.wrapper->processMessages();
        return f.wrapper->pendingPackets() == 2;
    }));
    for (int64_t pts = 0; pts < 2; ++pts) {
        Packet packet;
        ASSERT_EQ(f.wrapper->receive(&packet), 0);
        EXPECT_EQ(packet.packet->pts, pts);
    }
}

// A frame sent after the task found the ring empty, while it still waits
// on the encoder's answer, is encoded once the task has gone idle: it is not
// left in the ring until another frame comes.
TEST(EncoderWrapperTest, AFrameSentAsTheTaskGoesIdleIsStillEncoded) {
    AsyncFixture f;
    f.encoder->receiveAnswers = {-3};  // no packet yet when the task asks
    Latch gate;
    f.encoder->receiveGate = &gate;
    auto first = audioFrame(0);
    ASSERT_EQ(f.wrapper->send(first.get()), 0);
    // Once this wait returns, the task has sent frame 0 and stands in receivePacket, so the second
    // frame reaches the ring behind its back.
    ASSERT_TRUE(f.encoder->receiveEntered.wait());
    auto second = audioFrame(1);
    ASSERT_EQ(f.wrapper->send(second.get()), 0);
    gate.open();
    // The scripted -3 is used up by the first request, so packet 0 comes from a later one.
    // Collecting stops there, and the call log shows whether frame 1 reached the encoder.
    EXPECT_EQ(f.collect(1, 1000), (std::vector<int64_t>{0}));
    const std::vector<std::string> calls = f.encoder->takeCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "frame1"), calls.end());
}

TEST(EncoderWrapperTest, FramesInTheRingAreEncodedBeforeTheDrainAndARefusedDrainIsSentAgain) {
    AsyncFixture f;
    f.encoder->drainAnswers = {-3, -3, 0};
    {
        // Nothing runs until all three frames and the drain are in.
        MediaPoolGate gate;
        for (int64_t pts = 0; pts < 3; ++pts) {
            auto frame = audioFrame(pts);
            ASSERT_EQ(f.wrapper->send(frame.get()), 0);
        }
        // The 0 only means that the drain was taken on; the encoder has not seen it while the gate
        // holds the pool.
        ASSERT_EQ(f.wrapper->sendDrain(), 0);
    }
    EXPECT_EQ(f.collect(SIZE_MAX), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_TRUE(f.wrapper->finished());
    EXPECT_EQ(f.encoder->takeCalls(),
              (std::vector<std::string>{"frame0", "frame1", "frame2", "drain-3", "drain-3", "drain0"}));
}

TEST(EncoderWrapperTest, AnErrorAnswersMinusFourEvenWithPacketsListed) {
    // Both scripts let frame 0 produce one packet before the failure. In the first, the next
    // receive answers -3 and frame 1 is then refused with -1; in the second, the receive after
    // packet 0 fails with -1.
    for (const bool failOnSend : {true, false}) {
        SCOPED_TRACE(failOnSend ? "refused frame" : "failed receive");
        AsyncFixture f;
        if (failOnSend) {
            f.encoder->sendAnswers = {0, -1};
            f.encoder->receiveAnswers = {0, -3};
        } else {
            f.encoder->receiveAnswers = {0, -1};
        }
        {
            MediaPoolGate gate;
            for (int64_t pts = 0; pts < 2; ++pts) {
                auto frame = audioFrame(pts);
                ASSERT_EQ(f.wrapper->send(frame.get()), 0);
            }
        }
        // Polls with send because receive could hand out the listed packet before the error
        // arrives, and the count below would then be 0.
        ASSERT_TRUE(pumpUntil(f.wake, [&] {
            auto frame = audioFrame(9);
            return f.wrapper->send(frame.get()) == -4;
        }));
        EXPECT_EQ(f.wrapper->pendingPackets(), 1u);
        Packet packet;
        EXPECT_EQ(f.wrapper->receive(&packet), -4);
    }
}

TEST(EncoderWrapperTest, AWrapperDestroyedWhileItsTaskIsQueuedIsNotRunAgain) {
    auto encoder = std::make_shared<ScriptedEncoder>();
    std::weak_ptr<EncoderWrapper> weak;
    {
        // Declared before the wrapper, so it is destroyed after it: the wrapper is gone before the
        // pool can start the queued task.
        MediaPoolGate gate;
        auto wrapper = EncoderWrapper::create();
        wrapper->init(encoder, true);
        auto frame = audioFrame(1);
        ASSERT_EQ(wrapper->send(frame.get()), 0);
        ASSERT_TRUE(wrapper->taskPosted());
        weak = wrapper;
    }
    ASSERT_TRUE(MediaPoolGate::settle());
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(encoder->takeCalls().empty());
}

TEST(EncoderWrapperTest, ARunUnderWayWhenTheWrapperGoesPostsNothing) {
    auto encoder = std::make_shared<ScriptedEncoder>();
    Latch gate;
    encoder->sendGate = &gate;
    auto wrapper = EncoderWrapper::create();
    wrapper->init(encoder, true);
    auto frame = audioFrame(5);
    ASSERT_EQ(wrapper->send(frame.get()), 0);
    ASSERT_TRUE(encoder->sendEntered.wait());
    std::weak_ptr<EncoderWrapper> weak = wrapper;
    wrapper.reset();
    // Expires while the task is still blocked in sendFrame, which shows that a running task does
    // not keep its wrapper alive. The encoder outlives it through the test's own pointer.
    EXPECT_TRUE(weak.expired());
    gate.open();
    ASSERT_TRUE(MediaPoolGate::settle());
    EXPECT_EQ(encoder->takeCalls(), (std::vector<std::string>{"frame5"}));
}

TEST(EncoderWrapperTest, ARefusedTaskIsPostedAgainByTheNextCall) {
    AsyncFixture f;
    {
        MediaPoolGate gate;
        // Fill the pool's queue to its limit.
        struct Nothing : kutil::threads::ThreadPoolTask {
            int32_t run() override { return 0; }
        };
        auto* pool = mediaThreadPool();
        // Adds tasks until the pool answers something other than kQueued; the gate keeps the queue
        // from emptying meanwhile.
        while (pool->addTask(std::make_shared<Nothing>()) == kutil::threads::ThreadPool::kQueued) {
        }
        auto frame = audioFrame(7);
        // The send succeeds although the pool refuses the task: frame 7 stays in the ring, and the
        // send of frame 8 posts the task that encodes both, 7 first.
        ASSERT_EQ(f.wrapper->send(frame.get()), 0);
        EXPECT_FALSE(f.wrapper->taskPosted());
    }
    ASSERT_TRUE(MediaPoolGate::settle());
    auto frame = audioFrame(8);
    ASSERT_EQ(f.wrapper->send(frame.get()), 0);
    EXPECT_TRUE(f.wrapper->taskPosted());
    EXPECT_EQ(f.collect(2, -100), (std::vector<int64_t>{7, 8}));
}

TEST(MediaThreadPoolTest, OneWorkerPerProcessorAndOnePoolPerProcess) {
    EXPECT_EQ(createMediaThreadPool(1)->threadCount(), 1);
    // A processor count of 0 still gives one worker.
    EXPECT_EQ(createMediaThreadPool(0)->threadCount(), 1);
    EXPECT_EQ(createMediaThreadPool(3)->maxQueuedTasks(), kMediaPoolQueueLimit);
    EXPECT_EQ(mediaThreadPool(), mediaThreadPool());
}

}  // namespace
}  // namespace kmedia::player
