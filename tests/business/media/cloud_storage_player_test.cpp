// The cloud-storage player: the source each start builds from the device's
// parameters and the engine settings that go with it, and seeking every
// program, against a real engine whose source is a recording fake.

#include <gtest/gtest.h>

#include "business/media/cloud_storage_player.h"
#include "tests/business/media/net_device_support.h"
#include "tests/media/transport/cs_test_delegate.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::biz::finish;
using halvo::test::biz::item;
using halvo::test::biz::OptionsSource;
using halvo::test::biz::waitUntil;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::CloudStorageParams;
using kbusiness::media::CloudStoragePlayer;
using kbusiness::media::NormalPlaybackParams;

constexpr int64_t kStart = 1773126000000;
constexpr int64_t kSeek = 1773127000000;

// Keeps what the player asks of the engine at a start; the engine plays a
// recording fake in place of the cloud-storage source.
class RecordingCloudPlayer : public CloudStoragePlayer {
public:
    using CloudStoragePlayer::CloudStoragePlayer;

    std::mutex mutex;
    std::vector<std::shared_ptr<kmedia::player::DataSourceCS>> made;
    std::vector<bool> excluded;
    std::vector<int32_t> values;
    std::shared_ptr<OptionsSource> fake = std::make_shared<OptionsSource>();

protected:
    void AttachSource(std::shared_ptr<kmedia::player::DataSource> source, int32_t dataID) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            made.push_back(std::dynamic_pointer_cast<kmedia::player::DataSourceCS>(source));
        }
        CloudStoragePlayer::AttachSource(fake, dataID);
    }
    void SetAudioExcluded(bool value, int32_t dataID) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            excluded.push_back(value);
        }
        CloudStoragePlayer::SetAudioExcluded(value, dataID);
    }
    void SetProgramValue(int32_t value, int32_t dataID) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            values.push_back(value);
        }
        CloudStoragePlayer::SetProgramValue(value, dataID);
    }
};

std::shared_ptr<RecordingCloudPlayer> makePlayer() {
    auto player = std::make_shared<RecordingCloudPlayer>(std::make_shared<halvo::test::CSTestDelegate>(std::vector<halvo::test::CSTestDelegate::Event>{}), true);
    player->SetFlags(BizMediaPlayer::kCloudPlayback);
    return player;
}

TEST(CloudStoragePlayerSource, FollowsTheDeviceParameters) {
    struct Row {
        const char* name;
        int kind;  // 0 none, 1 normal playback parameters, 2 cloud-storage parameters
        bool http, audio, skip;
        int32_t programValue;
        // Expected.
        int32_t readerKind;  // -1: no source
        std::vector<int32_t> values;
    };
    const Row rows[] = {
        {"no parameters", 0, true, true, false, 0, -1, {}},
        {"another kind of parameters", 1, true, true, false, 0, -1, {}},
        {"defaults: HTTP, with audio", 2, true, true, false, 0, 0, {}},
        {"file reader, no audio, skipping, a value", 2, false, false, true, 5, 1, {5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto player = makePlayer();
        if (row.kind == 1) player->SetPlaybackParams("cs", std::make_shared<NormalPlaybackParams>());
        if (row.kind == 2) {
            auto p = std::make_shared<CloudStorageParams>();
            p->useHttpReader = row.http;
            p->audioEnabled = row.audio;
            p->highSpeedSkip = row.skip;
            p->programValue = row.programValue;
            player->SetPlaybackParams("cs", p);
        }
        ASSERT_EQ(player->Start({item("cs", 0, 31)}, nullptr), 0);
        std::lock_guard<std::mutex> lock(player->mutex);
        if (row.readerKind < 0) {
            EXPECT_TRUE(player->made.empty());
            EXPECT_TRUE(player->excluded.empty());
        } else {
            ASSERT_EQ(player->made.size(), 1u);
            ASSERT_TRUE(player->made[0]);
            EXPECT_EQ(player->made[0]->client()->reader()->Kind(), row.readerKind);
            EXPECT_EQ(player->made[0]->client()->highSpeed(), row.skip);
            // The flag is set either way, so that a program never keeps an
            // earlier play's choice.
            EXPECT_EQ(player->excluded, std::vector<bool>{!row.audio});
        }
        EXPECT_EQ(player->values, row.values);
        finish(player);
    }
}

class CloudStoragePlayerSeek : public ::testing::Test {
protected:
    void start() {
        player = makePlayer();
        player->SetPlaybackParams("cs", std::make_shared<CloudStorageParams>());
        auto args = std::make_shared<kbusiness::media::PlaybackStartArgs>();
        args->startTime = kStart;
        ASSERT_EQ(player->Start({item("cs", 0, 31)}, args), 0);
        ASSERT_TRUE(player->fake->waitPlays(1));
        dataID = player->FindDataId(item("cs", 0, 31));
    }
    void TearDown() override {
        if (player) finish(player);
    }
    std::shared_ptr<RecordingCloudPlayer> player;
    int32_t dataID = -1;
};

TEST_F(CloudStoragePlayerSeek, WithoutProgramsIsTrue) {
    auto idle = makePlayer();
    EXPECT_TRUE(idle->Seek(kSeek));
    EXPECT_EQ(idle->BuildPlayParams("cs").startTime, -1);
}

TEST_F(CloudStoragePlayerSeek, PlayingMovesThePosition) {
    start();
    EXPECT_TRUE(player->Seek(kSeek));
    ASSERT_TRUE(player->fake->waitOptions(1));
    const kmedia::player::PlayOptions o = player->fake->options()[0];
    EXPECT_EQ(o.startTime, kSeek);
    EXPECT_EQ(o.endTime, -1);
    EXPECT_FALSE(o.hasSpeed());
    EXPECT_FALSE(o.hasEventFilter);
    EXPECT_EQ(o.timestamp, 0u);
}

TEST_F(CloudStoragePlayerSeek, StoppedSetsTheNextStart) {
    start();
    player->Stop({item("cs", 0, 31)}, 0);
    ASSERT_TRUE(waitUntil([&] { return player->isStopped(dataID); }));
    EXPECT_TRUE(player->Seek(kSeek));
    EXPECT_EQ(player->BuildPlayParams("cs").startTime, kSeek);
    ASSERT_EQ(player->Start({item("cs", 0, 31)}, nullptr), 0);
    ASSERT_TRUE(player->fake->waitPlays(2));
    EXPECT_EQ(player->fake->playStarts(), (std::vector<int64_t>{kStart, kSeek}));
    EXPECT_TRUE(player->fake->options().empty());
}

TEST_F(CloudStoragePlayerSeek, RecordingStopsFirst) {
    start();
    // The engine says the window records.
    player->onRecordStatus({true, 0, "file:///tmp/cs.mp4"}, {dataID, 1, 31});
    ASSERT_TRUE(player->getRecordStatus(dataID, 31).recording);
    halvo::test::LogCapture log;
    // The engine has no output of that window to stop, and says so: seen
    // by the time the position change reaches the source.
    bool stoppedBefore = false;
    player->fake->onOptions = [&] { stoppedBefore = log.take().find("RecordStop failed") != std::string::npos; };
    EXPECT_TRUE(player->Seek(kSeek));
    ASSERT_TRUE(player->fake->waitOptions(1));
    EXPECT_TRUE(stoppedBefore);
}

}  // namespace
