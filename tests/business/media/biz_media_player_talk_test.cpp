// Two-way talk of the business player: the microphone's rate and codec,
// the output kind for the device's talk protocol, half duplex sending
// silence until the user speaks, the echo canceller's requests and its
// reference in full duplex, and the ends of a talk.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "business/media/biz_media_player.h"
#include "media/player/data_out.h"
#include "media/render/render_manager.h"
#include "tests/business/media/talk_support.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/player/capture_support.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace {

using halvo::test::LogCapture;
using halvo::test::TempDir;
using halvo::test::biz::finish;
using halvo::test::biz::item;
using halvo::test::biz::TalkBizPlayer;
using halvo::test::biz::TalkDelegate;
using halvo::test::biz::waitUntil;
using halvo::test::capture::PulseClientEnv;
using kbusiness::media::BizMediaPlayer;

constexpr std::chrono::milliseconds kDeadline{20000};

// ---------------------------------------------------------------- tables

struct RateCase {
    const char* name;
    bool withDelegate;
    std::vector<int32_t> streamRates;
    std::vector<int32_t> talkRates;
    int32_t preSampleRate;
    int32_t rate;
    int32_t codec;
};

TEST(TalkSampleRateTest, RateAndCodecFollowTheWindowAndTheDeviceLists) {
    const std::vector<RateCase> cases = {
        {"no delegate", false, {}, {}, 8000, 16000, 211},
        {"empty talk list", true, {8000}, {}, 8000, 16000, 211},
        {"one stream rate, no preview rate", true, {8000}, {8000, 16000}, 0, 8000, 210},
        {"two stream rates, no preview rate: first talk rate", true, {8000, 16000}, {16000, 8000}, 0, 16000, 211},
        {"preview rate in the talk list", true, {}, {8000, 16000}, 16000, 16000, 211},
        {"preview rate not in the talk list", true, {}, {8000, 16000}, 44100, 8000, 210},
        {"preview rate wins over the one stream rate", true, {8000}, {8000, 32000}, 32000, 32000, 210},
        {"a single talk rate", true, {}, {48000}, 0, 48000, 210},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.name);
        TalkDelegate delegate;
        delegate.talk.preferredSampleRates = c.streamRates;
        delegate.talk.supportedSampleRates = c.talkRates;
        TalkBizPlayer player(true);
        if (c.withDelegate) player.SetDelegate(&delegate);
        const int32_t rate = player.ChooseTalkSampleRate("cam", 3, c.preSampleRate);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(BizMediaPlayer::TalkCodecForRate(rate), c.codec);
        if (c.withDelegate) { EXPECT_EQ(delegate.talkChannel, 3); }
    }
}

TEST(TalkOutputKindTest, FromVersionTwoOnTheTalkGoesAsRtp) {
    using kmedia::player::DataOut;
    const struct {
        const char* version;
        int32_t kind;
    } cases[] = {
        {"1.0", DataOut::kFormatTS}, {"1.9", DataOut::kFormatTS},   {"", DataOut::kFormatTS},
        {"2", DataOut::kFormatTS},   {"2.0", DataOut::kFormatRTP},  {"2.1", DataOut::kFormatRTP},
        {"2.0.7", DataOut::kFormatRTP}, {"3.0", DataOut::kFormatRTP},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BizMediaPlayer::TalkOutputKind(c.version), c.kind) << '"' << c.version << '"';
    }
}

// ---------------------------------------------------------------- talks

// mu-law bytes at 16 kHz as samples, through ffmpeg.
std::vector<double> decodeMuLaw(const std::string& bytes, const TempDir& dir) {
    if (!halvo::test::writeWholeFile(dir.file("recv.raw"), bytes)) return {};
    const auto pcm = halvo::test::runCommand({"ffmpeg", "-v", "error", "-f", "mulaw", "-ar", "16000", "-ac", "1", "-i",
                                              dir.file("recv.raw"), "-f", "s16le", "-"});
    if (pcm.exitCode != 0) return {};
    return halvo::test::pcm16Channel(std::vector<uint8_t>(pcm.out.begin(), pcm.out.end()), 1, 0);
}

// The payloads of the RTP packets the talk sent.
std::string rtpPayloads(const std::string& sent, const TempDir& dir) {
    if (sent.size() < 4 || sent[0] != '$') return {};
    if (!halvo::test::writeWholeFile(dir.file("talk.rtp"), sent)) return {};
    const auto dump =
        halvo::test::runCommand({"/usr/bin/python3", halvo::test::sourceDir() + "/tests/media/tools/rtpdump.py",
                                 dir.file("talk.rtp"), std::to_string(static_cast<uint8_t>(sent[1])), "raw"});
    return dump.exitCode == 0 ? dump.out : std::string();
}

double rms(const std::vector<double>& samples, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += samples[i] * samples[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// Talk protocol "2.0": the talk goes out as RTP.
class TalkRoad : public halvo::test::biz::TalkFixture<TalkBizPlayer> {
protected:
    TalkRoad() : TalkFixture(item("cam", 0, 7001)) {}
    void SetUp() override {
        delegate.info.texts[kbusiness::media::DeviceMediaInfo::kTextTalkVersion] = "2.0";
        TalkFixture::SetUp();
    }

    TempDir dir;
};

TEST_F(TalkRoad, HalfDuplexSendsSilenceUntilTheUserSpeaks) {
    startTalk(0);
    EXPECT_TRUE(player->Flags() & BizMediaPlayer::kFlagTalking);
    ASSERT_EQ(player->session->type, 1);  // a talk session

    // A second before the user speaks: 16000 bytes of mu-law.
    std::string sent;
    ASSERT_TRUE(player->session->waitForBytes(20000, &sent)) << sent.size() << " bytes";
    const std::vector<double> quiet = decodeMuLaw(rtpPayloads(sent, dir), dir);
    ASSERT_GE(quiet.size(), 8000u);
    EXPECT_LT(rms(quiet, 0, quiet.size()), 30.0) << "silence before TalkVoiceOn";

    ASSERT_TRUE(player->TalkVoiceOn(talker));
    // What was sent up to now is history; the next second and a half carry the voice.
    const size_t before = sent.size();
    ASSERT_TRUE(player->session->waitForBytes(before + 36000, &sent)) << sent.size() << " bytes";
    const std::vector<double> all = decodeMuLaw(rtpPayloads(sent, dir), dir);
    ASSERT_GE(all.size(), 24000u);
    const std::vector<double> last(all.end() - 8000, all.end());
    EXPECT_GT(rms(last, 0, last.size()), 1000.0) << "the microphone after TalkVoiceOn";
    EXPECT_EQ(halvo::test::capture::peakFrequency(last, 16000, {250, 500, 1000, 2000, 3000}), 1000);

    // Silence again once the user stops speaking.
    ASSERT_TRUE(player->TalkVoiceOff(talker));
    const size_t spoken = sent.size();
    ASSERT_TRUE(player->session->waitForBytes(spoken + 36000, &sent));
    const std::vector<double> after = decodeMuLaw(rtpPayloads(sent, dir), dir);
    ASSERT_GE(after.size(), 8000u);
    EXPECT_LT(rms(after, after.size() - 8000, after.size()), 30.0) << "silence after TalkVoiceOff";
}

TEST_F(TalkRoad, ARepeatedPlayReportKeepsTheTalkRunning) {
    // The talk's session and its return-audio session may both tell the
    // talk plays; the microphone is started once.
    startTalk(0);
    player->OnSessionPlayType(3);
    std::string sent;
    ASSERT_TRUE(player->session->waitForBytes(32000, &sent)) << sent.size() << " bytes";
    EXPECT_TRUE(player->Flags() & BizMediaPlayer::kFlagTalking);
}

TEST_F(TalkRoad, WithoutAMicrophoneTheTalkEndsAsAFailedStart) {
    for (bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        player->StopTalk(0);
        finish(player);
        player = std::make_shared<TalkBizPlayer>(true);
        player->SetFlags(BizMediaPlayer::kPreview);
        player->SetDelegate(&delegate);
        delegate.offline = offline;
        PulseClientEnv nowhere(halvo::test::capture::nowhere(dir));
        startTalk(0);
        ASSERT_TRUE(waitUntil([&] { return player->GetTalkStatus(false).state == 5; }, kDeadline))
            << "state " << player->GetTalkStatus(false).state;
        const kbusiness::media::TalkStatus status = player->GetTalkStatus(false);
        EXPECT_EQ(status.finishReason, -600801);
        EXPECT_EQ(status.errorCode, offline ? 14 : 2);
        EXPECT_FALSE(player->Flags() & BizMediaPlayer::kFlagTalking);
    }
}

TEST_F(TalkRoad, AnotherInstanceFinishingStopsTheTalk) {
    startTalk(0);
    std::string sent;
    ASSERT_TRUE(player->session->waitForBytes(1000, &sent));
    // A window of the same player whose file does not exist ends at once.
    player->file = dir.file("missing.ts");
    ASSERT_EQ(player->Start({item("cam", 1, 7002)}, nullptr), 0);
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(player->mutex);
        for (int32_t id : player->stopped) {
            if (id == BizMediaPlayer::kTalkDataId) return true;
        }
        return false;
    }));
}

// A talk stopped and started again at once on the same player, as a window
// does when the user starts talking again: the engine ends the stopped
// talk only after the new one has started, and that end is not the new
// talk's. The new talk runs, and its own end later is reported as such.
TEST_F(TalkRoad, ARestartedTalkOutlivesTheEndOfTheStoppedOne) {
    const struct {
        const char* name;
        int32_t mode;
    } cases[] = {{"half duplex", 0}, {"full duplex", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startTalk(c.mode);
        std::string sent;
        ASSERT_TRUE(player->session->waitForBytes(1000, &sent)) << sent.size() << " bytes";

        player->StopTalk(0);
        // The new talk's output gets a session of its own.
        player->session = halvo::test::makeFakeSessionState();
        player->StartTalk(talker, c.mode, false);
        // That output starts its session only once the engine has removed
        // the stopped talk and reported its end.
        ASSERT_TRUE(waitUntil(
            [&] {
                std::lock_guard<std::recursive_mutex> lock(player->session->mutex);
                return player->session->sendBuffer != nullptr;
            },
            kDeadline))
            << "the new talk's output never started";
        player->OnSessionPlayType(3);

        EXPECT_TRUE(player->Flags() & BizMediaPlayer::kFlagTalking);
        EXPECT_EQ(player->GetTalkStatus(false).state, 2);
        sent.clear();
        ASSERT_TRUE(player->session->waitForBytes(1000, &sent)) << "the new talk sends, " << sent.size() << " bytes";

        // The new talk's own failure ends it.
        player->session->end(-600702);
        ASSERT_TRUE(waitUntil([&] { return player->GetTalkStatus(false).state == 5; }, kDeadline))
            << "state " << player->GetTalkStatus(false).state;
        EXPECT_EQ(player->GetTalkStatus(false).finishReason, -600702);
        EXPECT_FALSE(player->Flags() & BizMediaPlayer::kFlagTalking);
        player->StopTalk(0);
    }
}

// A played block of 10 ms of 16 kHz sound, as the render hands it over.
struct PlayedFrame {
    PlayedFrame() {
        AVFrame* av = frame.avFrame();
        av->format = AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&av->ch_layout, 1);
        av->sample_rate = 16000;
        av->nb_samples = 160;
        av_frame_get_buffer(av, 0);
        frame.format = kmedia::format::kS16;
    }
    kmedia::Frame frame;
};

TEST_F(TalkRoad, FullDuplexSwitchesTheEchoCancellerWithTheTalkProgram) {
    LogCapture log;
    EXPECT_FALSE(player->EnableTalkEchoCancel()) << "no talk binding yet";
    player->StartTalk(talker, 2, false);
    EXPECT_EQ(player->TalkEchoReference(), nullptr);

    // The session tells the talk plays: the engine gets the processors of
    // the talk program, the echo canceller with the reference queue.
    player->OnSessionPlayType(3);
    std::string sent;
    ASSERT_TRUE(player->session->waitForBytes(1000, &sent));
    ASSERT_TRUE(waitUntil([&] { return player->TalkEchoReference() != nullptr; }));
    EXPECT_EQ(player->TalkEchoRender(), talker.renderHandle);
    std::shared_ptr<kmedia::FrameQueue> reference = player->TalkEchoReference();
    EXPECT_EQ(reference->capacity(), 20);
    std::string lines;
    ASSERT_TRUE(waitUntil([&] {
        lines += log.take();
        return lines.find("Enable one audio processor:0") != std::string::npos &&
               lines.find("Enable one audio processor:6") != std::string::npos &&
               lines.find("Enable one audio processor:1") != std::string::npos;
    })) << lines;

    // What the window's render plays fills the reference.
    auto& renders = kmedia::render::RenderManagerWindows::instance();
    PlayedFrame played;
    renders.dispatchAudioFrame(talker.renderHandle, &played.frame);
    kmedia::player::AudioFrameInfo silence;
    silence.sampleRate = 16000;
    silence.channels = 1;
    silence.samples = 160;
    renders.dispatchSilence(talker.renderHandle, &silence);
    renders.dispatchAudioFrame(7999, &played.frame);  // another window's sound is not the far end
    ASSERT_EQ(reference->size(), 2);
    EXPECT_EQ(reference->front()->avFrame()->nb_samples, 160);
    EXPECT_EQ(reference->front()->avFrame()->sample_rate, 16000);
    for (int i = 0; i < 40; ++i) renders.dispatchAudioFrame(talker.renderHandle, &played.frame);
    EXPECT_EQ(reference->size(), 19) << "a full reference drops the newest block";

    // The talk program stops: the processors go, the render stops feeding.
    player->StopTalk(0);
    ASSERT_TRUE(waitUntil([&] {
        lines += log.take();
        return lines.find("remove one audio processor:0") != std::string::npos;
    })) << lines;
    EXPECT_EQ(player->TalkEchoReference(), nullptr);
    EXPECT_EQ(player->TalkEchoRender(), 0);
    while (reference->front()) reference->pop();
    renders.dispatchAudioFrame(talker.renderHandle, &played.frame);
    EXPECT_EQ(reference->size(), 0);
}

TEST(TalkEchoTest, WithoutATalkBindingTheSwitchesAnswerFalse) {
    TalkBizPlayer player(true);
    EXPECT_FALSE(player.EnableTalkEchoCancel());
    EXPECT_FALSE(player.DisableTalkEchoCancel());
    EXPECT_FALSE(player.EnableTalkNoiseControl());
    EXPECT_FALSE(player.DisableTalkNoiseControl());
}

TEST(TalkOwnerTest, APlayerWithoutASharedOwnerFailsTheTalk) {
    TalkBizPlayer player(true);
    halvo::test::biz::expectTalkFailsWithoutOwner(player, item("cam", 0, 7001), BizMediaPlayer::kFlagTalking,
                                                  "no shared owner");
}

}  // namespace
