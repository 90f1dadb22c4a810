// Snapshots, recordings and last-frame pictures of a business player: a
// real file plays into an X window, the engine writes the files, identify
// and ffprobe read them back; the result codes, path forms and renames are
// checked with engine reports given to the player directly.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "business/media/biz_media_player.h"
#include "business/media/media_file_paths.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/media/player/player_play_support.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "util/log/log.h"

namespace {

using halvo::test::CommandResult;
using halvo::test::LogCapture;
using halvo::test::runCommand;
using halvo::test::TempDir;
using halvo::test::biz::BitRecorder;
using halvo::test::biz::finish;
using halvo::test::biz::FinishRecorder;
using halvo::test::biz::item;
using halvo::test::biz::TestBizPlayer;
using halvo::test::biz::waitUntil;
using halvo::test::player::makeClip;
using halvo::test::player::PlayStage;
using kbusiness::media::AssignMediaRoot;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DevMediaFileInfo;
using kbusiness::media::DeviceMediaID;
using kbusiness::media::PlayerAllStatus;
using kbusiness::media::SnapshotArgs;
using kmedia::player::MediaID;

// Checks the files a business player leaves behind in two ways. One set of tests makes a clip,
// plays it into a window on an X stage and lets identify and ffprobe read the written files back.
// The other hands made-up engine reports straight to the player's handlers, which tests codes,
// paths and renames without any real recording. Both share a base fixture that gives each test a
// media root of its own. The recording tests time their controls by the play time the player
// reports, not by the clock.
constexpr auto kLimit = std::chrono::seconds(60);

// True for a folder as well, and false on any stat error, not just for a missing path.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The stream is a temporary that closes at the end of the statement, so the text is written when
// this returns. Earlier content is replaced.
void touch(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A file that cannot be opened reads as an empty string, so comparing with a known text also
// proves that the file exists.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PlayerFilesRoot : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.file("media");
        ::mkdir(root.c_str(), 0700);
        AssignMediaRoot(root);
    }
    // The root is set through a free function and not held by the fixture, so it has to be put
    // back. Derived fixtures call this last, after finishing the player that builds its paths from
    // it.
    void TearDown() override { AssignMediaRoot(""); }

    TempDir dir;
    std::string root;
};

// A player of its own that plays a clip into a window of the stage.
class PlayerFilesPlaying : public PlayerFilesRoot {
protected:
    // gop counts the pictures from one key frame to the next. A value of 5 gives the 0.2 s named
    // in the recording test, so the default of 25 gives one key frame a second.
    void startPlayer(int32_t playType, const std::string& size, int seconds, int gop = 25) {
        std::string why;
        ASSERT_TRUE(stage.start(1280, 720, &why, false)) << why;
        clip = dir.file("t.ts");
        auto made = makeClip(clip, size, seconds, "mpegts", gop);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        playClip(playType);
    }

    // Plays `clip`, made already; the stage has started.
    void playClip(int32_t playType) {
        const int64_t window = stage.window(0, 0, 640, 360);
        // The window id is also used as the render handle, the value by which results and status
        // lookups name this item.
        played = item("cam.1", 0, window);
        played.windowHandle = window;
        player = std::make_shared<TestBizPlayer>(true);
        player->SetFlags(static_cast<uint32_t>(playType));
        player->file = clip;
        // Both recorders are attached before Start, so that not even the earliest result or status
        // bit is missed.
        finished.attach(*player);
        bits.attach(*player);
        ASSERT_EQ(player->Start({played}, nullptr), 0);
    }

    // The latest snapshot stays in *last even when the wait fails, so a failure message can still
    // print the state that was reached.
    bool waitPlayTime(int64_t atLeastMs, PlayerAllStatus* last) {
        return waitUntil([&] {
            *last = player->GetPlayerAllStatus(played, false);
            return last->state == 2 && last->playTime >= atLeastMs;
        });
    }

    void TearDown() override {
        if (player) {
            // The renders let go of their windows before the X server goes.
            player->Stop({played}, 0);
            // Stop only asks for the end; this wait is what makes the order hold. It is an EXPECT,
            // so that finish and the base TearDown still run after a timeout.
            EXPECT_TRUE(waitUntil([&] { return player->GetPlayerAllStatus(played, false).playerStatus == 6; }));
            finish(player);
            // Members are destroyed in reverse order, which would take the two recorders away
            // before the player they are attached to. Dropping the fixture's reference here lets
            // it go first.
            player.reset();
        }
        PlayerFilesRoot::TearDown();
    }

    PlayStage stage;
    std::string clip;
    DeviceMediaID played;
    std::shared_ptr<TestBizPlayer> player;
    FinishRecorder finished;
    BitRecorder bits;
};

TEST_F(PlayerFilesPlaying, OrdinarySnapshotReachesTheFinishCallbackAsAJpegOfThePicture) {
    startPlayer(BizMediaPlayer::kDevicePlayback, "1280x720", 10);
    PlayerAllStatus all;
    // Half a second of play time means that playback is under way and there is a picture to take.
    ASSERT_TRUE(waitPlayTime(500, &all)) << "state " << all.state;
    ASSERT_TRUE(player->Snapshot(played, SnapshotArgs{}));
    ASSERT_TRUE(finished.waitCount(1, kLimit));
    const DevMediaFileInfo info = finished.results().front();
    EXPECT_EQ(info.type, 2);
    EXPECT_EQ(info.errorCode, 0);
    EXPECT_EQ(info.deviceID, "cam.1");
    ASSERT_EQ(info.files.size(), 1u);
    EXPECT_EQ(info.files[0].channelID, 0);
    EXPECT_EQ(info.files[0].renderHandle, played.renderHandle);
    // Device and channel begin the name and the test leaves the rest open, so only the prefix is
    // compared.
    EXPECT_EQ(info.files[0].path.rfind(root + "/picture/default/cam.1_0_", 0), 0u) << info.files[0].path;
    // The clip is 1280x720 while the window is 640x360, so this size shows that the picture comes
    // from the stream and not from the window.
    EXPECT_EQ(runCommand({"identify", "-format", "%m %wx%h", info.files[0].path}).out, "JPEG 1280x720");
    // The finished ordinary snapshot raises no bit of its own.
    for (const auto& call : bits.calls()) EXPECT_NE(call.statusType, int32_t(BizMediaPlayer::kBitSnapshot));
}

TEST_F(PlayerFilesPlaying, PreviewLeavesItsLastFrameWithoutAFinishResult) {
    startPlayer(BizMediaPlayer::kPreview, "640x360", 2);
    const std::string lastFrame = root + "/picture/lastFrame/preview/cam.1_0.jpg";
    // The existence test comes first, so identify is not started until there is a file to read.
    ASSERT_TRUE(waitUntil([&] {
        return exists(lastFrame) && runCommand({"identify", "-format", "%m %wx%h", lastFrame}).out == "JPEG 640x360";
    })) << lastFrame;
    // Only the data id and the render handle of this key are used below; the -1 between them takes
    // no part in the lookup.
    const MediaID key{player->FindDataId(played), -1, played.renderHandle};
    ASSERT_TRUE(waitUntil([&] { return player->getSnapshotStatus(key.dataID, key.pRenderHandle).kind == 1; }));
    // An empty list means something only once the last-frame report has been handled, which the
    // wait above establishes.
    EXPECT_TRUE(finished.results().empty());
}

// Record type 0 (TS) and 1 (MP4).
class PlayerRecording : public PlayerFilesPlaying, public ::testing::WithParamInterface<int32_t> {};

TEST_P(PlayerRecording, FiveSecondsOfPlayTimeBecomeAFileOfFiveSeconds) {
    const int32_t recordType = GetParam();
    // Key frames every 0.2 s, so the recording starts close to the picture shown.
    startPlayer(BizMediaPlayer::kDevicePlayback, "640x360", 9, 5);
    PlayerAllStatus all;
    ASSERT_TRUE(waitPlayTime(1000, &all));
    // The start and the stop reach the engine alike a little after they are
    // asked for, so the play time when asking measures the recording.
    const int64_t from = player->GetPlayerAllStatus(played, false).playTime;
    ASSERT_TRUE(player->StartRecord(played, recordType));
    EXPECT_EQ(player->LastRecordType(), recordType);
    ASSERT_TRUE(waitUntil(
        [&] { return player->getRecordStatus(player->FindDataId(played), played.renderHandle).recording; }));
    // With a start at 1040, for example, the stop is asked for at 6040 or a little later. That
    // leaves nearly three seconds of the nine-second clip, so StopRecord ends the recording and
    // not the end of the clip.
    ASSERT_TRUE(waitPlayTime(from + 5000, &all));
    ASSERT_TRUE(player->StopRecord(played));
    ASSERT_TRUE(finished.waitCount(1, kLimit));
    const DevMediaFileInfo info = finished.results().front();
    EXPECT_EQ(info.type, 1);
    EXPECT_EQ(info.errorCode, 0);
    ASSERT_EQ(info.files.size(), 1u);
    const std::string path = info.files[0].path;
    EXPECT_EQ(path.rfind(root + "/video/" + (recordType == 0 ? "ts" : "mp4") + "/cam.1_0_", 0), 0u) << path;

    const CommandResult probe = runCommand({"ffprobe", "-v", "error", "-show_entries",
                                            "stream=codec_name:format=format_name,duration", "-of",
                                            "default=nw=1", path});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_NE(probe.out.find("codec_name=h264"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("codec_name=aac"), std::string::npos) << probe.out;
    // ffprobe goes by the content and not by the file's extension, so a transport stream stored
    // under an MP4 name would fail here. The MP4 format name is a longer list, of which only the
    // beginning is compared.
    EXPECT_NE(probe.out.find(recordType == 0 ? "format_name=mpegts" : "format_name=mov,mp4"), std::string::npos)
        << probe.out;
    const size_t at = probe.out.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe.out;
    // 9 is the length of "duration=", and stod stops at the end of the number, so later output
    // does no harm.
    const double seconds = std::stod(probe.out.substr(at + 9));
    // Half a second leaves room for the distance to a key frame, up to 0.2 s, and for the delay of
    // polling.
    EXPECT_NEAR(seconds, 5.0, 0.5) << probe.out;
    RecordProperty("recorded_seconds", std::to_string(seconds));
}

// Asked for with the play, before the stream's codecs are known: the
// recording waits for them, takes the whole clip and ends with it.
TEST_P(PlayerRecording, AskedForWithThePlayItTakesTheWholeClip) {
    const int32_t recordType = GetParam();
    startPlayer(BizMediaPlayer::kDevicePlayback, "640x360", 3, 5);
    ASSERT_TRUE(player->StartRecord(played, recordType));
    // StopRecord is not called in this test, so a result can come only if the end of the clip
    // closes the recording.
    ASSERT_TRUE(finished.waitCount(1, kLimit)) << "the recording never ended";
    const DevMediaFileInfo info = finished.results().front();
    EXPECT_EQ(info.errorCode, 0);
    ASSERT_EQ(info.files.size(), 1u);
    // The output options strip wrappers and keys, leaving a bare number that can go to stod whole.
    const CommandResult probe = runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "format=duration", "-of", "default=nw=1:nk=1", info.files[0].path});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_NEAR(std::stod(probe.out), 3.0, 0.5) << probe.out;
}

// Pictures of about 650 KB (a grainy 1080p start that the encoder's rate
// control has not caught yet): six fill the played stream's pool, which the
// decoder's input, the group cache and the recording share with the stream's
// reader. The recording must hold every picture of the clip.
INSTANTIATE_TEST_SUITE_P(TsAndMp4, PlayerRecording, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Ts" : "Mp4"; });

// A pause or a speed change of a recording window ends the recording first.
class PlayerRecordingEnds : public PlayerFilesPlaying, public ::testing::WithParamInterface<const char*> {};

TEST_P(PlayerRecordingEnds, BeforeTheControlTakesEffect) {
    const std::string control = GetParam();
    startPlayer(BizMediaPlayer::kDevicePlayback, "640x360", 9, 5);
    // Needed for the SetSpeed case, which is refused for a device without stored parameters; the
    // Pause case merely shares the set-up.
    player->SetPlaybackParams("cam.1", std::make_shared<kbusiness::media::NormalPlaybackParams>());
    PlayerAllStatus all;
    ASSERT_TRUE(waitPlayTime(500, &all));
    const int32_t dataID = player->FindDataId(played);
    ASSERT_TRUE(player->StartRecord(played, 1));
    ASSERT_TRUE(waitUntil([&] { return player->getRecordStatus(dataID, played.renderHandle).recording; }));
    // The sum is worked out before the call begins to overwrite `all`, so the target stays fixed:
    // from a play time of 520 it is 1520.
    ASSERT_TRUE(waitPlayTime(all.playTime + 1000, &all));
    if (control == "Pause") {
        EXPECT_TRUE(player->Pause(played));
    } else {
        EXPECT_TRUE(player->SetSpeed("cam.1", 2, 1));
    }
    // The test does not call StopRecord, so the control itself must have ended the recording.
    ASSERT_TRUE(finished.waitCount(1, kLimit)) << "the recording did not end";
    const DevMediaFileInfo info = finished.results().front();
    EXPECT_EQ(info.type, 1);
    EXPECT_EQ(info.errorCode, 0);
    EXPECT_FALSE(player->getRecordStatus(dataID, played.renderHandle).recording);
    const CommandResult probe =
        runCommand({"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of", "default=nw=1",
                    info.files.at(0).path});
    // ffprobe cannot open an MP4 whose index was not written, so getting a format name shows that
    // the file was properly closed.
    EXPECT_EQ(probe.out, "format_name=mov,mp4,m4a,3gp,3g2,mj2\n") << probe.err;
}

INSTANTIATE_TEST_SUITE_P(Controls, PlayerRecordingEnds, ::testing::Values("Pause", "SetSpeed"),
                         [](const auto& info) { return std::string(info.param); });

// Engine reports given to a started player whose items have no source.
class PlayerFileReports : public PlayerFilesRoot {
protected:
    void start(uint32_t flags, const std::vector<DeviceMediaID>& items) {
        player = std::make_shared<TestBizPlayer>(true);
        player->SetFlags(flags);
        finished.attach(*player);
        bits.attach(*player);
        ASSERT_EQ(player->Start(items, nullptr), 0);
    }
    void TearDown() override {
        if (player) finish(player);
        PlayerFilesRoot::TearDown();
    }
    // Looks the data id up on each call, so Start must have come first. The number is fixed at 1
    // for players with a single item; the synchronised test writes its own keys with 1 and 2.
    MediaID keyOf(const DeviceMediaID& id) { return {player->FindDataId(id), 1, id.renderHandle}; }

    std::shared_ptr<TestBizPlayer> player;
    FinishRecorder finished;
    BitRecorder bits;
};

TEST_F(PlayerFileReports, RecordResultsMapTheEngineCodeAndDropTheScheme) {
    const DeviceMediaID a = item("cam.2", 3, 41);
    start(BizMediaPlayer::kPreview, {a});
    struct Row {
        int32_t engineCode;
        int32_t result;
    };
    // Zero and the positive 5 both count as success. From -600864 down to -600867 the results run
    // from 1 to 4, so -600866 gives 3, and -600868 just beyond the range falls back to -1.
    const Row rows[] = {{0, 0}, {5, 0}, {-600864, 1}, {-600865, 2}, {-600866, 3}, {-600867, 4}, {-600868, -1}};
    size_t count = 0;
    for (const Row& row : rows) {
        player->onRecordStatus({false, row.engineCode, "file://" + root + "/r.mp4"}, keyOf(a));
        // The count grows by one with each row, so the last result is known to be this row's.
        ASSERT_TRUE(finished.waitCount(++count, kLimit));
        const DevMediaFileInfo info = finished.results().back();
        EXPECT_EQ(info.type, 1);
        EXPECT_EQ(info.errorCode, row.result) << row.engineCode;
        EXPECT_EQ(info.deviceID, "cam.2");
        ASSERT_EQ(info.files.size(), 1u);
        EXPECT_EQ(info.files[0].path, root + "/r.mp4");
        EXPECT_EQ(info.files[0].channelID, 3);
        EXPECT_EQ(info.files[0].renderHandle, 41);
    }
    // A running recording gives no result, only its bit.
    player->onRecordStatus({true, 0, "file://" + root + "/r2.mp4"}, keyOf(a));
    EXPECT_EQ(finished.results().size(), count);
    int records = 0;
    for (const auto& call : bits.calls()) records += call.statusType == int32_t(BizMediaPlayer::kBitRecord);
    // The seven rows each raised the bit, and the running report that gave no result raised it
    // once more: 7 + 1 = 8.
    EXPECT_EQ(records, int(count) + 1);
}

TEST_F(PlayerFileReports, SnapshotResultsKeepThePathAndMapTheCode) {
    const DeviceMediaID a = item("cam.2", 3, 41);
    start(BizMediaPlayer::kPreview, {a});
    // The mapping differs from the recordings': -600865 gives 1 here and 2 there, so the two
    // cannot share a table. The path begins with "file" but has no scheme, and must come through
    // whole.
    player->onSnapshotStatus({0, -600865, 0, "file-like/s.jpg"}, keyOf(a));
    player->onSnapshotStatus({0, -600801, 0, "s2.jpg"}, keyOf(a));
    ASSERT_TRUE(finished.waitCount(2, kLimit));
    const auto results = finished.results();
    EXPECT_EQ(results[0].type, 2);
    EXPECT_EQ(results[0].errorCode, 1);
    EXPECT_EQ(results[0].files[0].path, "file-like/s.jpg");
    EXPECT_EQ(results[1].errorCode, -1);
    // Under way: statusType 0 and no word; a failed last frame and other kinds: bit 0x4.
    bits.take();
    // The fields are the under-way flag, the engine code, the kind and the path. Kind 0 is the
    // ordinary snapshot and 1 a last frame; 5 stands for the kinds that are neither.
    player->onSnapshotStatus({1, 0, 0, "s3.jpg"}, keyOf(a));
    player->onSnapshotStatus({0, -600801, 1, root + "/lf.tmp"}, keyOf(a));
    player->onSnapshotStatus({0, 0, 5, root + "/cover.jpg"}, keyOf(a));
    const auto calls = bits.take();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].statusType, 0);
    EXPECT_EQ(calls[1].statusType, int32_t(BizMediaPlayer::kBitSnapshot));
    EXPECT_EQ(calls[2].statusType, int32_t(BizMediaPlayer::kBitSnapshot));
    // Still the two from the beginning, so none of the three later reports produced a finish
    // result.
    EXPECT_EQ(finished.results().size(), 2u);
}

TEST_F(PlayerFileReports, LastFrameIsRenamedInItsOwnName) {
    const DeviceMediaID a = item("cam.2", 3, 41);
    start(BizMediaPlayer::kPreview, {a});
    const std::string folder = root + "/a.b";
    ::mkdir(folder.c_str(), 0700);
    struct Row {
        std::string written;
        std::string expected;  // where the picture is afterwards
    };
    const Row rows[] = {
        {folder + "/x.tmp", folder + "/x.jpg"},      // replaces an existing x.jpg
        {folder + "/y.frame.png", folder + "/y.frame.jpg"},
        {folder + "/noext", folder + "/noext"},      // the folder's dot is no extension
    };
    // Made beforehand with other text, so reading "picture" afterwards proves that the file was
    // replaced and not left in place.
    touch(folder + "/x.jpg", "old");
    int32_t kind = 1;
    for (const Row& row : rows) {
        touch(row.written, "picture");
        // The rename has to be done when this returns, since the files are examined straight away
        // without a wait.
        player->onSnapshotStatus({0, 0, kind, row.written}, keyOf(a));
        // Runs 1, 2, 1 over the rows, so that both last-frame kinds go through the rename.
        kind = kind == 1 ? 2 : 1;
        EXPECT_EQ(readAll(row.expected), "picture") << row.expected;
        if (row.written != row.expected) { EXPECT_FALSE(exists(row.written)) << row.written; }
    }
    // This is where the last row would land if the last dot of the whole path were taken:
    // a.b/noext cut after the a.
    EXPECT_FALSE(exists(root + "/a.jpg"));
    EXPECT_TRUE(finished.results().empty());
    EXPECT_TRUE(bits.calls().empty() || bits.calls().back().statusType != int32_t(BizMediaPlayer::kBitSnapshot));
}

TEST_F(PlayerFileReports, SynchronisedResultsListEveryBinding) {
    const DeviceMediaID a = item("nvr", 0, 51), b = item("nvr", 1, 52);
    start(BizMediaPlayer::kDevicePlayback | BizMediaPlayer::kFlagSynchronised, {a, b});
    const int32_t dataID = player->FindDataId(a);
    // This recording is still running and gives no result yet, but its path must be remembered:
    // the result raised by the end of the second one lists both files.
    player->onRecordStatus({true, 0, "file:///m/a.mp4"}, {dataID, 1, 51});
    player->onRecordStatus({false, -600864, "file:///m/b.mp4"}, {dataID, 2, 52});
    ASSERT_TRUE(finished.waitCount(1, kLimit));
    const DevMediaFileInfo info = finished.results().front();
    EXPECT_EQ(info.errorCode, 1);
    ASSERT_EQ(info.files.size(), 2u);
    // Keyed by render handle, so the check does not depend on the order in which the bindings are
    // listed.
    std::map<int64_t, std::pair<int32_t, std::string>> byHandle;
    for (const auto& f : info.files) byHandle[f.renderHandle] = {f.channelID, f.path};
    EXPECT_EQ(byHandle[51], std::make_pair(0, std::string("/m/a.mp4")));
    EXPECT_EQ(byHandle[52], std::make_pair(1, std::string("/m/b.mp4")));
}

TEST_F(PlayerFileReports, WithoutFinishCallbackResultsAreDropped) {
    const DeviceMediaID a = item("cam.2", 3, 41);
    start(BizMediaPlayer::kPreview, {a});
    player->ClearFinishCallback();
    player->onRecordStatus({false, 0, "file:///m/a.mp4"}, keyOf(a));
    EXPECT_TRUE(finished.results().empty());
    // The status callback is separate from the finish callback. Its bit still arrives, which shows
    // that the report was handled although its result went nowhere.
    EXPECT_TRUE(bits.waitFor(BizMediaPlayer::kBitRecord, std::chrono::seconds(1)));
}

TEST_F(PlayerFileReports, AnIdWithoutInstanceIsRefusedAndLogged) {
    const DeviceMediaID a = item("cam.2", 3, 41);
    start(BizMediaPlayer::kPreview, {a});
    const DeviceMediaID unknown = item("nobody", 0, 99);
    LogCapture log;
    // Only lines of level 4 reach the capture.
    kutil::Log::setLevel(kutil::Log::Error);
    EXPECT_FALSE(player->Snapshot(unknown, SnapshotArgs{}));
    EXPECT_FALSE(player->StartRecord(unknown, 1));
    EXPECT_FALSE(player->StopRecord(unknown));
    // Takes a data id and not an item; 12345 is expected to match nothing, and its log line is not
    // among those checked below.
    EXPECT_FALSE(player->StopProgramRecords(12345));
    const std::string lines = log.take();
    // These are the names as they appear in the log text, two of them with a small first letter,
    // unlike the methods called above.
    for (const char* what : {"Snapshot", "startRecord", "stopRecord"}) {
        EXPECT_NE(lines.find(std::string("], ") + what + ": unknown data id, mediaID.deviceID: nobody"),
                  std::string::npos)
            << what << "\n" << lines;
    }
    // The refused StartRecord asked for type 1 and must not leave it behind; the value stays at
    // -1, as nothing was recorded.
    EXPECT_EQ(player->LastRecordType(), -1);
}

}  // namespace
