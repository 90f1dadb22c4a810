#include "media/render/audio_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "media/render/audio_render_thread.h"
#include "tests/media/render/audio_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_server.h"

namespace {

using namespace kmedia;
using namespace kmedia::render;
using halvo::test::audio::AudioEvents;
using halvo::test::audio::fillTone;
using halvo::test::audio::NoSoundServer;
using halvo::test::audio::pushTone;

TEST(AudioTimingTest, PlayedPositionCountsChannels) {
    const struct {
        int rate;
        int channels;
    } formats[] = {{8000, 1}, {8000, 2}, {48000, 1}, {48000, 2}};
    for (const auto& f : formats) {
        SCOPED_TRACE(std::to_string(f.rate) + " Hz x " + std::to_string(f.channels));
        const PcmTiming t{f.rate, f.channels, 16};
        const int64_t second = static_cast<int64_t>(f.rate) * f.channels * 2;
        EXPECT_EQ(t.millisOf(second / 4), 250);
        EXPECT_EQ(t.millisOf(second * 3), 3000);
        // Starts beyond 2^32 bytes: about 6 hours of 48 kHz stereo.
        for (uint64_t start : {uint64_t{0}, uint64_t{1000}, uint64_t{1} << 33}) {
            DirectSoundOut::Segment sound{start, static_cast<int32_t>(second), 0, 5000, 90000};
            EXPECT_EQ(DirectSoundOut::ptsAt(sound, start, t), 5000);
            EXPECT_EQ(DirectSoundOut::ptsAt(sound, start + second / 2, t), 5000 + 45000);
            EXPECT_EQ(DirectSoundOut::ptsAt(sound, start + second / 10, t), 5000 + 9000);
            DirectSoundOut::Segment silence{start, static_cast<int32_t>(second), 1, 7000, 90000};
            EXPECT_EQ(DirectSoundOut::ptsAt(silence, start + second / 2, t), 7000) << "silence holds its pts";
        }
    }
}

// An output that is not playing answers at once: a flush is reported
// without touching the queue (a render waiting for it would wait for ever),
// stops have nothing to stop, and a volume set before the first format is
// kept for it.
TEST(DirectSoundOutTest, WhileNotPlayingEveryCallAnswersAtOnce) {
    NoSoundServer noServer;
    AudioEvents events;
    const AudioRenderCB cb = events.callbacks();
    auto queue = std::make_shared<FrameQueue>(8);
    ASSERT_TRUE(pushTone(*queue, 8000, 1, 80, 0));
    DirectSoundOut out;
    ASSERT_EQ(out.init(1, 42), 0);
    out.setRenderCB(&cb);
    out.setInputQueue(queue);

    out.flush();
    EXPECT_EQ(events.flushed, 1);
    EXPECT_FALSE(out.isFlushing());
    EXPECT_EQ(queue->size(), 1);
    EXPECT_EQ(out.stop(), -1);
    EXPECT_TRUE(out.stopWhenDrained());
    EXPECT_EQ(out.bufferedDuration(), 0);
    EXPECT_EQ(out.playingPTS(), -1);

    EXPECT_EQ(out.setVolume(0.5), -1);  // no stream yet
    EXPECT_EQ(out.volume(), 0.5);
    const struct {
        int rate, channels, bits;
        int result;
    } formats[] = {{0, 1, 16, -1}, {8000, 0, 16, -1}, {8000, 1, 0, -1}, {8000, 1, 16, 0}, {8000, 1, 16, 0}};
    for (const auto& f : formats) {
        SCOPED_TRACE(std::to_string(f.rate) + "/" + std::to_string(f.channels) + "/" + std::to_string(f.bits));
        EXPECT_EQ(out.setFormat(f.rate, f.channels, f.bits), f.result);
    }
    EXPECT_EQ(out.segmentBytes(), 1600);  // 100 ms of 8 kHz 16-bit mono
    EXPECT_EQ(out.volume(), 0.5);
    EXPECT_EQ(out.setVolume(0.0), 0);
    EXPECT_EQ(out.setVolume(2.0), -1);  // above full level
    EXPECT_FALSE(out.isRunning());
    EXPECT_EQ(queue->size(), 1);
    // Segments hold 100 ms of mono samples whatever the channel count: 50 ms
    // of 48 kHz stereo, the device's buffer four of them.
    ASSERT_EQ(out.setFormat(48000, 2, 16), 0);
    EXPECT_EQ(out.segmentBytes(), 9600);
}

// One render driven by hand on the test's thread; the output plays on the
// null device.
class AudioRenderTest : public ::testing::Test {
protected:
    AudioRenderTest() : render_(42, 1, avSync_) {
        render_.setWakeEvent(kutil::threads::Semaphore::create());
        cb_ = events_.callbacks();
        render_.setRenderCB(&cb_);
    }
    ~AudioRenderTest() override { render_.setRenderMode(4), drain(); }

    // Runs the queued commands.
    void drain() {
        for (int i = 0; i < 40; ++i) render_.process();
    }
    void attach(int rate = 8000, int channels = 1, int frames = 10) {
        for (int i = 0; i < frames; ++i) ASSERT_TRUE(pushTone(*queue_, rate, channels, rate / 100, i * rate / 100));
        ASSERT_TRUE(render_.setInputQueue(queue_));
        render_.process();
        ASSERT_NE(render_.output(), nullptr);
    }
    // Lets the render take turns, as its thread would, until the predicate
    // on the reported events holds or 20 s have passed.
    bool turnUntil(const std::function<bool()>& predicate) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            render_.process();
            std::unique_lock<std::mutex> lock(events_.mutex);
            if (events_.changed.wait_for(lock, std::chrono::milliseconds(2), predicate)) return true;
        }
        return false;
    }

    NoSoundServer noServer_;
    AudioEvents events_;
    AudioRenderCB cb_;
    std::shared_ptr<AVSync> avSync_ = std::make_shared<AVSync>(42);
    std::shared_ptr<FrameQueue> queue_ = std::make_shared<FrameQueue>(64);
    AudioRender render_;
};

TEST_F(AudioRenderTest, IdleModeRunsCommandsOnly) {
    attach();
    drain();
    EXPECT_EQ(queue_->size(), 10);
    EXPECT_EQ(queue_->findFirstUnmarked(), queue_->front()) << "nothing handed over in mode 0";
    EXPECT_FALSE(render_.output()->isRunning());
}

TEST_F(AudioRenderTest, ThirtyThirdCommandIsRefused) {
    halvo::test::LogCapture log;
    for (int i = 0; i < AudioRender::kCommandCapacity; ++i) EXPECT_TRUE(render_.setVolume(0.5f)) << i;
    EXPECT_FALSE(render_.setVolume(0.5f));
    EXPECT_NE(log.take().find("setVolume enqueue failed"), std::string::npos);
}

TEST_F(AudioRenderTest, SpeedUpToFourReachesTheOutput) {
    attach();
    const struct {
        float asked;
        float expected;
    } cases[] = {{1.2f, 1.2f}, {4.0f, 4.0f}, {4.5f, 4.0f}, {1.0f, 1.0f}};
    for (const auto& c : cases) {
        render_.setSpeed(c.asked);
        drain();
        EXPECT_FLOAT_EQ(render_.output()->speed(), c.expected) << c.asked;
    }
}

TEST_F(AudioRenderTest, PlayAfterPauseAndConsumeResumes) {
    attach();
    const struct {
        int mode;
        bool paused;
    } steps[] = {{1, false}, {2, true}, {3, true}, {1, false}, {2, true}, {1, false}};
    for (const auto& s : steps) {
        render_.setRenderMode(s.mode);
        drain();
        EXPECT_EQ(render_.output()->isPaused(), s.paused) << "after mode " << s.mode;
    }
}

// A paused output keeps playing, silence, and the frames handed over stay
// queued; play goes on with them.
TEST_F(AudioRenderTest, PausedOutputPlaysSilenceAndKeepsTheFramesForTheResume) {
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(pushTone(*queue_, 8000, 1, 800, i * 800));  // 100 ms each
    ASSERT_TRUE(render_.setInputQueue(queue_));
    render_.setRenderMode(1);
    ASSERT_TRUE(turnUntil([&] { return events_.frames > 0; }));
    render_.setRenderMode(2);
    drain();
    ASSERT_TRUE(render_.output()->isPaused());
    int silencesAtPause = 0;
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        silencesAtPause = events_.silences;
    }
    // Once silence plays, no frame goes out until the resume.
    ASSERT_TRUE(events_.waitFor([&] { return events_.silences > silencesAtPause; }));
    int framesPaused = 0, silencesPaused = 0;
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        framesPaused = events_.frames;
        silencesPaused = events_.silences;
    }
    const int held = queue_->size();
    ASSERT_GT(held, 0);
    ASSERT_TRUE(events_.waitFor([&] { return events_.silences >= silencesPaused + 3; }));
    EXPECT_TRUE(render_.output()->isRunning());
    EXPECT_EQ(queue_->size(), held);
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        EXPECT_EQ(events_.frames, framesPaused);
    }
    render_.setRenderMode(1);
    drain();
    // A frame is reported as it is written, and popped just after.
    EXPECT_TRUE(events_.waitFor([&] { return events_.frames > framesPaused + 1 && queue_->size() < held; }));
}

TEST_F(AudioRenderTest, StopFinishesOnceAndEmptiesTheQueue) {
    attach();
    render_.setRenderMode(1);
    ASSERT_TRUE(turnUntil([&] { return events_.frames > 0; }));
    render_.setRenderMode(4);
    drain();
    EXPECT_TRUE(render_.isFinished());
    EXPECT_EQ(render_.renderMode(), 4);
    EXPECT_EQ(queue_->size(), 0);
    EXPECT_FALSE(render_.output()->isRunning());
    std::lock_guard<std::mutex> lock(events_.mutex);
    EXPECT_EQ(events_.finished, 1);
}

TEST_F(AudioRenderTest, FramesAreStampedWithTheirPlayOutTime) {
    attach(8000, 1, 10);
    render_.setRenderMode(5);
    ASSERT_TRUE(turnUntil([&] { return events_.finished == 1; }));
    std::lock_guard<std::mutex> lock(events_.mutex);
    ASSERT_EQ(events_.frames, 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(events_.framePts[i], i * 80);
        // 80 samples at 8 kHz are 10 ms; a block of silence written between
        // two frames counts as one more frame's length.
        if (i > 0) {
            const int64_t gap = events_.frameTimes[i] - events_.frameTimes[i - 1];
            EXPECT_GE(gap, 10000) << i;
            EXPECT_EQ(gap % 10000, 0) << i;
        }
    }
    ASSERT_FALSE(events_.silenceInfos.empty());
    EXPECT_EQ(events_.silenceInfos.back().pts, 800) << "silence after the last frame carries the pts where it ended";
    EXPECT_EQ(std::string(render_.output() ? render_.output()->deviceKind() : "null"), "null");
}

// Between them the callbacks describe every byte the stream was given:
// each frame played, and each stretch of silence written where no frame
// was ready, in the stream's own format. An echo canceller builds its
// reference from them; silence left out of it would make every later
// sample of the reference come early by that much.
TEST_F(AudioRenderTest, TheCallbacksDescribeEverythingWritten) {
    constexpr int kRate = 16000;
    constexpr int kChannels = 2;
    constexpr int kBytesPerFrame = kChannels * 2;
    attach(kRate, kChannels, 10);
    render_.setRenderMode(5);
    ASSERT_TRUE(turnUntil([&] { return events_.finished == 1 && events_.silences > 0; }));
    DirectSoundOut* out = render_.output();
    ASSERT_NE(out, nullptr);
    // The output reports each write under its ring lock, before it moves its
    // cursor past it: under that lock the two agree.
    std::lock_guard<std::mutex> ring(out->queueLock());
    std::lock_guard<std::mutex> lock(events_.mutex);
    uint64_t described = 0;
    for (int samples : events_.frameSamples) described += static_cast<uint64_t>(samples) * kBytesPerFrame;
    for (const auto& info : events_.silenceInfos) {
        EXPECT_EQ(info.sampleRate, kRate);
        EXPECT_EQ(info.channels, kChannels);
        EXPECT_GT(info.samples, 0);
        EXPECT_EQ(info.dataSize, info.samples * kBytesPerFrame);
        described += static_cast<uint64_t>(info.dataSize);
    }
    EXPECT_EQ(described, out->writtenBytes());
}

// The audio-data callbacks are handed the samples that were played: at
// twice the speed about half of the frames' samples (sonic keeps a little
// back), at normal speed all of them. An echo canceller fed from them
// follows a live stream that catches up faster than it came.
class AudioRenderPlayedFramesTest : public AudioRenderTest, public ::testing::WithParamInterface<float> {};

TEST_P(AudioRenderPlayedFramesTest, TheCallbacksGetWhatWasPlayed) {
    const float speed = GetParam();
    constexpr int kFrames = 20;
    constexpr int kSamples = 160;  // 10 ms at 16 kHz
    attach(16000, 1, kFrames);
    render_.setSpeed(speed);
    drain();
    render_.setRenderMode(5);
    ASSERT_TRUE(turnUntil([&] { return events_.finished == 1; }));
    std::lock_guard<std::mutex> lock(events_.mutex);
    int reported = 0;
    for (int samples : events_.frameSamples) reported += samples;
    if (speed == 1.0f) {
        EXPECT_EQ(reported, kFrames * kSamples);
    } else {
        EXPECT_GT(reported, 0);
        EXPECT_LE(reported, kFrames * kSamples / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, AudioRenderPlayedFramesTest, ::testing::Values(1.0f, 2.0f));

// Where a faster stretch ends (a live stream's catch-up), what sonic still
// held is played ahead of the next frame: the sound at normal speed goes
// on from where the faster sound left off. Skipped, the tone jumps there
// and the held samples come out later, out of place.
class AudioRenderSpeedEndTest : public AudioRenderTest {
protected:
    static constexpr int kRate = 16000;
    static constexpr int kFrames = 40;
    static constexpr int kSamples = 160;
    static constexpr double kFreq = 437;  // no whole number of samples to a period

    // The tone's samples as the frames hold them.
    static std::vector<int16_t> tone() {
        std::vector<int16_t> samples;
        for (int i = 0; i < kFrames * kSamples; ++i) {
            samples.push_back(
                static_cast<int16_t>(std::lround(0.5 * std::sin(2 * M_PI * kFreq * i / kRate) * 32767)));
        }
        return samples;
    }
    // The first half of the tone played faster, to its last frame, then
    // (after a flush, when asked) the rest at normal speed, to the end.
    void playFasterThenNormal(bool flushBetween) {
        for (int i = 0; i < kFrames / 2; ++i) ASSERT_TRUE(pushTone(*queue_, kRate, 1, kSamples, i * kSamples, kFreq));
        ASSERT_TRUE(render_.setInputQueue(queue_));
        render_.setSpeed(1.2f);
        drain();
        render_.setRenderMode(1);
        ASSERT_TRUE(turnUntil([&] { return queue_->size() == 0; }));
        if (flushBetween) {
            render_.flush();
            ASSERT_TRUE(turnUntil([&] { return events_.flushed == 1; }));
        }
        render_.setSpeed(1.0f);
        drain();
        std::lock_guard<std::mutex> lock(events_.mutex);
        playedBefore_ = events_.played.size();
        for (int i = kFrames / 2; i < kFrames; ++i) {
            ASSERT_TRUE(pushTone(*queue_, kRate, 1, kSamples, i * kSamples, kFreq));
        }
        render_.setRenderMode(5);
    }

    size_t playedBefore_ = 0;  // samples handed over before the normal half
};

// A flush drops what sonic held with the rest of the sound: what plays
// after it is the new frames alone, from their first sample.
TEST_F(AudioRenderSpeedEndTest, AfterAFlushNothingHeldBeforeItPlays) {
    ASSERT_NO_FATAL_FAILURE(playFasterThenNormal(true));
    ASSERT_TRUE(turnUntil([&] { return events_.finished == 1; }));
    std::lock_guard<std::mutex> lock(events_.mutex);
    const std::vector<int16_t> input = tone();
    const std::vector<int16_t> after(events_.played.begin() + static_cast<std::ptrdiff_t>(playedBefore_),
                                     events_.played.end());
    EXPECT_EQ(after, std::vector<int16_t>(input.begin() + kFrames / 2 * kSamples, input.end()));
}

TEST_F(AudioRenderSpeedEndTest, BackAtNormalSpeedTheSoundGoesOnWhereTheFasterSoundLeftOff) {
    ASSERT_NO_FATAL_FAILURE(playFasterThenNormal(false));
    ASSERT_TRUE(turnUntil([&] { return events_.finished == 1; }));
    const std::vector<int16_t> input = tone();
    std::lock_guard<std::mutex> lock(events_.mutex);
    // The frames at the end that were played as they came.
    int asTheyCame = 0;
    for (auto it = events_.frameSamples.rbegin(); it != events_.frameSamples.rend() && *it == kSamples; ++it) {
        ++asTheyCame;
    }
    ASSERT_GT(asTheyCame, 0);
    ASSERT_LT(asTheyCame, kFrames) << "no frame was played faster";
    // How far back the played sound is the tone sample for sample.
    size_t same = 0;
    while (same < events_.played.size() && same < input.size() &&
           events_.played[events_.played.size() - 1 - same] == input[input.size() - 1 - same]) {
        ++same;
    }
    // Beyond those frames: the first frame at normal speed brought what
    // sonic held with it, the input just before that frame.
    EXPECT_GT(same, static_cast<size_t>((asTheyCame + 1) * kSamples)) << asTheyCame << " frames as they came";
}

// A flush drops what was queued, not the frame the decoder's side is
// writing into the next slot meanwhile (the engine fills it on its own
// thread while the output's thread carries out the flush): that slot keeps
// its samples, and once pushed it is the next frame played. Released under
// its writer, the frame was freed twice and an emptied slot was published.
TEST_F(AudioRenderTest, AFlushLeavesTheSlotBeingWrittenToItsWriter) {
    attach(8000, 1, 10);
    render_.setRenderMode(1);
    ASSERT_TRUE(turnUntil([&] { return events_.frames > 0; }));
    ASSERT_TRUE(render_.output()->isRunning());
    constexpr int64_t kWrittenPts = 100000;
    FrameQueue::Slot* writing = queue_->writeSlot();
    ASSERT_TRUE(fillTone(writing, 8000, 1, 80, kWrittenPts));
    ASSERT_TRUE(render_.flush());
    ASSERT_TRUE(turnUntil([&] { return events_.flushed == 1; }));
    EXPECT_EQ(queue_->size(), 0);
    ASSERT_NE(writing->avFrame()->data[0], nullptr) << "the slot being written was released";
    EXPECT_EQ(writing->avFrame()->pts, kWrittenPts);
    EXPECT_EQ(writing->avFrame()->nb_samples, 80);
    EXPECT_EQ(queue_->writeSlot(), writing);
    const size_t before = [&] {
        std::lock_guard<std::mutex> lock(events_.mutex);
        return events_.framePts.size();
    }();
    queue_->push();
    queue_->notifyReadable();
    ASSERT_TRUE(turnUntil([&] { return events_.framePts.size() > before; }));
    std::lock_guard<std::mutex> lock(events_.mutex);
    EXPECT_EQ(events_.framePts[before], kWrittenPts);
}

TEST_F(AudioRenderTest, LateAudioPlaysFasterWhileMuchIsBuffered) {
    // On its own clock the sync answers -1 for every frame: each delivered
    // frame then picks 1.2 while more than 100 ms minus one are buffered.
    avSync_->setSyncMode(AVSync::SyncToOwnClock);
    halvo::test::LogCapture log;
    attach(8000, 1, 40);
    render_.setRenderMode(1);
    int lines = 0;
    // Turns paced by the output's reports, as the audio thread's waits would pace them.
    auto undelivered = [&] {
        std::lock_guard<std::mutex> lock(render_.output()->queueLock());
        return queue_->findFirstUnmarked() != nullptr;
    };
    for (int i = 0; i < 300 && undelivered(); ++i) {
        render_.process();
        {
            std::unique_lock<std::mutex> lock(events_.mutex);
            events_.changed.wait_for(lock, std::chrono::milliseconds(2));
        }
        const std::string text = log.take();
        const auto at = text.rfind("Audio buffer duration: ");
        if (at == std::string::npos) continue;
        const int buffered = std::atoi(text.c_str() + at + 23);
        EXPECT_NE(text.find("wait time: -1.", at), std::string::npos);
        EXPECT_FLOAT_EQ(render_.output()->speed(), buffered > 99 ? 1.2f : 1.0f) << buffered << " ms buffered";
        ++lines;
        // A speed set by a command holds only until the next such frame.
        render_.setSpeed(2.0f);
    }
    EXPECT_GT(lines, 0);
}

// A due frame's lateness against what the output still holds picks the
// speed: faster when the frame is more than 100 ms later than the buffered
// audio covers, normal otherwise, untouched when the sync answers 0.
class AudioRenderSyncSpeedTest : public AudioRenderTest, public ::testing::WithParamInterface<int> {};

TEST_P(AudioRenderSyncSpeedTest, LatenessAgainstBufferPicksTheSpeed) {
    const int answer = GetParam();
    constexpr int kRate = 8000;
    // Following the video at the audio's own clock rate, the sync answers
    // (pts - shown - 10 ms) in ms; the shown picture is moved before each
    // turn so the next frame gets exactly `answer`.
    avSync_->setSyncMode(answer == 0 ? AVSync::SyncToAudio : AVSync::SyncToVideo);
    avSync_->setVideoClockRate(kRate);
    halvo::test::LogCapture log;
    attach(kRate, 1, 40);
    render_.setSpeed(2.0f);
    drain();
    // The mode command runs in the first turn below, with the picture placed.
    render_.setRenderMode(1);
    auto nextPts = [&]() -> int64_t {
        std::lock_guard<std::mutex> lock(render_.output()->queueLock());
        const auto* frame = queue_->findFirstUnmarked();
        return frame ? frame->avFrame()->pts : -1;
    };
    int lines = 0;
    for (int i = 0; i < 400; ++i) {
        const int64_t pts = nextPts();
        if (pts < 0) break;
        avSync_->setLastVideoPTS(pts - static_cast<int64_t>(answer) * kRate / 1000 - kRate / 100, 1);
        render_.process();
        {
            std::unique_lock<std::mutex> lock(events_.mutex);
            events_.changed.wait_for(lock, std::chrono::milliseconds(2));
        }
        const std::string text = log.take();
        const auto at = text.rfind("Audio buffer duration: ");
        if (at == std::string::npos) continue;
        ASSERT_NE(answer, 0) << "a frame on time changes no speed";
        const int buffered = std::atoi(text.c_str() + at + 23);
        EXPECT_NE(text.find("wait time: " + std::to_string(answer) + ".", at), std::string::npos) << text;
        EXPECT_FLOAT_EQ(render_.output()->speed(), answer - buffered < -100 ? 1.2f : 1.0f)
            << answer << " ms with " << buffered << " ms buffered";
        ++lines;
    }
    EXPECT_EQ(nextPts(), -1) << "every frame was delivered";
    if (answer == 0) {
        EXPECT_FLOAT_EQ(render_.output()->speed(), 2.0f);
    } else {
        EXPECT_GT(lines, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, AudioRenderSyncSpeedTest, ::testing::Values(-150, -50, 0));

// The audio thread sleeps between turns for as long as the render says.
// A frame not yet due gives the deadline; once every frame is handed over
// only a new frame or command has work for the thread, and the deadline of
// the frame before must not wake it for nothing.
TEST_F(AudioRenderTest, DeadlineOnlyWhileAFrameIsNotYetDue) {
    constexpr int kRate = 8000;
    constexpr int kFrame = kRate / 100;
    avSync_->setSyncMode(AVSync::SyncToVideo);
    avSync_->setVideoClockRate(kRate);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pushTone(*queue_, kRate, 1, kFrame, kRate + i * kFrame));
    ASSERT_TRUE(render_.setInputQueue(queue_));
    render_.process();
    ASSERT_NE(render_.output(), nullptr);
    // The picture shown 30 ms before the first frame: due in 20 ms (the
    // sync answers pts - shown - 10 ms).
    avSync_->setLastVideoPTS(kRate - 30 * kRate / 1000, 1);
    render_.setRenderMode(1);
    render_.process();
    EXPECT_TRUE(render_.canWait());
    EXPECT_EQ(render_.nextWaitTime(), 20);
    // Now all three are late: handed over one a turn.
    avSync_->setLastVideoPTS(kRate + 4 * kFrame, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(render_.canWait()) << "frame " << i << " is due";
        render_.process();
    }
    EXPECT_TRUE(render_.canWait());
    EXPECT_EQ(render_.nextWaitTime(), AudioRender::kNoDeadlineMs);
}

// Playing out the queue (mode 5), the thread sleeps while the output plays
// what it was handed; the output signals the thread's wake event once it
// holds nothing but silence, and the next turn finishes.
TEST_F(AudioRenderTest, PlayingOutTheQueueWakesTheThreadWhenOnlySilenceIsLeft) {
    std::shared_ptr<kutil::threads::Semaphore> wake = kutil::threads::Semaphore::create();
    render_.setWakeEvent(wake);
    attach(8000, 1, 10);
    render_.setRenderMode(5);
    render_.process();
    ASSERT_EQ(queue_->findFirstUnmarked(), nullptr) << "frames on time are handed over in one turn";
    ASSERT_FALSE(render_.isFinished());
    EXPECT_TRUE(render_.canWait()) << "nothing to do until the output has played them";
    EXPECT_EQ(render_.nextWaitTime(), AudioRender::kDrainCheckMs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const uint64_t seen = wake->signalCount();
        if (!render_.output()->holdsSound()) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the output never signalled";
        wake->waitForSignalAfter(seen, deadline);
    }
    EXPECT_FALSE(render_.canWait());
    render_.process();
    EXPECT_TRUE(render_.isFinished());
    EXPECT_TRUE(events_.waitFor([&] { return events_.finished == 1 && events_.frames == 10; }));
}

// Commands posted while the output carries out a flush wait for it: they
// run in the turns after the flush is done. The test holds the output's
// ring lock, under which the output's thread finishes a flush.
TEST_F(AudioRenderTest, CommandsPostedDuringAnOutputFlushWaitForIt) {
    attach();
    render_.setRenderMode(1);
    ASSERT_TRUE(turnUntil([&] { return events_.frames > 0; }));
    ASSERT_TRUE(render_.output()->isRunning());
    {
        std::lock_guard<std::mutex> hold(render_.output()->queueLock());
        ASSERT_TRUE(render_.flush());
        render_.process();
        ASSERT_TRUE(render_.output()->isFlushing());
        ASSERT_TRUE(render_.setSpeed(1.5f));
        for (int i = 0; i < 5; ++i) render_.process();
        EXPECT_FLOAT_EQ(render_.output()->speed(), 1.0f) << "the command ran during the flush";
        EXPECT_TRUE(render_.output()->isFlushing());
    }
    ASSERT_TRUE(events_.waitFor([&] { return events_.flushed == 1; }));
    render_.process();
    EXPECT_FLOAT_EQ(render_.output()->speed(), 1.5f);
}

TEST_F(AudioRenderTest, BadFormatIsRefusedAndDropped) {
    halvo::test::LogCapture log;
    attach(8000, 1, 0);
    ASSERT_TRUE(pushTone(*queue_, 0, 1, 80, 0));  // zero sample rate
    render_.setRenderMode(1);
    drain();
    EXPECT_EQ(queue_->size(), 0);
    EXPECT_NE(log.take().find("audio format error, sampleRate = 0, channel = 1, bitsPerSample = 16"),
              std::string::npos);
}

TEST_F(AudioRenderTest, NullQueueDeletesTheOutputAndANewOneBuildsIt) {
    attach();
    render_.setInputQueue(nullptr);
    drain();
    EXPECT_EQ(render_.output(), nullptr);
    render_.setInputQueue(queue_);
    drain();
    EXPECT_NE(render_.output(), nullptr);
}

TEST(AudioRenderWindowTest, WithoutWindowFramesAreDroppedOnePerTurn) {
    NoSoundServer noServer;
    auto avSync = std::make_shared<AVSync>(1);
    AudioRender render(1, 0, avSync);
    render.setWakeEvent(kutil::threads::Semaphore::create());
    auto queue = std::make_shared<FrameQueue>(16);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pushTone(*queue, 8000, 1, 80, i * 80));
    render.setInputQueue(queue);
    render.setRenderMode(1);
    render.process();  // takes the queue
    EXPECT_EQ(render.output(), nullptr);
    EXPECT_EQ(queue->size(), 5);
    for (int left = 4; left >= 2; --left) {
        render.process();
        EXPECT_EQ(queue->size(), left);
    }
}

// The audio of a program played through the manager to a PulseAudio null
// sink and recorded from its monitor.
TEST(AudioRenderPulseTest, ToneVolumeAndSpeedReachTheSink) {
    halvo::test::PulseServer server;
    ASSERT_TRUE(server.start()) << server.failure();
    ::setenv("PULSE_SERVER", server.serverAddress().c_str(), 1);
    constexpr int kRate = 48000;
    const struct {
        float volume;
        float speed;
        double seconds;
        double expectedDb;
        double expectedSeconds;
        int bits = 16;
    } cases[] = {{1.0f, 1.0f, 1.0, 0.0, 1.0},
                 {0.5f, 1.0f, 1.0, -6.02, 1.0},
                 // A gain above full level would clip: it is refused and
                 // the sound stays at full level.
                 {2.0f, 1.0f, 1.0, 0.0, 1.0},
                 {1.0f, 1.2f, 3.0, 0.0, 2.5},
                 // The speed changer takes 8- and 16-bit samples only: wider
                 // ones play at their own pace whatever the speed.
                 {1.0f, 1.2f, 1.0, 0.0, 1.0, 32}};
    int64_t handle = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE("volume " + std::to_string(c.volume) + " speed " + std::to_string(c.speed) + ", " +
                     std::to_string(c.bits) + "-bit");
        const int frames = static_cast<int>(c.seconds * 50);
        auto queue = std::make_shared<FrameQueue>(frames + 2);
        for (int i = 0; i < frames; ++i) ASSERT_TRUE(pushTone(*queue, kRate, 2, kRate / 50, i * kRate / 50, 1000, 0.5, c.bits));
        AudioEvents events;
        const AudioRenderCB cb = events.callbacks();
        halvo::test::LogCapture log;
        AudioRenderManager manager;  // goes before the events it reports to
        ASSERT_TRUE(server.startRecording(kRate, 2, 16));
        RenderProgram program;
        program.window = 1;
        program.handle = ++handle;
        program.audioInput = queue;
        manager.addProgram(program, std::make_shared<AVSync>(handle), &cb);
        EXPECT_EQ(manager.setVolume(handle, c.volume), 0);
        EXPECT_EQ(manager.setSpeed(handle, c.speed), 0);
        EXPECT_EQ(manager.setRenderMode(handle, 5), 0);
        ASSERT_TRUE(events.waitFor([&] { return events.finished == 1; }, 60));
        EXPECT_EQ(log.take().find("setVolume failed") != std::string::npos, c.volume > 1.0f);
        const auto samples = halvo::test::pcm16Channel(server.stopRecording(), 2, 1);
        const double at1k = halvo::test::goertzelPower(samples, kRate, 1000);
        for (double f : {500.0, 900.0, 1100.0, 1200.0})
            EXPECT_GT(at1k, 100 * halvo::test::goertzelPower(samples, kRate, f)) << f << " Hz";
        std::vector<double> rms;
        for (size_t i = 0; i + 480 <= samples.size(); i += 480) {
            double sum = 0;
            for (size_t k = i; k < i + 480; ++k) sum += samples[k] * samples[k];
            rms.push_back(std::sqrt(sum / 480));
        }
        const double full = 0.5 * 32767 / std::sqrt(2.0);
        const auto loud = std::count_if(rms.begin(), rms.end(), [&](double r) { return r > full * 0.1; });
        EXPECT_NEAR(loud / 100.0, c.expectedSeconds, 0.1) << "seconds of sound";
        std::sort(rms.begin(), rms.end());
        EXPECT_NEAR(20 * std::log10(rms[rms.size() - 1 - static_cast<size_t>(loud) / 4] / full), c.expectedDb, 0.5);
    }
    ::unsetenv("PULSE_SERVER");
}

}  // namespace
