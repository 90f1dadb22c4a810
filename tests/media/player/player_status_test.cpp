/*
 * Checks the status side of a player by calling its report methods directly and then reading back
 * two things: the events its callback gives out and the status it has cached. The fixture's
 * callback turns every event into the text "type:programID" and appends it to one list, which
 * `take()` hands over and empties. A test therefore makes its calls, takes the events and compares
 * them with the getters' answers. Cached state builds up within a test, so the order of calls, and
 * of table rows, is part of what is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "media/player/player.h"
#include "tests/support/log_capture.h"

namespace {

using kmedia::player::MediaID;
using kmedia::player::Player;

// A player that is never driven: the test calls its listener side itself.
struct StatusPlayer : ::testing::Test {
    // Built with false, the player has no thread of its own, so the events of a report are in the
    // list when the call returns and no test has to wait.
    StatusPlayer() : player(false) {
        player.setStatusCallback([this](Player::StatusType type, const MediaID& key,
                                        void*) { events.push_back(std::to_string(type) + ":" + std::to_string(key.programID)); },
                                 nullptr);
    }
    // The exchange leaves an empty list behind, so each comparison covers only what was reported
    // since the previous take.
    std::vector<std::string> take() { return std::exchange(events, {}); }

    Player player;
    std::vector<std::string> events;
};

TEST_F(StatusPlayer, MediaEndReportsTheRunningProgramsFirst) {
    player.onProgramStatus({2, 0}, {5, 1, 11});
    player.onProgramStatus({2, 0}, {5, 2, 12});
    player.onProgramStatus({0, 0}, {5, 3, 13});
    player.onMediaStatus({2, 0}, {5, -1, 0});
    // Drops the reports of the setup, so that the three counted below come from the media end
    // alone.
    take();
    player.onMediaStatus({0, -7}, {5, -1, 0});
    auto got = take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got.back(), "1:-1");
    // The media event has to be last, but the order of the two program events is left open: only
    // the part before the last element is sorted. The size check above keeps `end() - 1` valid.
    std::sort(got.begin(), got.end() - 1);
    EXPECT_EQ(got[0], "2:1");
    EXPECT_EQ(got[1], "2:2");
    EXPECT_EQ(player.getProgramStatusById(5, 1).reason, -7);
    EXPECT_EQ(player.getProgramStatusById(5, 3).reason, 0) << "the stopped program is left alone";
    EXPECT_TRUE(player.isStopped(5));
}

TEST_F(StatusPlayer, ProgramStartsAndPlaysReportTheSourceState) {
    struct Row {
        int32_t status;
        std::vector<std::string> events;
        int32_t sourceState;
    };
    // The rows are successive steps of one program, not separate cases. Status 2 occurs twice with
    // different events because the status before it differs, so reordering the rows changes the
    // expected results.
    const Row rows[] = {
        {1, {"2:4", "10:4"}, 1},  // started: state 1
        {2, {"2:4", "10:4"}, 4},  // from 1 to 2: state 4
        {3, {"2:4"}, 4},
        {2, {"2:4"}, 4},          // from 3 to 2: nothing more
    };
    for (const Row& row : rows) {
        player.onProgramStatus({row.status, 0}, {6, 4, 40});
        EXPECT_EQ(take(), row.events) << row.status;
        EXPECT_EQ(player.getSourceState(6), row.sourceState) << row.status;
    }
}

TEST_F(StatusPlayer, RecordReportsKeepThePathTheyDoNotReplace) {
    const MediaID key{7, 1, 70};
    player.onRecordStatus({true, 0, "/rec/a.ts"}, key);
    player.onRecordProgress(900, key);
    // An empty path means "no news": the error is taken over while the earlier path and the
    // progress of 900 stay. Only the next start, further down, sets the progress back to 0.
    player.onRecordStatus({false, -3, ""}, key);
    auto status = player.getRecordStatus(7, 70);
    EXPECT_FALSE(status.recording);
    EXPECT_EQ(status.error, -3);
    EXPECT_EQ(status.path, "/rec/a.ts");
    EXPECT_EQ(player.getRecordProgress(7, 70), 900);
    player.onRecordFile("/rec/b.ts", key);  // not recording: unchanged, still reported
    EXPECT_EQ(player.getRecordStatus(7, 70).path, "/rec/a.ts");
    player.onRecordStatus({true, 0, "/rec/c.ts"}, key);
    EXPECT_EQ(player.getRecordProgress(7, 70), 0);
    player.onRecordFile("/rec/d.ts", key);
    EXPECT_EQ(player.getRecordStatus(7, 70).path, "/rec/d.ts");
    // Nothing was taken before this, so the list holds one event for each of the six calls,
    // including the first "12:1", whose file name was not stored.
    EXPECT_EQ(take(), (std::vector<std::string>{"3:1", "6:1", "3:1", "12:1", "3:1", "12:1"}));
}

TEST_F(StatusPlayer, SnapshotSequenceCountsPicturesAndEndsTheRun) {
    struct Row {
        const char* what;
        kmedia::player::SequenceReport report;
        bool active;
        int32_t error;
        int32_t count;
        std::string lastPath;
    };
    // Each row builds on the one before. Only a running report with a path adds to the count (0,
    // 1, 2), and the error is replaced every time, so -600801 is gone in the next row. An end sets
    // the count to 0, keeps the last path and ignores its own "/s/c.jpg".
    const Row rows[] = {
        {"started", {true, 0, ""}, true, 0, 0, ""},
        {"first picture", {true, 0, "/s/a.jpg"}, true, 0, 1, "/s/a.jpg"},
        {"second picture", {true, 0, "/s/b.jpg"}, true, 0, 2, "/s/b.jpg"},
        {"failed image while running", {true, -600801, ""}, true, -600801, 2, "/s/b.jpg"},
        {"ended", {false, 0, ""}, false, 0, 0, "/s/b.jpg"},
        {"ended with an error", {false, -3, "/s/c.jpg"}, false, -3, 0, "/s/b.jpg"},
    };
    for (const Row& row : rows) {
        player.onSnapshotSequence(row.report, {9, -1, 0});
        const auto got = player.getSequenceStatus(9);
        EXPECT_EQ(got.active, row.active) << row.what;
        EXPECT_EQ(got.error, row.error) << row.what;
        EXPECT_EQ(got.count, row.count) << row.what;
        EXPECT_EQ(got.lastPath, row.lastPath) << row.what;
        EXPECT_EQ(take(), std::vector<std::string>{"15:-1"}) << row.what;
    }
}

TEST_F(StatusPlayer, LookupsFallBackToTheWildcardAndRekeyPrograms) {
    EXPECT_TRUE(player.isStopped(kmedia::player::kAllDataIds));
    EXPECT_EQ(player.getPlayTime(9), -1);
    player.notifyFinished(3, -1, 42);  // an entry for data id -1
    EXPECT_EQ(player.getStatus(7).status, 3) << "data id 7 has no entry of its own";
    EXPECT_EQ(player.getStatus(7).reason, 42);
    EXPECT_FALSE(player.isStopped(kmedia::player::kAllDataIds));
    player.clearStatus();
    EXPECT_TRUE(player.isStopped(kmedia::player::kAllDataIds));

    player.onVolume(0.5f, {5, -1, 0});
    // This lookup is more than a read: it moves the volume stored under program -1 to the program
    // and window asked for, so it has to come before the volume checks.
    EXPECT_EQ(player.findProgram({5, 2, 77}).status, 0);
    EXPECT_EQ(player.getVolume(5, 77), 0.5f) << "moved to slot {2, 77}";
    EXPECT_EQ(player.getVolume(5, 0), 0.5f);
    EXPECT_EQ(player.getVolume(5, 78), 0.0f);
}

TEST_F(StatusPlayer, DataRateIsPerDataIdOrSummedOverAll) {
    // The third argument is the rate; the sum over all data ids is 1000 + 250 = 1250, and a data
    // id without traffic gives 0.
    player.onSourceTraffic(100, 10, 1000.0, {5, 1, 11});
    player.onSourceTraffic(200, 20, 250.0, {6, 1, 12});
    struct Row {
        int32_t dataId;
        double rate;
    };
    for (const Row& row : {Row{5, 1000.0}, Row{6, 250.0}, Row{7, 0.0}, Row{kmedia::player::kAllDataIds, 1250.0}}) {
        EXPECT_DOUBLE_EQ(player.getDataRate(row.dataId), row.rate) << "data id " << row.dataId;
    }
    EXPECT_DOUBLE_EQ(player.getDataRate(), 1250.0);
}

TEST_F(StatusPlayer, PlayTimeIsStoredEvenWhenNoEngineTakesThePlay) {
    kmedia::player::PlayParams params;
    params.startTime = 5000;
    // Has to come before the play, which then returns false but still stores its start time.
    player.releaseEngine();
    EXPECT_FALSE(player.play(params, 8));
    EXPECT_EQ(player.getPlayTime(8), 5000);
    // A start time of -1 means none is given, so the stored 5000 stays.
    params.startTime = -1;
    EXPECT_FALSE(player.play(params, 8));
    EXPECT_EQ(player.getPlayTime(8), 5000);
    EXPECT_FALSE(player.stop(8, false));
    EXPECT_FALSE(player.setVideoQueueSize(8, 0));
    EXPECT_FALSE(player.paint(1)) << "no engine: the render manager is not reached";
    EXPECT_FALSE(player.processOnce());
    EXPECT_TRUE(player.isIdle());
    EXPECT_EQ(player.nextWakeTime(), 2147483647);
}

}  // namespace

namespace {

// The direct zoom operations report at once, under the program that the
// window shows: -1 for handle 0, -2 for a window no program of the data id
// is bound to, also when the data id has no bindings at all.
TEST_F(StatusPlayer, ZoomReportsNameTheProgramBoundToTheWindow) {
    ASSERT_TRUE(player.setRenderBindings(5, {{3, 33}, {4, 44}}));
    take();
    struct Row {
        const char* name;
        int64_t handle;
        int32_t dataId;
        const char* event;
    };
    // Handle 0 is decided before the bindings are looked at, hence -1 even for data id 7. Bindings
    // belong to one data id: window 33 is bound under 5, yet under 7 it gives -2.
    const Row rows[] = {
        {"bound window", 44, 5, "9:4"},
        {"handle 0", 0, 5, "9:-1"},
        {"window not bound", 55, 5, "9:-2"},
        {"data id without bindings", 33, 7, "9:-2"},
        {"handle 0 of a data id without bindings", 0, 7, "9:-1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The call returns true even when no program is found; only the program id in the event
        // tells the cases apart.
        ASSERT_TRUE(player.cancelZoom(row.handle, row.dataId));
        EXPECT_EQ(take(), std::vector<std::string>{row.event});
        ASSERT_TRUE(player.queryRender(1234, row.handle, row.dataId));
        EXPECT_EQ(take(), std::vector<std::string>{row.event});
    }
}

// A display setting without its record is refused on the spot: nothing
// reaches the render and nothing is logged.
TEST_F(StatusPlayer, DisplaySettingsWithoutARecordAreRefusedQuietly) {
    // Capturing starts before the calls, so a line logged by either of them would show up in the
    // check below.
    halvo::test::LogCapture log;
    EXPECT_FALSE(player.setDisplayMode(nullptr, 33, 5));
    EXPECT_FALSE(player.setDisplayModeEx(nullptr, 33, 5));
    EXPECT_EQ(log.take(), "");
    EXPECT_EQ(take(), std::vector<std::string>{});
}

}  // namespace
