// Playback control of a business player against a real engine whose
// source records the commands it receives: the play block of each play
// type, speed changes, stream and channel changes, restarts and the
// playback parameter store.

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "business/media/biz_media_error_codes.h"
#include "business/media/biz_media_player.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/media/player/engine_test_support.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::LogCapture;
using halvo::test::biz::finish;
using halvo::test::biz::item;
using halvo::test::biz::TestBizPlayer;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DeviceMediaID;
using kbusiness::media::NormalPlaybackParams;
using kbusiness::media::PlaybackParams;
using kbusiness::media::PreviewStartArgs;

// Drives a business player and judges it by the commands that arrive at the source behind it, not
// by what the player says of itself. The source records commands on the thread that delivers them
// and wakes the waiting test. The fixture gives it to a player, starts one item and waits for the
// first play, so checks start from a source that has already been played. To show that something
// was not sent, a test posts a channel change as a marker, waits for it to arrive and only then
// counts. Waits on the source and the stop polls share this limit.
constexpr auto kLimit = std::chrono::seconds(30);

// The engine's source, called on the engine thread; the test reads what it
// heard under the same lock and waits for a command with a deadline.
class WatchedSource : public halvo::test::media::FakeSource {
public:
    int32_t play(const kmedia::player::PlayParams* p) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied by value, so the test can read the block after this call has returned, whatever
        // becomes of the caller's pointer.
        plays.push_back(*p);
        // The base call is the argument of note, so it has run before waiters are woken. Both
        // happen under the lock, so a woken test sees the stored block and the recorded command
        // together.
        return note(FakeSource::play(p));
    }
    int32_t changePlayOptions(const kmedia::player::PlayOptions* o) override {
        std::lock_guard<std::mutex> lock(mutex_);
        options.push_back(*o);
        return note(FakeSource::changePlayOptions(o));
    }
    int32_t changeResolution(int32_t r) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return note(FakeSource::changeResolution(r));
    }
    int32_t changeChannels(const std::vector<int32_t>& add, const std::vector<int32_t>& remove) override {
        std::lock_guard<std::mutex> lock(mutex_);
        channelChanges.push_back({add, remove});
        return note(FakeSource::changeChannels(add, remove));
    }
    int32_t stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return note(FakeSource::stop());
    }
    // The engine pauses and resumes its source around a flush.
    int32_t pause() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return note(FakeSource::pause());
    }
    int32_t resume() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return note(FakeSource::resume());
    }

    // Waits until `count` commands starting with `prefix` came.
    bool waitFor(const std::string& prefix, size_t count = 1) {
        // The predicate is tested before sleeping, so a command that came earlier counts too, and
        // false means fewer than `count` came by the deadline. Counts run from the making of the
        // source: a wait for the play after a restart asks for 2, not 1.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kLimit, [&] { return countLocked(prefix) >= count; });
    }
    // Takes the lock itself, so it must not be called from the overrides, which already hold this
    // non-recursive mutex.
    size_t count(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mutex_);
        return countLocked(prefix);
    }
    // Returns a copy made under the lock. The argument is a reference to one of this object's own
    // fields, as in source->read(source->plays), and the copy can be examined while the engine
    // thread goes on appending to the field.
    template <typename T>
    T read(const T& field) {
        std::lock_guard<std::mutex> lock(mutex_);
        return field;
    }

    // These three vectors are public but guarded by mutex_, so tests fetch them through read.
    std::vector<kmedia::player::PlayParams> plays;
    std::vector<kmedia::player::PlayOptions> options;
    std::vector<std::pair<std::vector<int32_t>, std::vector<int32_t>>> channelChanges;

private:
    // Called with mutex_ held, once the command has been stored. It passes the result through so
    // that an override can record, notify and return in one expression.
    int32_t note(int32_t result) {
        changed_.notify_all();
        return result;
    }
    size_t countLocked(const std::string& prefix) {
        size_t n = 0;
        // A search from the end limited to position 0 matches at the start only, so "resolution"
        // also counts "resolution 0". The comparison adds 0 or 1.
        for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0;
        return n;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
};

// One source is made for each test and outlasts the player's instances, so its counts run on
// across a stop and a restart.
class PlaybackControl : public ::testing::Test {
protected:
    void start(uint32_t flags, const DeviceMediaID& id,
               std::shared_ptr<kbusiness::media::BizStartArgs> args = nullptr) {
        player = std::make_shared<TestBizPlayer>(true);
        player->SetFlags(flags);
        player->source = source;
        played = id;
        ASSERT_EQ(player->Start({id}, args), 0);
        ASSERT_TRUE(source->waitFor("play"));
    }
    void TearDown() override {
        // Tests that build a local player leave this member null, and there is then nothing to
        // finish here.
        if (player) finish(player);
    }
    // Every command posted before this one has reached the source when it returns.
    void drain() {
        // The total is read first and one more is waited for, so an earlier channel change cannot
        // be mistaken for the marker: with 0 so far it waits for 1. This relies on commands
        // reaching the source in the order they were posted.
        const size_t before = source->count("channels");
        ASSERT_TRUE(player->UpdateChannels(played, {}, {}));
        ASSERT_TRUE(source->waitFor("channels", before + 1));
    }

    std::shared_ptr<WatchedSource> source = std::make_shared<WatchedSource>();
    std::shared_ptr<TestBizPlayer> player;
    DeviceMediaID played;
};

TEST_F(PlaybackControl, PlayBlockFollowsThePlayType) {
    struct Row {
        const char* name;
        uint32_t playType;
        bool withParams;
        int32_t speedNum, speedDen;
        int64_t startTime, endTime;
    };
    // Each row sets the range 1000 to 9000 and, where withParams is true, speed 2 over the default
    // denominator; the later columns hold what must reach the source. Preview passes on neither,
    // open playback keeps the start but ends at -1, and playback without parameters keeps the
    // range with speed 0/0.
    const Row rows[] = {
        {"preview has no range", BizMediaPlayer::kPreview, true, 0, 0, -1, -1},
        {"device playback", BizMediaPlayer::kDevicePlayback, true, 2, 1, 1000, 9000},
        {"device playback without parameters", BizMediaPlayer::kDevicePlayback, false, 0, 0, 1000, 9000},
        {"cloud playback", BizMediaPlayer::kCloudPlayback, true, 2, 1, 1000, 9000},
        {"open playback never ends", BizMediaPlayer::kOpenPlayback, true, 2, 1, 1000, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new source for each row, so that plays holds this row's block alone and can be checked
        // to have size 1.
        source = std::make_shared<WatchedSource>();
        auto p = std::make_shared<TestBizPlayer>(true);
        p->SetFlags(row.playType);
        p->source = source;
        p->SetPlaybackTime(1000, 9000);
        auto params = std::make_shared<NormalPlaybackParams>();
        params->speedNumerator = 2;
        if (row.withParams) p->SetPlaybackParams("dev", params);
        ASSERT_EQ(p->Start({item("dev", 0, 71)}, nullptr), 0);
        ASSERT_TRUE(source->waitFor("play"));
        const auto plays = source->read(source->plays);
        ASSERT_EQ(plays.size(), 1u);
        EXPECT_EQ(plays[0].flag, 1);
        EXPECT_EQ(plays[0].speedNum, row.speedNum);
        EXPECT_EQ(plays[0].speedDen, row.speedDen);
        EXPECT_EQ(plays[0].startTime, row.startTime);
        EXPECT_EQ(plays[0].endTime, row.endTime);
        finish(p);
    }
}

TEST_F(PlaybackControl, ASecondParameterSetIsLoggedAndIgnored) {
    auto p = std::make_shared<TestBizPlayer>(true);
    auto first = std::make_shared<NormalPlaybackParams>();
    auto second = std::make_shared<NormalPlaybackParams>();
    EXPECT_EQ(p->GetPlaybackParams("dev"), nullptr);
    p->SetPlaybackParams("dev", first);
    LogCapture log;
    p->SetPlaybackParams("dev", second);
    // Compares pointers, so the first object itself must have been kept, not merely equal values.
    EXPECT_EQ(p->GetPlaybackParams("dev"), first);
    EXPECT_NE(log.take().find("already set PlaybackParams for device: dev \n"), std::string::npos);
}

TEST_F(PlaybackControl, SpeedChangesOnlyWhenItDiffers) {
    auto params = std::make_shared<NormalPlaybackParams>();
    player = std::make_shared<TestBizPlayer>(true);
    EXPECT_FALSE(player->SetSpeed("dev", 2, 1)) << "no parameters";
    player.reset();

    start(BizMediaPlayer::kDevicePlayback, item("dev", 0, 72));
    player->SetPlaybackParams("dev", params);
    EXPECT_TRUE(player->SetSpeed("dev", 1, 1)) << "the stored speed";
    // Without the marker, a count of 0 could just mean that the command had not arrived yet.
    drain();
    EXPECT_EQ(source->count("options"), 0u) << "the stored speed sends nothing";

    EXPECT_TRUE(player->SetSpeed("dev", 4, 1));
    ASSERT_TRUE(source->waitFor("options"));
    const auto options = source->read(source->options);
    EXPECT_EQ(options[0].speedNum, 4);
    EXPECT_EQ(options[0].speedDen, 1);
    EXPECT_EQ(options[0].endTime, -1);
    EXPECT_EQ(options[0].timestamp, 0u);
    EXPECT_TRUE(options[0].eventTypes.empty());
    // The player writes the new speed into the object it was given, and the test, holding the same
    // pointer, sees it change.
    EXPECT_EQ(params->speedNumerator, 4);

    auto other = std::make_shared<NormalPlaybackParams>();
    player->SetPlaybackParams("elsewhere", other);
    // False covers two cases: no parameters for the device, as at the top, and parameters with
    // nothing playing, where the speed is stored all the same. A caller cannot take it to mean
    // that nothing changed.
    EXPECT_FALSE(player->SetSpeed("elsewhere", 8, 1)) << "nothing plays the device";
    EXPECT_EQ(other->speedNumerator, 8) << "the speed is kept for its start";
}

TEST_F(PlaybackControl, StreamChanges) {
    auto args = std::make_shared<PreviewStartArgs>();
    args->streamType = 1;
    start(BizMediaPlayer::kPreview, item("cam", 0, 73), args);
    EXPECT_TRUE(player->ChangeStreamType(played, 1)) << "the instance's own type";
    drain();
    EXPECT_EQ(source->count("resolution"), 0u) << "the same type sends nothing";

    EXPECT_TRUE(player->ChangeStreamType(played, 0));
    ASSERT_TRUE(source->waitFor("resolution 0"));
    EXPECT_FALSE(player->ChangeStreamType(item("unknown", 0, 99), 1));
}

TEST_F(PlaybackControl, StreamChangeOfAStoppedItemStartsIt) {
    start(BizMediaPlayer::kPreview, item("cam", 0, 74));
    const int32_t dataID = player->FindDataId(played);
    player->Stop({played}, 0);
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    // The stop completes on another thread, so both conditions are polled. A change made earlier
    // might find the item still playing and send a resolution command, which the last check rules
    // out.
    while (!(player->isStopped(dataID) && player->getStatus(dataID).status == 0)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the item did not stop";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(player->ChangeStreamType(played, 2));
    ASSERT_TRUE(source->waitFor("play", 2));
    EXPECT_EQ(player->GetInstance(dataID)->streamType, 2);
    // Held to the end of the body while created is read, and released before TearDown finishes the
    // player.
    std::lock_guard<std::mutex> lock(player->mutex);
    ASSERT_EQ(player->created.size(), 2u);
    EXPECT_EQ(player->created[1].items, std::vector<DeviceMediaID>{played});
    EXPECT_EQ(source->count("resolution"), 0u);
}

TEST_F(PlaybackControl, ChannelListsReachTheSource) {
    start(BizMediaPlayer::kDevicePlayback, item("nvr", 0, 75));
    EXPECT_TRUE(player->UpdateChannels(played, {2, 3}, {1}));
    ASSERT_TRUE(source->waitFor("channels"));
    const auto changes = source->read(source->channelChanges);
    EXPECT_EQ(changes[0].first, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(changes[0].second, (std::vector<int32_t>{1}));
    EXPECT_FALSE(player->UpdateChannels(item("other", 0, 79), {1}, {}));
}

TEST_F(PlaybackControl, RestartNeedsBindings) {
    auto p = std::make_shared<TestBizPlayer>(true);
    EXPECT_EQ(p->Restart(4711), kbusiness::media::kBizErrorMissing) << "no instance";
    // No item was started, so this yields an id that is known but has nothing to play.
    p->GetTalkInstance();
    EXPECT_EQ(p->Restart(BizMediaPlayer::kTalkDataId), kbusiness::media::kBizErrorMissing) << "no bindings";
}

TEST_F(PlaybackControl, RestartPlaysTheBindingsAgainFromTheStoredRange) {
    start(BizMediaPlayer::kDevicePlayback, item("nvr", 4, 76));
    const int32_t dataID = player->FindDataId(played);
    player->Stop({played}, 0);
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (player->getStatus(dataID).status != 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the item did not stop";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Set between the stop and the restart, so the second play can have its range only from the
    // player's stored values.
    player->SetPlaybackTime(5000, 8000);
    EXPECT_EQ(player->Restart(dataID), 0);
    ASSERT_TRUE(source->waitFor("play", 2));
    const auto plays = source->read(source->plays);
    EXPECT_EQ(plays[1].startTime, 5000);
    EXPECT_EQ(plays[1].endTime, 8000);
    std::lock_guard<std::mutex> lock(player->mutex);
    ASSERT_EQ(player->created.size(), 2u);
    ASSERT_EQ(player->created[1].items.size(), 1u);
    EXPECT_EQ(player->created[1].items[0], played);
}

TEST_F(PlaybackControl, PauseAndResumeOfAnUnknownIdSendNothing) {
    start(BizMediaPlayer::kDevicePlayback, item("nvr", 0, 77));
    EXPECT_FALSE(player->Pause(item("other", 0, 78)));
    EXPECT_FALSE(player->Resume(item("other", 0, 78)));
    EXPECT_TRUE(player->Pause(played));
    EXPECT_TRUE(player->Resume(played));
}

}  // namespace
