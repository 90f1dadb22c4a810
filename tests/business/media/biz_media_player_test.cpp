// The business player's core: items to media instances, Start and Stop,
// and engine events to status bits. The engine runs without a source here;
// the events it would give are handed to the player's listener directly.

#include "business/media/biz_media_player.h"

#include <gtest/gtest.h>

#include "media/common/frame_queue.h"
#include "media/render/display/display_factory.h"
#include "media/render/render_manager.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::LogCapture;
using halvo::test::biz::BitRecorder;
using halvo::test::biz::finish;
using halvo::test::biz::item;
using halvo::test::biz::TestBizPlayer;
using halvo::test::biz::waitUntil;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DeviceMediaID;

// The flags are set before any Start, because the play type that reaches CreateDataSource follows
// from them. No source, file or uri is given, so the support class's CreateDataSource records the
// call and attaches nothing.
std::shared_ptr<TestBizPlayer> makePlayer(uint32_t flags) {
    auto player = std::make_shared<TestBizPlayer>(true);
    player->SetFlags(flags);
    return player;
}

// In these rows play type 2 gives the channel plus one (0 gives 1, 3 gives 4), while play type 4
// gives 1 whatever the channel (0 and 7 alike). A negative channel gives -1, and so do play types
// 1 and 16.
TEST(BizMediaPlayerTest, ProgramIdFollowsChannelAndPlayType) {
    struct Row {
        int32_t channel;
        int32_t playType;
        int32_t programId;
    };
    const Row rows[] = {
        {-1, 2, -1}, {-5, 4, -1}, {0, 1, -1}, {3, 1, -1}, {0, 2, 1},
        {3, 2, 4},   {0, 4, 1},   {7, 4, 1},  {3, 16, -1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(BizMediaPlayer::ProgramIDForChannel(r.channel, r.playType), r.programId)
            << "channel " << r.channel << " play type " << r.playType;
    }
}

TEST(BizMediaPlayerTest, StartRefusesEmptyListAndUnownedPlayer) {
    auto player = makePlayer(BizMediaPlayer::kPreview);
    EXPECT_EQ(player->Start({}, nullptr), -600801);
    EXPECT_TRUE(player->created.empty());
    // A refused Start must leave no instance behind, so the lookup finds no data id.
    EXPECT_EQ(player->FindDataId(item("dev", 0, 11)), -1);

    // Not held by a shared pointer: it cannot be run, and says so.
    TestBizPlayer loose(true);
    loose.SetFlags(BizMediaPlayer::kPreview | BizMediaPlayer::kFlagSynchronised);
    // The list holds an item this time, so the refusal cannot come from the empty-list case,
    // although the code is the same.
    EXPECT_EQ(loose.Start({item("dev", 0, 11)}, nullptr), -600801);
    EXPECT_TRUE(loose.created.empty());
}

// Two items of one device share one instance; the programs follow the play type.
TEST(BizMediaPlayerTest, TwoItemsOfOneDeviceGiveOneDataId) {
    // Each play type gets a player of its own, so data ids and bindings of one pass cannot satisfy
    // the checks of the next.
    for (int32_t playType : {1, 2, 4, 16}) {
        SCOPED_TRACE(playType);
        auto player = makePlayer(static_cast<uint32_t>(playType));
        // One device, two channels and two render handles. item() adds 1000 to the render handle
        // to make the window handle, hence the 1012 expected for b below.
        const DeviceMediaID a = item("dev", 0, 11), b = item("dev", 3, 12);
        ASSERT_EQ(player->Start({a, b}, nullptr), 0);
        const int32_t dataID = player->FindDataId(a);
        EXPECT_GT(dataID, 0) << "data ids are never 0";
        EXPECT_EQ(player->FindDataId(b), dataID);
        EXPECT_EQ(player->FindDataId(item("dev", 0, 0)), dataID) << "handle 0 finds by device";
        // A handle other than 0 must be bound: 99 finds nothing although the device does have an
        // instance.
        EXPECT_EQ(player->FindDataId(item("dev", 0, 99)), -1);
        ASSERT_EQ(player->created.size(), 1u);
        EXPECT_EQ(player->created[0].dataID, dataID);
        EXPECT_EQ(player->created[0].playType, playType);
        auto instance = player->GetInstance(dataID);
        ASSERT_TRUE(instance);
        EXPECT_EQ(instance->bindings.size(), 2u);
        EXPECT_EQ(instance->bindings.at(12).windowHandle, 1012);
        // Programs are keyed by data id, program id and render handle together. With play type 2
        // the two items have programs 1 and 4; with play type 4 both have program 1 and with 1 and
        // 16 both have -1, so there only the handles 11 and 12 tell them apart.
        for (const DeviceMediaID& it : {a, b}) {
            const int32_t programID = BizMediaPlayer::ProgramIDForChannel(it.channelID, playType);
            EXPECT_EQ(player->findProgram({dataID, programID, it.renderHandle}).status, 1);
        }
        // The way back, from data id and render handle to the item: handle 12 leads to b's binding
        // and so to channel 3. The unbound handle 77 yields an item with channel -1.
        const DeviceMediaID made = player->MakeDeviceMediaID(dataID, 12);
        EXPECT_EQ(made.channelID, 3);
        EXPECT_EQ(made.windowHandle, 1012);
        EXPECT_EQ(player->MakeDeviceMediaID(dataID, 77).channelID, -1);
        finish(player);
    }
}

TEST(BizMediaPlayerTest, SecondStartOfRunningItemIsRefused) {
    auto player = makePlayer(BizMediaPlayer::kPreview);
    ASSERT_EQ(player->Start({item("dev", 0, 11)}, nullptr), 0);
    // The capture begins after the first Start, so the text searched below comes from the refused
    // one and not from the setup.
    LogCapture log;
    EXPECT_EQ(player->Start({item("dev", 0, 11)}, nullptr), -600813);
    const std::string text = log.take();
    const size_t at = text.find("player status = ");
    ASSERT_NE(at, std::string::npos) << text;
    // "player status = " is 16 characters long, so at + 16 is the first character of the logged
    // status value.
    EXPECT_NE(text[at + 16], '0') << "the engine still runs it";
    // The refusal comes before CreateDataSource: the list still holds the first Start's entry
    // alone.
    EXPECT_EQ(player->created.size(), 1u);
    finish(player);
}

// A stopped instance is reused; in device playback a muted binding stays muted.
TEST(BizMediaPlayerTest, StopThenStartReusesTheDataId) {
    auto player = makePlayer(BizMediaPlayer::kDevicePlayback);
    BitRecorder bits;
    // The callback holds a pointer to this recorder, which is destroyed before the player. The
    // finish at the end joins the player's thread first, so no engine callback can reach a
    // recorder that is gone.
    bits.attach(*player);
    const DeviceMediaID a = item("dev", 2, 11);
    ASSERT_EQ(player->Start({a}, nullptr), 0);
    const int32_t dataID = player->FindDataId(a);
    auto instance = player->GetInstance(dataID);
    // Bindings are keyed by render handle. The mute and the saved volume are written straight into
    // the binding, so that the second Start has something to preserve.
    instance->bindings[11].muted = true;
    instance->bindings[11].savedVolume = 0.5f;
    // Empties the record, so that the 0x1 awaited below can only be one that came after this
    // point.
    bits.take();
    player->Stop({a}, 0);
    // The engine's own end of the instance, not one made up here: a made-up
    // one can come before the engine's report that the instance runs, which
    // would then make the second start see a running instance.
    ASSERT_TRUE(halvo::test::biz::waitUntil([&] {
        // Both signs are needed, the 0x1 callback and a status of 0. calls() copies the record
        // where take() would empty it, so a 0x1 seen in one poll still counts in a later one when
        // the status follows.
        bool reported = false;
        for (const auto& call : bits.calls()) reported = reported || call.statusType == 0x1;
        return reported && player->getStatus(dataID).status == 0;
    })) << "the engine never reported the stopped instance";
    // The render handle stays 11 and only the window handle changes, from 1011 to 2011. The
    // binding is therefore found again and updated, not added beside the old one.
    DeviceMediaID again = a;
    again.windowHandle = 2011;  // the same cell, its window made anew
    ASSERT_EQ(player->Start({again}, nullptr), 0);
    ASSERT_EQ(player->created.size(), 2u);
    EXPECT_EQ(player->created[1].dataID, dataID);
    // The instance pointer was fetched before the Stop. Seeing the new window handle through it
    // shows that the same object was reused and not replaced by another under the same data id.
    ASSERT_EQ(instance->bindings.size(), 1u);
    EXPECT_EQ(instance->bindings.at(11).windowHandle, 2011);
    EXPECT_TRUE(instance->bindings.at(11).muted);
    EXPECT_FLOAT_EQ(instance->bindings.at(11).savedVolume, 0.5f);
    finish(player);
}

// Start still returns 0 when CheckPlaybackParams says no. The caller learns of the refusal from
// the status and its reason, not from the return value.
TEST(BizMediaPlayerTest, RefusedPlaybackReportsFinishedWithReasonOne) {
    auto player = makePlayer(BizMediaPlayer::kDevicePlayback);
    player->playbackAllowed = false;
    BitRecorder bits;
    bits.attach(*player);
    const DeviceMediaID a = item("dev", 1, 11);
    EXPECT_EQ(player->Start({a}, nullptr), 0);
    const int32_t dataID = player->FindDataId(a);
    EXPECT_TRUE(player->created.empty()) << "nothing goes to the engine";
    // Channel 1 in device playback has program id 1 + 1 = 2.
    const auto program = player->findProgram({dataID, 2, 11});
    EXPECT_EQ(program.status, 0);
    EXPECT_EQ(program.reason, 1);
    EXPECT_EQ(player->getStatus(dataID).status, 0);
    EXPECT_EQ(player->getStatus(dataID).reason, 1);
    std::vector<int32_t> types;
    for (const auto& call : bits.calls()) types.push_back(call.statusType);
    // The program's bit 0x2 comes before the instance's 0x1. The calls are read without waiting,
    // so both must have been posted by the time Start returns.
    EXPECT_EQ(types, (std::vector<int32_t>{0x2, 0x1}));
}

// Each engine event and the bit it raises (0 for none posted, -1 for no callback at all).
TEST(BizMediaPlayerTest, EngineEventsBecomeStatusBits) {
    struct Row {
        int32_t event;
        bool talk;
        int64_t bits;
    };
    // Event 7 appears twice because its bit depends on the data id: 0x80 for an ordinary instance,
    // 0x100 for the talk. Events 8, 9, 12 and 17 must not call back at all.
    const Row rows[] = {
        {1, false, 0x1},     {2, false, 0x2},       {3, false, 0x8},    {5, false, 0x20},
        {6, false, 0x40},    {7, false, 0x80},      {7, true, 0x100},   {8, false, -1},
        {9, false, -1},      {10, false, 0x200},    {11, false, 0x400}, {12, false, -1},
        {13, false, 0x2000}, {14, false, 0x4000},   {15, false, 0x80000}, {16, false, 0x200000},
        {17, false, -1},
    };
    auto player = makePlayer(BizMediaPlayer::kPreview);
    ASSERT_EQ(player->Start({item("dev", 0, 11)}, nullptr), 0);
    finish(player);  // the rest comes from the test alone
    const int32_t dataID = player->FindDataId(item("dev", 0, 11));
    BitRecorder bits;
    // Attached only after the thread has ended, so each take() below holds just what the row's own
    // event raised.
    bits.attach(*player);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.event);
        const int32_t id = r.talk ? BizMediaPlayer::kTalkDataId : dataID;
        player->PlayerStatusCallback(r.event, {id, -1, 11});
        const auto calls = bits.take();
        if (r.bits < 0) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].statusType, r.bits);
        EXPECT_EQ(calls[0].isTalk, r.talk);
        if (!r.talk) { EXPECT_EQ(calls[0].item.deviceID, "dev"); }
    }
    // The bits add up over all rows of the ordinary instance. The talk's 0x100 is missing because
    // it was raised under another data id.
    const auto all = player->GetPlayerAllStatus(item("dev", 0, 11), false);
    EXPECT_EQ(all.statusBits, 0x1u | 0x2 | 0x8 | 0x20 | 0x40 | 0x80 | 0x200 | 0x400 | 0x2000 | 0x4000 | 0x80000 |
                                  0x200000);
}

// A GL display as the render sees it: it fills in its view state only, the
// display mode stays the caller's. `answer` is what it gives for the ask.
class ViewOnlyDisplay : public kmedia::render::Display {
public:
    explicit ViewOnlyDisplay(int32_t answer) : answer_(answer) {}
    // On failure the param is left untouched. On success one byte of view state is written and
    // displayMode is not, so a mode seen afterwards cannot have come from this display.
    int32_t getDisplayParam(std::shared_ptr<kmedia::render::DisplayParam> param) override {
        if (!param || answer_ != 0) return -1;
        param->viewStateLength = 1;
        param->viewState[0] = 0x5a;
        return 0;
    }
    int32_t type() const override { return TypeGL; }

private:
    const int32_t answer_;
};

// The render information event keeps the display mode the render shows as
// the instance's display value.
TEST(BizMediaPlayerTest, RenderInformationKeepsTheRendersDisplayMode) {
    using kmedia::render::Display;
    using kmedia::render::RenderManagerWindows;
    // The third row asks for mode 8 like the first, but its display answers -1, and the value kept
    // is then 0 and not the mode asked for.
    struct Row {
        const char* name;
        int64_t handle;
        int32_t mode;
        int32_t displayAnswer;
        int32_t kept;
    };
    const Row rows[] = {
        {"fisheye view", 8101, 8, 0, 8},
        {"another mode", 8102, 3, 0, 3},
        {"a display that gives nothing", 8103, 8, -1, 0},
    };
    // The display maker is set through a free function and would outlast this test. The guard's
    // destructor replaces it with an empty one, even when a failed ASSERT returns early.
    struct MakerGuard {
        ~MakerGuard() { kmedia::render::setDisplayMaker(Display::TypeGL, {}); }
    } makerGuard;
    RenderManagerWindows& renders = RenderManagerWindows::instance();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kmedia::render::setDisplayMaker(Display::TypeGL,
                                        [answer = row.displayAnswer] { return std::make_shared<ViewOnlyDisplay>(answer); });
        const DeviceMediaID id = item("dev", 0, row.handle);
        auto player = makePlayer(BizMediaPlayer::kPreview);
        ASSERT_EQ(player->Start({id}, nullptr), 0);
        finish(player);
        const int32_t dataID = player->FindDataId(id);

        // The mode comes before the render, which then opens the GL display.
        auto param = std::make_shared<kmedia::render::DisplayParam>();
        param->displayMode = row.mode;
        renders.setDisplayParam(row.handle, param);
        kmedia::render::RenderProgram program;
        // The render carries the same handle as the item started above; that shared number links
        // the event's handle to this render.
        program.handle = row.handle;
        program.window = row.handle;
        program.videoInput = std::make_shared<kmedia::FrameQueue>(8);
        renders.addProgram(program);
        // The display does not have to exist when addProgram returns, so it is awaited. Raising
        // event 13 earlier could find no display to ask.
        ASSERT_TRUE(waitUntil([&] { return renders.getDisplay(row.handle) != nullptr; })) << "no display";

        player->PlayerStatusCallback(13, {dataID, -1, row.handle});
        EXPECT_EQ(player->GetPlayerAllStatus(id, false).displayValue, row.kept);

        // The render manager is shared by all rows, so each row takes its render out and waits
        // until it is gone before the next one sets another maker.
        renders.removeProgram(row.handle);
        EXPECT_TRUE(waitUntil([&] { return !renders.holdsRenders(row.handle); }));
    }
}

// A snapshot still under way calls back with 0 and leaves the word; a finished one posts 0x4.
TEST(BizMediaPlayerTest, RunningSnapshotCallsBackWithZero) {
    auto player = makePlayer(BizMediaPlayer::kPreview);
    ASSERT_EQ(player->Start({item("dev", 0, 11)}, nullptr), 0);
    finish(player);
    const int32_t dataID = player->FindDataId(item("dev", 0, 11));
    // Passing true clears the status word after reading it. Bits left from Start would otherwise
    // spoil the check for 0 below.
    player->GetPlayerAllStatus(item("dev", 0, 11), true);
    BitRecorder bits;
    bits.attach(*player);
    player->onSnapshotStatus({1, 0, 0, "/tmp/a.jpg"}, {dataID, -1, 11});
    auto calls = bits.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].statusType, 0);
    EXPECT_EQ(player->GetPlayerAllStatus(item("dev", 0, 11), false).statusBits, 0u);
    // The error code -600865 shows up as snapshotError 1, while the 3 is passed on unchanged as
    // snapshotKind.
    player->onSnapshotStatus({0, -600865, 3, "/tmp/a.jpg"}, {dataID, -1, 11});
    calls = bits.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].statusType, 0x4);
    const auto all = player->GetPlayerAllStatus(item("dev", 0, 11), false);
    EXPECT_EQ(all.snapshotError, 1);
    EXPECT_EQ(all.snapshotKind, 3);
}

// An ordinary instance that ends while a talk runs ends the talk too.
TEST(BizMediaPlayerTest, FinishedInstanceStopsRunningTalk) {
    auto player = makePlayer(BizMediaPlayer::kPreview);
    const DeviceMediaID a = item("dev", 0, 11);
    ASSERT_EQ(player->Start({a}, nullptr), 0);
    // With the thread joined, no report of the engine mixes with the calls below, and the stopped
    // list can be read without its mutex.
    finish(player);
    const int32_t dataID = player->FindDataId(a);
    const int32_t talk = BizMediaPlayer::kTalkDataId;
    player->notifyFinished(0, dataID, 0);
    EXPECT_TRUE(player->stopped.empty()) << "no talk runs";
    // These two calls bring the talk's data id into the running state. The same notifyFinished for
    // the ordinary instance, which stopped nothing before, now sends the talk's id through
    // stopDataId, where the test player records it.
    player->notifyFinished(1, talk, 0);
    player->notifyStatus(2, {talk, -1, 0}, 0);
    player->notifyFinished(0, dataID, 0);
    EXPECT_EQ(player->stopped, (std::vector<int32_t>{talk}));
    player->notifyFinished(0, talk, 0);
    EXPECT_EQ(player->stopped.size(), 1u) << "the talk's own end stops nothing";
}

// No callback set: the bits still gather.
TEST(BizMediaPlayerTest, BitsGatherWithoutCallback) {
    auto player = makePlayer(BizMediaPlayer::kPreview);
    ASSERT_EQ(player->Start({item("dev", 0, 11)}, nullptr), 0);
    finish(player);
    const int32_t dataID = player->FindDataId(item("dev", 0, 11));
    // Clears what Start left in the word, so that the sum below comes from the two posted bits
    // alone.
    player->GetPlayerAllStatus(item("dev", 0, 11), true);
    player->PostProgramEvent(dataID, 11, 0x800);
    player->PostProgramEvent(dataID, 11, 0x10);
    // 0x800 and 0x10 combine to 0x810. This read returns the word and clears it, which is why the
    // next one gives 0.
    EXPECT_EQ(player->GetPlayerAllStatus(item("dev", 0, 11), true).statusBits, 0x810u);
    EXPECT_EQ(player->GetPlayerAllStatus(item("dev", 0, 11), false).statusBits, 0u);
}

}  // namespace
