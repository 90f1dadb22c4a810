// The placement rules of the window configuration, in memory: which windows
// a request fills, overwrites or empties, and what the dry runs report.

#include "business/media/window_config_context.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/business/media/window_notation.h"

namespace {

using kbusiness::media::WindowConfigContext;
using kbusiness::media::WindowConfigEntry;
using kbusiness::media::WindowConfigList;
using kbusiness::media::WindowConfigRecord;
using namespace halvo::test::windows;

enum class Target { Preview, PreviewVip, Playback };

// (context, apply, request) -> the operation's result (bools as 0 and 1).
using Call = std::function<int(WindowConfigContext&, bool apply, WindowConfigRecord&)>;

// Playback also maps to 0, which has no effect because stored picks the playback record before it
// asks for a type.
int typeOf(Target t) { return t == Target::PreviewVip ? 1 : 0; }

Call batch(int start, Target t) {
    // Start and target are captured by value: the returned call lives on in the static table long
    // after this function's parameters are gone.
    return [=](WindowConfigContext& c, bool apply, WindowConfigRecord& r) {
        return int(c.AddPreviewWindows(start, apply, true, typeOf(t), r));
    };
}
Call setPreview(int index, bool moveExisting) {
    return [=](WindowConfigContext& c, bool apply, WindowConfigRecord& r) {
        // moveExisting goes before apply; both are bool, so swapping them would still compile and
        // mix up moves with dry runs.
        return int(c.SetPreviewWindow(index, moveExisting, apply, true, 0, r));
    };
}
Call addPreview() {
    // The number returned here is the window that shows the device, not a yes or no; 64, one past
    // the last window, means none.
    return [](WindowConfigContext& c, bool apply, WindowConfigRecord& r) { return c.AddPreviewWindow(apply, true, 0, r); };
}
Call playbackBatch() {
    return [](WindowConfigContext& c, bool apply, WindowConfigRecord& r) {
        return int(c.AddPlaybackWindows(apply, true, r));
    };
}
Call setPlayback(int index) {
    return [=](WindowConfigContext& c, bool apply, WindowConfigRecord& r) {
        return int(c.SetPlaybackWindow(index, apply, true, r));
    };
}

// windowsAfter of a refused call: nothing changes, the request stays as it came.
const std::string kRefused = "refused";

struct PlacementCase {
    const char* name;
    Target target;
    // 4:A/1 is device A, channel 1, in window 4; @ adds the quality, # the group and v the VIP
    // marking, and a dash stands for no device.
    std::string windows;  // the stored record before the call
    int selected;         // its SelectedWindowIndex
    // Devices in order, with no window numbers: where each one lands is what the call decides.
    std::string requested;
    Call call;
    // 1 or 0 for the calls that answer yes or no, but the chosen window for addPreview, so a 0
    // there is window 0 and no failure.
    int result;
    std::string windowsAfter;
    std::string added;
    // The entries as they were before the call, settings included. A move lists the window the
    // device left first, then the device it displaced: 7:B before 4:A.
    std::string removed;
};

const std::vector<PlacementCase>& placementCases() {
    // A batch keeps the requested devices that are already shown, places the rest, and empties
    // unrequested windows last. With 0:A 1:B 3:C and B D E from 0, B stays in 1, D and E take the
    // free windows 2 and 4, and then 0 and 3 are emptied; emptying first would have put D into 0.
    // A start of 62 overwrites instead: with 0:C 62:A 63:B and B X Y, X replaces A, B keeps 63,
    // and Y wraps round to replace C.
    static const std::vector<PlacementCase> cases = {
        // Batch placement into the preview.
        {"start 0 never overwrites and still empties unrequested windows", Target::Preview, "0:A 1:B 3:C", 0,
         "B D E", batch(0, Target::Preview), 1, "1:B 2:D 4:E", "2:D 4:E", "0:A 3:C"},
        {"start 62 overwrites from the start and wraps to window 0", Target::Preview, "0:C 62:A 63:B", 0, "B X Y",
         batch(62, Target::Preview), 1, "0:Y 62:X 63:B", "62:X 0:Y", "62:A 0:C"},
        {"a device shown twice keeps both windows", Target::Preview, "2:A 9:A", 0, "A", batch(0, Target::Preview), 1,
         "2:A 9:A", "", ""},
        {"same device on another channel is another thing", Target::Preview, "0:A", 0, "A/1",
         batch(0, Target::Preview), 1, "1:A/1", "1:A/1", "0:A"},
        {"an empty request empties every window", Target::Preview, "0:A 7:B", 0, "", batch(5, Target::Preview), 1, "",
         "", "0:A 7:B"},
        {"a requested entry without a device asks for nothing", Target::Preview, "", 0, "- B",
         batch(0, Target::Preview), 1, "0:B", "0:B", ""},
        {"start 64 means no preferred window: from 0, without overwriting", Target::Preview, "0:A 1:B", 0, "A C",
         batch(64, Target::Preview), 1, "0:A 2:C", "2:C", "1:B"},
        {"a negative start is no preferred window either", Target::Preview, "0:A", 0, "B", batch(-3, Target::Preview),
         1, "1:B", "1:B", "0:A"},
        {"PreviewVIP fills only free windows marked VIP", Target::PreviewVip, "0:-v0 1:-v1 2:-v0 3:-v1", 0, "A B C",
         batch(0, Target::PreviewVip), 1, "0:-v0 1:A 2:-v0 3:B", "1:A 3:B", ""},
        {"PreviewVIP with a start overwrites any occupied window", Target::PreviewVip, "4:Av0 5:-v0", 0, "B",
         batch(4, Target::PreviewVip), 1, "4:B 5:-v0", "4:B", "4:Av0"},
        {"the plain preview ignores the VIP marking", Target::Preview, "0:-v0", 0, "A", batch(0, Target::Preview), 1,
         "0:A", "0:A", ""},

        // One device into a chosen preview window.
        {"set: into a free window", Target::Preview, "0:A", 0, "B", setPreview(3, false), 1, "0:A 3:B", "3:B", ""},
        {"set: replaces another device", Target::Preview, "4:A", 0, "B", setPreview(4, false), 1, "4:B", "4:B",
         "4:A"},
        {"set: the window already shows it", Target::Preview, "4:A@1", 0, "A", setPreview(4, false), 1, "4:A@1", "",
         ""},
        {"set: same device from another group replaces", Target::Preview, "4:A#1", 0, "A#2", setPreview(4, false), 1,
         "4:A#2", "4:A#2", "4:A#1"},
        {"set: same device, now local, replaces", Target::Preview, "4:A", 0, "Al", setPreview(4, false), 1, "4:Al",
         "4:Al", "4:A"},
        {"set: shown in another window and not to be moved changes nothing", Target::Preview, "4:A 7:B", 0, "B",
         setPreview(4, false), 1, "4:A 7:B", "", ""},
        {"set: moved from another window with its settings", Target::Preview, "4:A 7:B@2v1d3s1", 0, "B@0",
         setPreview(4, true), 1, "4:B@2v1d3s1 7:-v1", "4:B@2v1d3s1", "7:B@2v1d3s1 4:A"},
        {"set: moved into a free window", Target::Preview, "7:B/2@1", 0, "B/2", setPreview(0, true), 1, "0:B/2@1",
         "0:B/2@1", "7:B/2@1"},
        {"set: window 64 is refused", Target::Preview, "0:A", 0, "B", setPreview(64, false), 0, kRefused, "", ""},
        {"set: window -1 is refused", Target::Preview, "0:A", 0, "B", setPreview(-1, true), 0, kRefused, "", ""},
        {"set: a request without a device is refused", Target::Preview, "0:A", 0, "", setPreview(1, false), 0, kRefused,
         "", ""},

        // One device wherever the rules put it.
        {"add: the first free window", Target::Preview, "0:A 1:B 3:C", 0, "D", addPreview(), 2, "0:A 1:B 2:D 3:C",
         "2:D", ""},
        {"add: already shown stays where it is", Target::Preview, "3:A@1", 0, "A", addPreview(), 3, "3:A@1", "", ""},
        {"add: QualityGiven applies the quality to that window", Target::Preview, "3:A@1", 0, "A@2g", addPreview(), 3,
         "3:A@2", "", ""},
        {"add: a quality without QualityGiven is not applied", Target::Preview, "3:A@1", 0, "A@2", addPreview(), 3,
         "3:A@1", "", ""},
        {"add: another group replaces in the same window", Target::Preview, "3:A", 0, "A#5", addPreview(), 3, "3:A#5",
         "3:A#5", "3:A"},
        {"add: all full replaces the window after the selected one", Target::Preview, fullPage(), 10, "X",
         addPreview(), 11, fullPage(11, "X"), "11:X", "11:W11"},
        {"add: all full with window 63 selected replaces window 0", Target::Preview, fullPage(), 63, "X", addPreview(),
         0, fullPage(0, "X"), "0:X", "0:W0"},
        {"add: all full with nothing selected replaces window 0", Target::Preview, fullPage(), -1, "X", addPreview(),
         0, fullPage(0, "X"), "0:X", "0:W0"},
        {"add: a request without a device gives no window", Target::Preview, "0:A", 0, "", addPreview(), 64, kRefused,
         "", ""},

        // Playback.
        {"playback batch: from window 0, overwriting what is not requested", Target::Playback, "0:A 1:B 2:C", 0,
         "C D", playbackBatch(), 1, "0:D 2:C", "0:D", "0:A 1:B"},
        {"playback batch: the VIP marking plays no part", Target::Playback, "0:-v0", 0, "A", playbackBatch(), 1, "0:A",
         "0:A", ""},
        {"playback set: into a free window", Target::Playback, "", 0, "A", setPlayback(5), 1, "5:A", "5:A", ""},
        {"playback set: replaces another device", Target::Playback, "5:B", 0, "A", setPlayback(5), 1, "5:A", "5:A",
         "5:B"},
        {"playback set: the same device and channel stays", Target::Playback, "5:A#1", 0, "A#2", setPlayback(5), 1,
         "5:A#1", "", ""},
        {"playback set: window 64 is refused", Target::Playback, "", 0, "A", setPlayback(64), 0, kRefused, "", ""},
    };
    return cases;
}

WindowConfigRecord& stored(WindowConfigContext& c, Target t) {
    return t == Target::Playback ? *c.GetPlaybackConfig() : *c.GetPreviewConfig(typeOf(t));
}

// Every row twice: as a real step (the stored record changes) and as a dry
// run (only the request reports the change).
TEST(WindowPlacement, Table) {
    for (const PlacementCase& row : placementCases()) {
        for (const bool apply : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (apply ? "" : " (dry run)"));
            // A fresh context for each pass, so that the dry run starts from the row's windows and
            // not from the page the real step left.
            WindowConfigContext context("", "");
            WindowConfigRecord& record = stored(context, row.target);
            setWindows(record, row.windows);
            record.SelectedWindowIndex = row.selected;
            const std::string before = describeWindows(record);

            WindowConfigRecord request;
            addEntries(request.requestedWindows, row.requested);
            const std::string requestedBefore = describeList(request.requestedWindows);
            EXPECT_EQ(row.call(context, apply, request), row.result);

            const bool refused = row.windowsAfter == kRefused;
            const std::string after = refused ? before : row.windowsAfter;
            // A success puts the full resulting page into the request even in a dry run, so a
            // caller can see the change before making it; a refusal leaves the request's page
            // empty.
            EXPECT_EQ(describeWindows(request), refused ? "" : after);
            EXPECT_EQ(describeList(request.addedWindows), row.added);
            EXPECT_EQ(describeList(request.removedWindows), row.removed);
            EXPECT_EQ(describeList(request.requestedWindows), requestedBefore);
            // Only a real step may alter the stored record; a dry run must leave its windows as
            // they were and its two change lists empty.
            EXPECT_EQ(describeWindows(record), apply ? after : before);
            EXPECT_EQ(describeList(record.addedWindows), apply ? row.added : "");
            EXPECT_EQ(describeList(record.removedWindows), apply ? row.removed : "");
        }
    }
}

TEST(WindowPlacement, SixtyFourRequestsFillAnEmptyPageAndMoreAreCut) {
    WindowConfigContext context("", "");
    WindowConfigRecord request;
    for (int i = 0; i < 70; ++i) {
        WindowConfigEntry e;
        e.DeviceID = "D" + std::to_string(i);
        request.requestedWindows.add(e);
    }
    // The list takes 64 entries and drops the rest, so D64 to D69 never reach the placement.
    EXPECT_EQ(request.requestedWindows.count(), 64);
    EXPECT_TRUE(context.AddPreviewWindows(0, true, false, 0, request));
    EXPECT_EQ(request.addedWindows.count(), 64);
    EXPECT_EQ(context.GetPreviewConfig(0)->windows[63].DeviceID, "D63");
    // The same batch again keeps every window.
    EXPECT_TRUE(context.AddPreviewWindows(7, true, false, 0, request));
    // Start 7 may overwrite, yet every window already shows a requested device, so there is
    // nothing to place. The 64 entries that the first call left in the request's added list must
    // be gone as well: a call starts its lists anew.
    EXPECT_TRUE(request.addedWindows.empty());
    EXPECT_TRUE(request.removedWindows.empty());
}

TEST(WindowPlacement, CapacityLimitsTheScanAndTheReplacedWindow) {
    WindowConfigContext context("", "");
    WindowConfigRecord& record = *context.GetPreviewConfig(0);
    // Four windows in use out of the 64 stored: without this limit the scan would find window 4
    // free and put X there.
    record.windowCount = 4;
    setWindows(record, "0:A 1:B 2:C 3:D");
    record.SelectedWindowIndex = 3;
    WindowConfigRecord request;
    addEntries(request.requestedWindows, "X");
    // All four are taken, so the window after the selected one is replaced: 3 + 1 wraps at 4 to
    // window 0.
    EXPECT_EQ(context.AddPreviewWindow(true, false, 0, request), 0);
    // A capacity outside 1..64 counts as 64: no division by zero, no window past 63.
    record.windowCount = 0;
    // Refilling also takes X out of window 0; left there, it would be found as already shown and
    // give 0 without any replacement.
    setWindows(record, fullPage());
    record.SelectedWindowIndex = 63;
    EXPECT_EQ(context.AddPreviewWindow(true, false, 0, request), 0);
}

TEST(WindowPlacement, MovedDisplayParametersAreACopy) {
    WindowConfigContext context("", "");
    WindowConfigRecord& record = *context.GetPreviewConfig(0);
    setWindows(record, "7:B");
    // The display parameters are held through a shared pointer, so a plain copy of the entry would
    // leave two windows with one object.
    record.windows[7].displayParam = std::make_shared<kmedia::render::DisplayParam>();
    record.windows[7].displayParam->displayMode = 5;
    // Keeps the first object alive, so its address cannot be reused and the inequality below
    // really means a new object.
    const auto original = record.windows[7].displayParam;
    WindowConfigRecord request;
    addEntries(request.requestedWindows, "B");
    ASSERT_TRUE(context.SetPreviewWindow(2, true, true, false, 0, request));
    ASSERT_TRUE(record.windows[2].displayParam);
    EXPECT_EQ(record.windows[2].displayParam->displayMode, 5);
    EXPECT_NE(record.windows[2].displayParam, original);
    EXPECT_FALSE(record.windows[7].displayParam);
    ASSERT_TRUE(request.windows[2].displayParam);
    // The request gets a copy of its own too, so a change to its parameters does not reach the
    // stored window.
    EXPECT_NE(request.windows[2].displayParam, record.windows[2].displayParam);
}

TEST(WindowConfigOperations, ClearKeepsTheVipMarking) {
    WindowConfigContext context("", "");
    WindowConfigRecord& vip = *context.GetPreviewConfig(1);
    setWindows(vip, "3:Av1");
    EXPECT_TRUE(context.ClearPreviewWindow(3, 1));
    EXPECT_EQ(describeWindows(vip), "3:-v1");
    EXPECT_EQ(describeList(vip.removedWindows), "3:Av1");
    EXPECT_FALSE(context.ClearPreviewWindow(3, 1)) << "an empty window";
    EXPECT_FALSE(context.ClearPreviewWindow(64, 1));
    EXPECT_FALSE(context.ClearPreviewWindow(-1, 1));

    setWindows(vip, "3:Av1 4:Bv0");
    context.ResetConfig(false, vip);
    // Both markings survive the reset, the 0 as well as the 1: what is emptied is the device, not
    // the window's kind.
    EXPECT_EQ(describeWindows(vip), "3:-v1 4:-v0");

    WindowConfigRecord& playback = *context.GetPlaybackConfig();
    setWindows(playback, "0:A");
    EXPECT_TRUE(context.ClearPlaybackWindow(0));
    // An empty window without a marking is not written at all, hence the empty text.
    EXPECT_EQ(describeWindows(playback), "");
}

TEST(WindowConfigOperations, SwapMovesTheSelectionAndTheShownPage) {
    struct Row {
        const char* name;
        int a, b, foreIndex, selected;
        int foreAfter, selectedAfter;
    };
    const Row rows[] = {
        {"selected is the first", 2, 9, 0, 2, 0, 9},
        {"selected is the second", 2, 9, 0, 9, 0, 2},
        {"shown page starts at one of them", 4, 0, 4, 1, 0, 1},
        {"neither", 2, 9, 0, 5, 0, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowConfigContext context("", "");
        WindowConfigRecord& record = *context.GetPreviewConfig(0);
        setWindows(record, "2:A 9:B@1");
        record.windows[2].Quality = 3;
        record.ForeIndex = row.foreIndex;
        record.SelectedWindowIndex = row.selected;
        // Both header values follow the swapped contents: a value equal to one index becomes the
        // other, so selected 2 turns into 9 when 2 and 9 swap, while 5 stays 5.
        EXPECT_TRUE(context.SwapPreviewWindows(row.a, row.b, 0));
        EXPECT_EQ(record.ForeIndex, row.foreAfter);
        EXPECT_EQ(record.SelectedWindowIndex, row.selectedAfter);
        // In the row that swaps 4 and 0 both windows are empty; the swap still succeeds and moves
        // the shown page's start from 4 to 0.
        EXPECT_EQ(record.windows[static_cast<size_t>(row.a)].DeviceID, row.a == 2 ? "B" : "");
    }
    WindowConfigContext context("", "");
    EXPECT_FALSE(context.SwapPreviewWindows(0, 64, 0));
    EXPECT_FALSE(context.SwapPreviewWindows(-1, 3, 0));
    WindowConfigRecord& playback = *context.GetPlaybackConfig();
    setWindows(playback, "1:A");
    playback.SelectedWindowIndex = 1;
    EXPECT_TRUE(context.SwapPlaybackWindows(1, 6));
    EXPECT_EQ(describeWindows(playback), "6:A");
    EXPECT_EQ(playback.SelectedWindowIndex, 1) << "playback swaps fix no header";
    EXPECT_FALSE(context.SwapPlaybackWindows(64, 1));
}

TEST(WindowConfigOperations, SettersGettersAndTheirIndexBounds) {
    WindowConfigContext context("", "");
    EXPECT_FALSE(context.IsPersistent());
    WindowConfigRecord& record = *context.GetPreviewConfig(2);
    EXPECT_EQ(&record, context.GetPreviewConfig(0)) << "type 2 uses the Preview record";
    EXPECT_NE(&record, context.GetPreviewConfig(1));
    EXPECT_EQ(record.SelectedWindowIndex, 0);
    EXPECT_EQ(record.PageLayoutIndex, -1);
    setWindows(record, "5:A/2 6:A/3");

    EXPECT_TRUE(context.SetWindowQuality(6, 2, 0));
    EXPECT_EQ(context.GetWindowQuality(6, 0), 2);
    // The lookup needs both device and channel to match: A/3 is in window 6 with the quality just
    // set, and A/4 is shown nowhere.
    EXPECT_EQ(context.FindDeviceQuality("A", 3, 0), 2);
    EXPECT_EQ(context.FindDeviceQuality("A", 4, 0), -1);
    EXPECT_EQ(context.FindDeviceQuality("", -1, 0), -1) << "an empty window shows nothing";
    EXPECT_TRUE(context.SetWindowVoice(5, 1, 0));
    EXPECT_EQ(context.GetWindowVoice(5, 0), 1);
    EXPECT_EQ(context.GetWindowVoice(6, 1), -1) << "the VIP record is another";

    // One past the end, one below the start and one far outside. The getters' -1 is also what a
    // window without a voice setting gives, so it does not tell a bad index from an unset value.
    for (const int bad : {64, -1, 1000}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(context.SetWindowQuality(bad, 1, 0));
        EXPECT_EQ(context.GetWindowQuality(bad, 0), -1);
        EXPECT_FALSE(context.SetWindowVoice(bad, 1, 0));
        EXPECT_EQ(context.GetWindowVoice(bad, 0), -1);
    }
    // -1 is a legal selection, meaning none, so the lower bound is one less than for the quality
    // and voice setters; 64 is refused and must leave the 63 in place.
    EXPECT_TRUE(context.SetSelectedIndex(-1, 0));
    EXPECT_TRUE(context.SetSelectedIndex(63, 0));
    EXPECT_FALSE(context.SetSelectedIndex(64, 0));
    EXPECT_EQ(record.SelectedWindowIndex, 63);
    // The count comes first, then the start: 4 windows from 60 reach exactly the last one, 63. A
    // start of 64 is refused and leaves 60 stored.
    EXPECT_TRUE(context.SetForegroundRange(4, 60, 0));
    EXPECT_FALSE(context.SetForegroundRange(4, 64, 0));
    EXPECT_EQ(record.ForeNum, 4);
    EXPECT_EQ(record.ForeIndex, 60);
    EXPECT_TRUE(context.SetPageLayout(7, 0));
    EXPECT_EQ(record.PageLayoutIndex, 7);
}

TEST(WindowConfigOperations, ResetCopyAndReloadWithoutADatabase) {
    WindowConfigContext context("", "");
    WindowConfigRecord& record = *context.GetPreviewConfig(1);
    setWindows(record, "0:A 1:B");
    addEntries(record.requestedWindows, "C");
    record.ForeNum = 4;
    record.ForeIndex = 4;
    record.PageLayoutIndex = 2;
    record.TourRoundRate = 30;

    WindowConfigRecord copy;
    context.CopyPreviewConfig(1, copy);
    EXPECT_EQ(describeWindows(copy), "0:A 1:B");
    EXPECT_EQ(copy.requestedWindows.count(), 1);
    WindowConfigRecord untouched;
    context.CopyPreviewConfig(3, untouched);
    EXPECT_EQ(describeWindows(untouched), "") << "type 3 copies nothing";

    context.ResetConfig(false, record);
    EXPECT_EQ(describeWindows(record), "");
    EXPECT_EQ(record.ForeNum, 4) << "the header stays without resetHeader";
    EXPECT_TRUE(record.requestedWindows.empty());

    // The reload takes the page range from 4 back to 0 and the selection to -1, though a new
    // Preview record starts with 0 selected; the layout and the tour rate set above survive.
    EXPECT_TRUE(context.ReloadPreviewConfig(1));
    EXPECT_EQ(record.ForeNum, 0);
    EXPECT_EQ(record.ForeIndex, 0);
    EXPECT_EQ(record.SelectedWindowIndex, -1);
    EXPECT_EQ(record.PageLayoutIndex, 2);
    EXPECT_EQ(record.TourRoundRate, 30);
}

}  // namespace
