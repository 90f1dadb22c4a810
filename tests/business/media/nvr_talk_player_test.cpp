// The recorder-talk player: the outgoing talk and the recorder's audio
// coming back over a talk session with return audio, ending together.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "business/media/nvr_talk_player.h"
#include "media/player/data_source_net_device.h"
#include "tests/business/media/talk_support.h"

namespace {

using halvo::test::biz::item;
using halvo::test::biz::ScriptedTalk;
using halvo::test::biz::waitUntil;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DeviceMediaInfo;
using kbusiness::media::NVRTalkPlayer;
using kmedia::transport::NetDeviceClient;
using kmedia::transport::SessionParam;

constexpr std::chrono::milliseconds kDeadline{20000};

// The recorder's side of the return-audio session: starts at once and ends
// when the test says so, as the recorder closing it.
class ReturnSession : public NetDeviceClient {
public:
    ReturnSession(Callback* callback, const SessionParam& param, int type) : NetDeviceClient(callback, param, type) {}
    // Reports success without connecting or calling back, so the session yields no audio and its
    // end comes only through endReturnAudio.
    int startSession() override { return 0; }
    int stopSession(bool) override { return 0; }
};

// Replaces the return-audio session with a scripted one and records what the player does to both
// halves. The overrides write the fields below under the mutex and the tests read them under it.
class TestNVRTalkPlayer : public ScriptedTalk<NVRTalkPlayer> {
public:
    using ScriptedTalk<NVRTalkPlayer>::ScriptedTalk;

    std::shared_ptr<kmedia::player::DataSourceNetDevice> MakeIncomingSource(const SessionParam& session) override {
        // The source is built before the mutex is taken below, because the session factory passed
        // to it locks the same non-recursive mutex.
        auto source = std::make_shared<kmedia::player::DataSourceNetDevice>(
            session, 1, [this](NetDeviceClient::Callback* callback, const SessionParam& param, int type) {
                std::lock_guard<std::mutex> lock(mutex);
                returnCallback = callback;
                return std::make_shared<ReturnSession>(callback, param, type);
            });
        std::lock_guard<std::mutex> lock(mutex);
        incoming = session;
        return source;
    }
    bool stopDataId(int32_t dataID) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Recorded before the base class acts, so wasStopped tells that a stop was asked for,
            // not that it has finished. The lock is dropped before the base call, so a nested stop
            // could take it again.
            stopped.push_back(dataID);
        }
        return NVRTalkPlayer::stopDataId(dataID);
    }
    bool wasStopped(int32_t dataID) {
        std::lock_guard<std::mutex> lock(mutex);
        for (int32_t id : stopped) {
            if (id == dataID) return true;
        }
        return false;
    }
    void onVolume(float volume, const kmedia::player::MediaID& key) override {
        NVRTalkPlayer::onVolume(volume, key);
        // Reports for the incoming instance are left out; counting them would let drain return
        // before its own marker was handled.
        if (key.dataID != kTalkDataId) return;
        std::lock_guard<std::mutex> lock(mutex);
        ++talkVolumeReports;
    }
    // The engine handles its messages in order: once a volume change of the
    // outgoing talk, posted last, is reported, every earlier one has been.
    bool drain() {
        int before = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The count has to be read before the marker is posted: if the report came in first,
            // it would already be part of the count and the wait would run to its deadline.
            before = talkVolumeReports;
        }
        setVolume(1.0f, 0, kTalkDataId);
        return waitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return talkVolumeReports > before;
            },
            std::chrono::milliseconds(20000));
    }
    // The recorder closes its audio.
    void endReturnAudio(int32_t code) {
        std::lock_guard<std::mutex> lock(mutex);
        // Does nothing until the player has had a return session made, since there is no callback
        // before that.
        if (returnCallback) returnCallback->onSessionResult(code);
    }

    std::mutex mutex;
    SessionParam incoming;
    // Borrowed from the player's source and null until the session factory runs; a later session
    // replaces it.
    NetDeviceClient::Callback* returnCallback = nullptr;
    std::vector<int32_t> stopped;
    int talkVolumeReports = 0;
};

TEST(NVRTalkPlayerTest, AnswersAsTheRecorderTalkPlayer) {
    NVRTalkPlayer player(true);
    EXPECT_TRUE(player.IsNVRTalkPlayer());
    EXPECT_FALSE(player.Seek(0));
    EXPECT_FALSE(player.Seek(1700000000000));

    // A local device gives 4 before its capability is looked at: 6 contains the bit 4 and still
    // expects 4. Otherwise the bit 4 alone decides: 7 & 4 is set and gives 1, 2 & 4 is zero and
    // gives 0.
    const struct {
        const char* name;
        bool local;
        int32_t capability;
        int32_t tryType;
    } cases[] = {
        {"local", true, 0, 4},          {"local whatever it allows", true, 6, 4},
        {"talk bit", false, 4, 1},      {"talk bit among others", false, 7, 1},
        {"only another bit", false, 2, 0}, {"nothing", false, 0, 0},
    };
    for (const auto& c : cases) {
        DeviceMediaInfo info;
        info.flags[DeviceMediaInfo::kFlagIsLocal] = c.local ? 1 : 0;
        info.numbers[1] = c.capability;
        EXPECT_EQ(player.GetTryType(info, BizMediaPlayer::kTalkSession), c.tryType) << c.name;
    }
}

TEST(NVRTalkPlayerTest, WithoutASharedOwnerTheTalkFailsWithALogLine) {
    // Built on the stack, so no shared_ptr owns it and weak_from_this() has nothing to refer to.
    NVRTalkPlayer player(true);
    halvo::test::biz::expectTalkFailsWithoutOwner(player, item("nvr", 2, 7101), BizMediaPlayer::kFlagRecorderTalk,
                                                  "recorder talk needs a shared owner");
}

class RecorderTalk : public halvo::test::biz::TalkFixture<TestNVRTalkPlayer> {
protected:
    RecorderTalk() : TalkFixture(item("nvr", 2, 7101)) {}
};

TEST_F(RecorderTalk, TheReturnAudioRunsOverATalkSessionWithTheRecorderFlag) {
    startTalk(0);
    EXPECT_TRUE(player->Flags() & BizMediaPlayer::kFlagRecorderTalk);
    std::lock_guard<std::mutex> lock(player->mutex);
    EXPECT_EQ(player->incoming.sessionType, NVRTalkPlayer::kSessionTalkWithReturn);
    // An ASSERT, because the next check dereferences the pointer.
    ASSERT_NE(player->incoming.devParam, nullptr);
    EXPECT_EQ(player->incoming.devParam->recorderTalk, 1);
    EXPECT_NE(player->returnCallback, nullptr);
    // The outgoing half has a session of its own, apart from the one recorded in incoming.
    EXPECT_EQ(player->session->type, 1) << "the microphone goes out over the talk output";
}

// Only a half-duplex talk silences the recorder while the user speaks and
// gives it its full volume back afterwards; in full duplex both are heard
// at the volume the window set.
struct VoiceRow {
    const char* name;
    int32_t mode;
    // Both volumes are what the incoming instance should have after it was set to 0.5 just before
    // the switch.
    float whileSpeaking;
    float afterSpeaking;
};
// googletest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const VoiceRow& row, std::ostream* out) { *out << row.name; }

class RecorderTalkVoice : public RecorderTalk, public ::testing::WithParamInterface<VoiceRow> {
protected:
    float incomingVolume() { return player->getVolume(BizMediaPlayer::kIncomingTalkDataId, talker.renderHandle); }
    void setIncomingVolume(float volume) {
        ASSERT_TRUE(player->setVolume(volume, talker.renderHandle, BizMediaPlayer::kIncomingTalkDataId));
        // The change is applied on another thread, so the helper waits until it can be read back;
        // otherwise a late 0.5 could overwrite what the test does next. Comparing floats exactly
        // works because 0.5 has an exact binary form.
        ASSERT_TRUE(waitUntil([&] { return incomingVolume() == volume; }, kDeadline));
    }
};

TEST_P(RecorderTalkVoice, TheRecorderIsSilencedOnlyInHalfDuplex) {
    const VoiceRow& row = GetParam();
    startTalk(row.mode);
    std::string sent;
    ASSERT_TRUE(player->session->waitForBytes(1000, &sent));

    // 0.5 is neither silence nor full volume, so an untouched volume can be told from a muted or a
    // restored one.
    setIncomingVolume(0.5f);
    ASSERT_TRUE(player->TalkVoiceOn(talker));
    // In full duplex the volume should not change, so there is no change to wait for; draining
    // first makes sure that a wrong one would have shown by now.
    ASSERT_TRUE(player->drain());
    EXPECT_EQ(incomingVolume(), row.whileSpeaking);

    // Both modes start again from 0.5. In half duplex the volume goes 0.5, 0, 0.5, 1, which shows
    // that the end of speech sets full volume and does not bring back the window's 0.5; in full
    // duplex it stays 0.5 throughout.
    setIncomingVolume(0.5f);
    ASSERT_TRUE(player->TalkVoiceOff(talker));
    ASSERT_TRUE(player->drain());
    EXPECT_EQ(incomingVolume(), row.afterSpeaking);

    ASSERT_TRUE(player->CloseSound(talker));
    ASSERT_TRUE(player->drain());
    // Closing the sound mutes the recorder in both modes, whatever the volume was before: 1 in
    // half duplex, 0.5 in full.
    EXPECT_EQ(incomingVolume(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Modes, RecorderTalkVoice,
                         ::testing::Values(VoiceRow{"HalfDuplex", 0, 0.0f, 1.0f}, VoiceRow{"FullDuplex", 1, 0.5f, 0.5f}),
                         [](const ::testing::TestParamInfo<VoiceRow>& info) { return std::string(info.param.name); });

TEST_F(RecorderTalk, TheRecorderClosingItsAudioStopsTheTalk) {
    startTalk(0);
    std::string sent;
    // Waits until microphone data has gone out, so that the end hits a running talk and not one
    // still starting.
    ASSERT_TRUE(player->session->waitForBytes(1000, &sent));
    player->endReturnAudio(-600702);
    EXPECT_TRUE(waitUntil([&] { return player->wasStopped(BizMediaPlayer::kTalkDataId); }, kDeadline));
}

TEST_F(RecorderTalk, TheTalkEndingClosesTheRecorderAudio) {
    startTalk(0);
    std::string sent;
    ASSERT_TRUE(player->session->waitForBytes(1000, &sent));
    // The reverse of the test above: the outgoing session ends, and the stop is expected on the
    // incoming id.
    player->session->end(-600702);
    EXPECT_TRUE(waitUntil([&] { return player->wasStopped(BizMediaPlayer::kIncomingTalkDataId); }, kDeadline));
}

}  // namespace
