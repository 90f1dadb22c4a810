// The play-window controller against recording players and the real
// in-memory window configuration: each row is a call sequence and the log
// of factory, player, provider and listener calls it must give.

#include "business/media/window_controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/business/media/window_controller_support.h"

namespace {

using halvo::test::winctl::Page;
using halvo::test::winctl::range;
using kbusiness::media::DeviceMediaID;
using kbusiness::media::PlayerAllStatus;
using kbusiness::media::TrafficMeter;
using kbusiness::media::WindowConfigRecord;
using kbusiness::media::WindowController;
using Lines = std::vector<std::string>;

constexpr int32_t kPreview = WindowController::kPreviewWindows;
constexpr int32_t kPlayback = WindowController::kPlaybackWindows;

// Fills only the list of requested windows, one entry for each word: "C D" asks for two devices,
// and "-" is an entry without a device.
WindowConfigRecord request(const std::string& entries) {
    WindowConfigRecord r;
    halvo::test::windows::addEntries(r.requestedWindows, entries);
    return r;
}

// One call sequence and its whole log. The set-up's lines are dropped but its numbering stays, so
// a player first made in before is already P1, and its handle R1, when the checked lines begin.
struct Row {
    const char* name;
    int32_t windowType;
    int32_t mode;
    const char* shown;                         // windows stored before the calls
    std::function<void(Page&)> before;         // set-up whose log is not checked
    std::function<void(Page&)> calls;          // the calls whose log is checked
    Lines expected;
    std::function<void(Page&)> check;          // further checks, or none
};

// Built once, on the first call. In an expected line such as "P1.Start(A/0 R1 w100 q-1)" the first
// player starts channel 0 of device A under the first render handle in native window 100 with
// stream type -1. Foreground calls put the stops before the starts, and the muting of windows that
// are not selected follows the last start.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"index 64 in a set touches no window", kPreview, 0, "0:A", nullptr,
         [](Page& p) {
             // One index outside 0 to 63 refuses the whole set. Window 0 holds a device and would
             // play alone, yet not even its "before(0)" appears.
             EXPECT_FALSE(p.controller->Play({0, 64}, -1, true));
             p.controller->Stop({0, 64}, 0);
             EXPECT_EQ(p.controller->CloseWindows({64}), 0);
         },
         {}, [](Page& p) { EXPECT_FALSE(p.controller->HasAnyPlayer()); }},

        {"play twice starts the same player again without asking to defer", kPreview, 0, "0:A", nullptr,
         [](Page& p) {
             EXPECT_TRUE(p.controller->PlayWindow(0, -1));
             // The second call finds a player, a handle and a native window in place, so it adds a
             // single Start line with the same R1 and w100; the listener is not asked again.
             EXPECT_TRUE(p.controller->PlayWindow(0, -1));
         },
         {"before(0)", "factory(A,0,0)->P1", "P1.SetStatusCallback(window)", "provider(0,0)", "P1.Start(A/0 R1 w100 q-1)",
          "P1.Start(A/0 R1 w100 q-1)"},
         [](Page& p) { EXPECT_EQ(p.player(1).Flags(), 0x1u); }},

        {"a deferred window is skipped and the others start", kPreview, 0, "0:A 1:B 2:C",
         [](Page& p) { p.listener.held = {1}; },
         [](Page& p) { EXPECT_TRUE(p.controller->Play({0, 1, 2}, -1, true)); },
         {"before(0)", "factory(A,0,0)->P1", "P1.SetStatusCallback(window)", "provider(0,0)", "P1.Start(A/0 R1 w100 q-1)",
          "before(1)->hold", "before(2)", "factory(C,0,0)->P2", "P2.SetStatusCallback(window)", "provider(2,0)",
          "P2.Start(C/0 R2 w102 q-1)", "P2.SetRenderMuted(C/0 R2 w102 1 -1)"},
         [](Page& p) { EXPECT_EQ(p.controller->GetWindowRenderHandle(1), 0u); }},

        {"playback with an empty device makes player and handle but starts nothing", kPlayback, 0, "", nullptr,
         [](Page& p) { EXPECT_TRUE(p.controller->PlayWindow(2, 5000)); },
         {"factory(-,-1,0)->P1", "P1.SetStatusCallback(window)", "P1.SetPlaybackTime(-1,-1)", "provider(2,0)",
          "P1.SetRenderMuted(-/-1 R1 w102 1 -1)"},
         [](Page& p) {
             // The window is made ready, with player, handle and native window, though there is no
             // Start line. The flags differ by page type: playback in mode 0 gives 0x2 where a
             // preview in mode 0 gives 0x1.
             EXPECT_NE(p.controller->GetWindowRenderHandle(2), 0u);
             EXPECT_EQ(p.player(1).Flags(), 0x2u);
         }},

        {"playback start carries the start time and the range", kPlayback, 3, "1:A/2",
         [](Page& p) {
             p.controller->SetPlaybackTimeRange(1000, 9000);
             // The window's own end wins over the page's range. From 1000..9000 and the end 8000
             // the player is told 1000..8000, and the start at 4000 therefore reads "t4000..8000".
             p.controller->SetWindowPlaybackEndTime(1, 8000);
         },
         [](Page& p) { EXPECT_TRUE(p.controller->PlayWindow(1, 4000)); },
         {"factory(A,2,0)->P1", "P1.SetStatusCallback(window)", "P1.SetPlaybackTime(1000,8000)", "provider(1,0)",
          "P1.Start(A/2 R1 w101 t4000..8000)", "P1.SetRenderMuted(A/2 R1 w101 1 -1)"},
         [](Page& p) { EXPECT_EQ(p.player(1).Flags(), 0x10u) << "open-ended playback"; }},

        {"stop then play renews player, handle and native window", kPreview, 0, "0:A",
         [](Page& p) { p.controller->PlayWindow(0, -1); },
         [](Page& p) {
             // The player is stopped first, then loses its callback, and the page hears last,
             // under the old handle R1. Nothing of the window's run is kept, so the next play goes
             // through listener, factory and provider again and gets P2 and R2, though the native
             // window is 100 once more.
             p.controller->StopWindow(0);
             p.controller->PlayWindow(0, -1);
         },
         {"P1.Stop(A/0 R1 w100 0)", "P1.ClearStatusCallback", "status(R1,0)", "before(0)", "factory(A,0,0)->P2",
          "P2.SetStatusCallback(window)", "provider(0,0)", "P2.Start(A/0 R2 w100 q-1)"},
         nullptr},

        {"a failed player creation ends play at once", kPreview, 0, "0:A 1:B",
         [](Page& p) { p.factoryFails = true; },
         [](Page& p) { EXPECT_FALSE(p.controller->Play({0, 1}, -1, true)); },
         {"before(0)", "factory(A,0,0)->none"}, nullptr},

        {"a failed player creation leaves the windows played before it playing", kPreview, 0, "0:A 1:B 2:C",
         [](Page& p) { p.factoryFailsFrom = 1; },
         [](Page& p) { EXPECT_FALSE(p.controller->Play({0, 1, 2}, -1, true)); },
         {"before(0)", "factory(A,0,0)->P1", "P1.SetStatusCallback(window)", "provider(0,0)", "P1.Start(A/0 R1 w100 q-1)",
          "before(1)", "factory(B,0,0)->none"},
         [](Page& p) {
             // The failure at window 1 ends the call: there is no "before(2)", and window 2 has no
             // player. Window 0 is not rolled back; it goes on with its player and callback.
             EXPECT_TRUE(p.controller->IsWindowPlaying(0));
             EXPECT_TRUE(p.player(1).hasCallback());
             EXPECT_EQ(p.controller->GetWindowPlayer(1), nullptr);
             EXPECT_EQ(p.controller->GetWindowPlayer(2), nullptr);
         }},

        {"foreground 0-3 stops the rest, plays the occupied and stores the range", kPreview, 0, "0:A 2:B 9:C",
         [](Page& p) { p.controller->PlayWindow(9, -1); },
         [](Page& p) { p.controller->SetForeground({0, 1, 2, 3}, -1); },
         {"P1.Stop(C/0 R1 w109 0)", "P1.ClearStatusCallback", "status(R1,0)", "before(0)", "factory(A,0,0)->P2",
          "P2.SetStatusCallback(window)", "provider(0,0)", "P2.Start(A/0 R2 w100 q-1)", "before(2)",
          "factory(B,0,0)->P3", "P3.SetStatusCallback(window)", "provider(2,0)", "P3.Start(B/0 R3 w102 q-1)",
          "P3.SetRenderMuted(B/0 R3 w102 1 -1)"},
         [](Page& p) {
             EXPECT_EQ(p.record().ForeNum, 4);
             EXPECT_EQ(p.record().ForeIndex, 2);
             // The number counts the windows of the set, not the occupied ones: only 0 and 2 hold
             // devices, yet it is 4, and the empty window 3 counts as foreground.
             EXPECT_EQ(p.controller->GetForegroundWindowNum(), 4);
             EXPECT_TRUE(p.controller->IsWindowForeground(3));
             EXPECT_FALSE(p.controller->IsWindowForeground(4));
         }},

        {"an exchange moves the talk window and keeps the players running", kPreview, 0, "3:A 5:B",
         [](Page& p) {
             p.controller->Play({3, 5}, -1, true);
             // The talk runs in window 3 on that window's own player, so the exchange has to carry
             // it along to index 5.
             EXPECT_TRUE(p.controller->StartMicrophone(3, 0, WindowController::kDeviceTalk, false));
         },
         [](Page& p) { p.controller->ExchangeWindow(3, 5); },
         {},
         [](Page& p) {
             // Everything that runs moves with the device: talk, player P1 and handle R1 are now
             // found under index 5. That is why the log is empty, as nothing is stopped or
             // started.
             EXPECT_EQ(p.controller->GetTalkWindowIndex(), 5u);
             EXPECT_EQ(p.controller->GetWindowPlayer(5).get(), &p.player(1));
             EXPECT_EQ(p.handle(5), "R1");
             // Window 5 answers 103, the native window made for index 3, so the picture stays
             // where it is on the screen. The stored rows change places in the same step.
             EXPECT_EQ(p.controller->GetWindowNativeHandle(5), 103u);
             EXPECT_EQ(halvo::test::windows::describeWindows(p.record()), "3:B 5:A");
             EXPECT_TRUE(p.player(1).hasCallback());
         }},

        {"only the selected window keeps its sound after play", kPreview, 0, "0:A 1:B 2:C 3:D",
         [](Page& p) { p.controller->SetSelectedWindow(2); },
         [](Page& p) { p.controller->SetForeground({0, 1, 2, 3}, -1); },
         {"before(0)", "factory(A,0,0)->P1", "P1.SetStatusCallback(window)", "provider(0,0)", "P1.Start(A/0 R1 w100 q-1)",
          "before(1)", "factory(B,0,0)->P2", "P2.SetStatusCallback(window)", "provider(1,0)", "P2.Start(B/0 R2 w101 q-1)",
          "before(2)", "factory(C,0,0)->P3", "P3.SetStatusCallback(window)", "provider(2,0)", "P3.Start(C/0 R3 w102 q-1)",
          "before(3)", "factory(D,0,0)->P4", "P4.SetStatusCallback(window)", "provider(3,0)", "P4.Start(D/0 R4 w103 q-1)",
          "P1.SetRenderMuted(A/0 R1 w100 1 -1)", "P2.SetRenderMuted(B/0 R2 w101 1 -1)",
          "P4.SetRenderMuted(D/0 R4 w103 1 -1)"},
         nullptr},

        {"a stored voice setting gives the selected window its volume", kPreview, 0, "0:As1 1:Bs0", nullptr,
         [](Page& p) { p.controller->Play({0, 1}, -1, true); },
         {"before(0)", "factory(A,0,0)->P1", "P1.SetStatusCallback(window)", "provider(0,0)", "P1.Start(A/0 R1 w100 q-1)",
          "before(1)", "factory(B,0,0)->P2", "P2.SetStatusCallback(window)", "provider(1,0)", "P2.Start(B/0 R2 w101 q-1)",
          "P1.SetVolume(A/0 R1 w100 10 0)", "P2.SetRenderMuted(B/0 R2 w101 1 0)"},
         nullptr},

        {"selecting window 2 unmutes it and mutes the other foreground windows", kPreview, 0, "0:A 1:B 2:C 3:D",
         [](Page& p) { p.controller->SetForeground({0, 1, 2, 3}, -1); },
         [](Page& p) { p.controller->SetSelectedWindow(2); },
         {"P3.SetRenderMuted(C/0 R3 w102 0 -1)", "P1.SetRenderMuted(A/0 R1 w100 1 -1)",
          "P2.SetRenderMuted(B/0 R2 w101 1 -1)", "P4.SetRenderMuted(D/0 R4 w103 1 -1)"},
         [](Page& p) {
             // The selection is kept in two places, in the controller and in the stored record,
             // and both must follow.
             EXPECT_EQ(p.controller->GetLastActiveWindowIndex(), 2u);
             EXPECT_EQ(p.record().SelectedWindowIndex, 2);
         }},

        {"selecting the selected window again changes nothing", kPreview, 0, "0:A 3:B",
         [](Page& p) {
             p.controller->SetForeground({0, 1, 2, 3}, -1);
             // Already selects window 3 in the set-up, so the checked call meets an unchanged
             // selection and must not repeat the muting.
             p.controller->SetSelectedWindow(3);
         },
         [](Page& p) { p.controller->SetSelectedWindow(3); }, {}, nullptr},

        {"selecting no window clears every flag, stores -1 and mutes nothing", kPreview, 0, "0:A 3:B",
         [](Page& p) {
             p.controller->SetForeground({0, 1, 2, 3}, -1);
             p.controller->SetSelectedWindow(3);
         },
         [](Page& p) { p.controller->SetSelectedWindow(static_cast<uint32_t>(-1)); }, {},
         [](Page& p) {
             // The two places differ when nothing is selected: the record holds -1, while the
             // controller's last active window falls back to 0.
             EXPECT_EQ(p.record().SelectedWindowIndex, -1);
             EXPECT_EQ(p.controller->GetLastActiveWindowIndex(), 0u);
         }},

        {"shared mode: one player; the last stop clears its callback", kPreview, 2, "0:A 1:A/1", nullptr,
         [](Page& p) {
             p.controller->Play({0, 1}, -1, true);
             p.controller->StopWindow(0);
             // Both windows run on P1, so stopping window 0 must leave the callback in place or
             // window 1 would no longer be heard of. The callback goes with the second stop, after
             // its status report.
             EXPECT_TRUE(p.player(1).hasCallback());
             p.controller->StopWindow(1);
         },
         {"before(0)", "factory(A,0,0)->P1", "P1.SetStatusCallback(window)", "provider(0,0)", "P1.Start(A/0 R1 w100 q-1)",
          "before(1)", "provider(1,0)", "P1.Start(A/1 R2 w101 q-1)", "P1.SetRenderMuted(A/1 R2 w101 1 -1)",
          "P1.Stop(A/0 R1 w100 0)", "status(R1,0)", "P1.Stop(A/1 R2 w101 0)", "status(R2,0)", "P1.ClearStatusCallback"},
         [](Page& p) {
             // Channels 0 and 1 of device A share one player, but each window has its own handle,
             // R1 and R2. Mode 2 adds 0x4000 to the flags that mode 0 gives.
             EXPECT_EQ(p.players.size(), 1u);
             EXPECT_EQ(p.player(1).Flags(), 0x4001u);
         }},

        {"recorder talk on window 5 and its stop", kPreview, 0, "5:N",
         [](Page& p) { p.controller->PlayWindow(5, -1); },
         [](Page& p) {
             // A recorder talk gets a player of its own. The window is muted first, then P2 is
             // made with the talk flag set, and its callback is changed from the window's to the
             // talk's before the talk starts in native window 205.
             EXPECT_TRUE(p.controller->StartMicrophone(5, 0, WindowController::kRecorderTalk, false));
             // The handle made for the talk is read from the player that received it.
             const auto talkHandle = static_cast<uint64_t>(p.player(2).talkHandle.load());
             EXPECT_NE(talkHandle, p.controller->GetWindowRenderHandle(5)) << "a fresh render handle";
             // The talk's handle leads back to the window it belongs to, so an event that carries
             // it can be matched.
             EXPECT_EQ(p.controller->GetWindowIndexByHandle(talkHandle), 5u);
             // Stopping undoes the steps: the talk ends, P2 loses its callback, and window 5 gets
             // its sound back. The status line carries the window's own handle R1 with the talk
             // flag, not the talk's R2.
             EXPECT_TRUE(p.controller->StopMicrophone(5));
         },
         {"P1.SetRenderMuted(N/0 R1 w105 1 -1)", "factory(N,0,1)->P2", "P2.SetStatusCallback(window)",
          "P2.SetStatusCallback(talk)", "provider(5,1)", "P2.StartTalk(N/-1 R2 w205 0 0)", "P2.StopTalk(0)",
          "P2.ClearStatusCallback", "status(R1,1)", "P1.SetRenderMuted(N/0 R1 w105 0 -1)"},
         [](Page& p) { EXPECT_FALSE(p.player(2).hasCallback()); }},

        {"a provider of window indexes only gives the talk its window's cell", kPreview, 0, "5:N",
         [](Page& p) {
             // Replaces the page's provider by one that takes an index and no talk flag. Picture
             // and talk of window 5 thus get the same native window, 300 + 5 = 305, where the
             // page's own provider would give 105 and 205.
             p.controller->SetWindowHandleProvider([&p](uint32_t index) -> uint64_t {
                 p.log.add("provider(" + std::to_string(index) + ")");
                 return 300 + index;
             });
         },
         [](Page& p) {
             EXPECT_TRUE(p.controller->PlayWindow(5, -1));
             EXPECT_TRUE(p.controller->StartMicrophone(5, 0, WindowController::kRecorderTalk, false));
         },
         {"before(5)", "factory(N,0,0)->P1", "P1.SetStatusCallback(window)", "provider(5)", "P1.Start(N/0 R1 w305 q-1)",
          "P1.SetRenderMuted(N/0 R1 w305 1 -1)", "P1.SetRenderMuted(N/0 R1 w305 1 -1)", "factory(N,0,1)->P2",
          "P2.SetStatusCallback(window)", "P2.SetStatusCallback(talk)", "provider(5)", "P2.StartTalk(N/-1 R2 w305 0 0)"},
         [](Page& p) { EXPECT_EQ(p.controller->GetWindowNativeHandle(5), 305u); }},

        {"a talk started in another window ends the running one first", kPreview, 0, "1:A 3:B",
         [](Page& p) {
             p.controller->Play({1, 3}, -1, true);
             // A device talk runs on the window's own player, so the running talk to end is P1's,
             // and no extra player is made.
             p.controller->StartMicrophone(1, 0, WindowController::kDeviceTalk, false);
         },
         [](Page& p) { EXPECT_TRUE(p.controller->StartMicrophone(3, 0, WindowController::kDeviceTalk, false)); },
         {"P1.StopTalk(0)", "P2.StartTalk(B/0 R2 w103 0 0)"},
         [](Page& p) {
             // One talk runs at a time. The old one is stopped before the new one starts, so the
             // two do not overlap.
             EXPECT_EQ(p.controller->GetTalkWindowIndex(), 3u);
             EXPECT_EQ(p.player(1).talkState.load(), 6) << "no voice goes on to the first camera";
         }},

        {"a talk that already ended is not stopped again", kPreview, 0, "1:A 3:B",
         [](Page& p) {
             p.controller->Play({1, 3}, -1, true);
             p.controller->StartMicrophone(1, 0, WindowController::kDeviceTalk, false);
             // With this stop no window has a talk any more, so the start in window 3 must not
             // send P1 a second StopTalk.
             p.controller->StopMicrophone(1);
         },
         [](Page& p) { EXPECT_TRUE(p.controller->StartMicrophone(3, 0, WindowController::kDeviceTalk, false)); },
         {"P2.StartTalk(B/0 R2 w103 0 0)"}, nullptr},

        {"a recorder talk started in another window ends the running one and gives its window its sound",
         kPreview, 0, "5:N 6:M",
         [](Page& p) {
             p.controller->Play({5, 6}, -1, true);
             // Windows 5 and 6 have taken P1 and P2, so the talk's player is P3 and its handle R3.
             // The second talk then gets P4 and R4.
             p.controller->StartMicrophone(5, 0, WindowController::kRecorderTalk, false);
         },
         [](Page& p) { EXPECT_TRUE(p.controller->StartMicrophone(6, 0, WindowController::kRecorderTalk, false)); },
         {"P3.StopTalk(0)", "P3.ClearStatusCallback", "status(R1,1)", "P1.SetRenderMuted(N/0 R1 w105 0 -1)",
          "P2.SetRenderMuted(M/0 R2 w106 1 -1)", "factory(M,0,1)->P4", "P4.SetStatusCallback(window)",
          "P4.SetStatusCallback(talk)", "provider(6,1)", "P4.StartTalk(M/-1 R4 w206 0 0)"},
         [](Page& p) {
             // Ending the first talk is complete before the second begins: P3 is stopped and cut
             // off, and window 5 is unmuted before window 6 is muted and P4 is made.
             EXPECT_EQ(p.player(3).talkState.load(), 6);
             EXPECT_FALSE(p.player(3).hasCallback());
         }},

        {"recorder talk refuses a player that is no recorder-talk player", kPreview, 0, "5:N",
         [](Page& p) {
             p.controller->PlayWindow(5, -1);
             // Set after window 5 plays, so that only the talk's player is affected. That player
             // is made but answers no to IsNVRTalkPlayer, and the start is refused before a native
             // window is asked for.
             p.recorderTalkPlayers = false;
         },
         [](Page& p) { EXPECT_FALSE(p.controller->StartMicrophone(5, 0, WindowController::kRecorderTalk, false)); },
         {"P1.SetRenderMuted(N/0 R1 w105 1 -1)", "factory(N,0,1)->P2", "P2.SetStatusCallback(window)",
          "P2.ClearStatusCallback"},
         nullptr},

        {"talk without a player fails and touches nothing", kPreview, 0, "5:N", nullptr,
         [](Page& p) {
             // Window 5 holds a device but was not played, and a talk needs the window's player.
             // The call is refused before the factory is asked, so no talk player is made.
             EXPECT_FALSE(p.controller->StartMicrophone(5, 0, WindowController::kRecorderTalk, false));
             // The first index past the last window is refused in the same way. The answer 64
             // below also means that no window has a talk.
             EXPECT_FALSE(p.controller->StartMicrophone(64, 0, WindowController::kDeviceTalk, false));
         },
         {}, [](Page& p) { EXPECT_EQ(p.controller->GetTalkWindowIndex(), 64u); }},

        {"stopping the talk window stops its talk first", kPreview, 0, "1:A",
         [](Page& p) {
             p.controller->PlayWindow(1, -1);
             // The arguments are a talk mode of 2 and voice change on. The talk uses the same
             // player as the picture, and its StopTalk must come while that player still serves
             // the window.
             p.controller->StartMicrophone(1, 2, WindowController::kDeviceTalk, true);
         },
         [](Page& p) { p.controller->StopWindow(1); },
         {"P1.StopTalk(0)", "P1.Stop(A/0 R1 w101 0)", "P1.ClearStatusCallback", "status(R1,0)"}, nullptr},

        {"opening into an occupied window replaces its device and selects it", kPreview, 0, "4:A",
         [](Page& p) { p.controller->SetForeground(range(0, 8), -1); },
         [](Page& p) {
             WindowConfigRecord r = request("B");
             // The target is emptied first and then filled: A is stopped, B gets P2 and R2. The
             // last two lines show the selection following the play: P2 is muted, as window 4 is
             // not yet selected, and then unmuted once it is.
             EXPECT_TRUE(p.controller->UpdateWindowConfig(4, -1, r));
         },
         {"P1.Stop(A/0 R1 w104 0)", "P1.ClearStatusCallback", "status(R1,0)", "status(R1,0)", "status(R1,0)",
          "before(4)", "factory(B,0,0)->P2", "P2.SetStatusCallback(window)", "provider(4,0)",
          "P2.Start(B/0 R2 w104 q-1)", "P2.SetRenderMuted(B/0 R2 w104 1 -1)", "P2.SetRenderMuted(B/0 R2 w104 0 -1)"},
         [](Page& p) {
             EXPECT_EQ(halvo::test::windows::describeWindows(p.record()), "4:B");
             EXPECT_EQ(p.record().SelectedWindowIndex, 4);
         }},

        {"opening a device that shows elsewhere changes no window and selects the target", kPreview, 0, "7:A",
         nullptr,
         [](Page& p) {
             WindowConfigRecord r = request("A");
             // Device A stays in window 7, and both lists of changes stay empty, but the call
             // still answers true. The selection goes to the requested window 4, although that
             // window is empty.
             EXPECT_TRUE(p.controller->UpdateWindowConfig(4, -1, r));
             EXPECT_TRUE(r.addedWindows.empty());
             EXPECT_TRUE(r.removedWindows.empty());
         },
         {},
         [](Page& p) {
             EXPECT_EQ(halvo::test::windows::describeWindows(p.record()), "7:A");
             EXPECT_EQ(p.record().SelectedWindowIndex, 4);
         }},

        {"a request without a device opens nothing", kPreview, 0, "", nullptr,
         [](Page& p) {
             WindowConfigRecord r = request("-");
             // The entry is there but names no device, so there is nothing to put into window 4
             // and the call answers false.
             EXPECT_FALSE(p.controller->UpdateWindowConfig(4, -1, r));
         },
         {}, nullptr},

        {"a playback page lets no store choose a window", kPlayback, 0, "0:A", nullptr,
         [](Page& p) {
             WindowConfigRecord r = request("B");
             // This request names no target window. On a playback page it is refused, and the
             // stored window 0 keeps device A.
             EXPECT_FALSE(p.controller->AddWindowConfig(r));
         },
         {}, [](Page& p) { EXPECT_EQ(halvo::test::windows::describeWindows(p.record()), "0:A"); }},

        {"a batch close stops and clears every occupied window and the selection", kPreview, 0, "0:A 1:B",
         [](Page& p) {
             p.controller->SetForeground({0, 1}, -1);
             // Selects a window that the batch will close, so that the stored selection has to be
             // taken back to -1.
             p.controller->SetSelectedWindow(1);
         },
         [](Page& p) {
             WindowConfigRecord r;
             // An empty request keeps no device, so both windows close. The answer 64 is the index
             // for no window. Each handle is reported twice: once when its player is stopped, and
             // once more after all the stops.
             EXPECT_EQ(p.controller->ApplyWindowConfig(r), 64u);
         },
         {"P1.Stop(A/0 R1 w100 0)", "P1.ClearStatusCallback", "status(R1,0)", "P2.Stop(B/0 R2 w101 0)",
          "P2.ClearStatusCallback", "status(R2,0)", "status(R1,0)", "status(R2,0)"},
         [](Page& p) {
             EXPECT_EQ(halvo::test::windows::describeWindows(p.record()), "");
             EXPECT_EQ(p.record().SelectedWindowIndex, -1);
             EXPECT_FALSE(p.controller->HasOccupiedWindow());
         }},

        {"a quality switch without a player plays the window with the new quality", kPreview, 0, "0:A 1:B",
         [](Page& p) { p.controller->PlayWindow(1, -1); },
         [](Page& p) { EXPECT_TRUE(p.controller->SwitchWindowQuality({0, 1, 2}, 1)); },
         {"before(0)", "factory(A,0,0)->P2", "P2.SetStatusCallback(window)", "provider(0,0)",
          "P2.Start(A/0 R2 w100 q1)", "P1.ChangeStreamType(B/0 R1 w101 1)"},
         [](Page& p) { EXPECT_EQ(p.controller->GetWindowQuality(2), 1); }},

        {"closing channels of a shared player releases the windows and clears them", kPreview, 2, "0:A 1:A/3",
         [](Page& p) { p.controller->Play({0, 1}, -1, true); },
         [](Page& p) { EXPECT_TRUE(p.controller->CloseChannelWindows({0, 1})); },
         {"P1.UpdateChannels(A/0 R1 w100 +0 - 0 3)", "status(R1,0)", "status(R1,0)", "P1.ClearStatusCallback",
          "status(R2,0)", "status(R2,0)"},
         [](Page& p) { EXPECT_FALSE(p.controller->HasOccupiedWindow()); }},

        // Network mode changes act on the occupied windows in view only.
        {"mode 2 plays the occupied foreground again from the live point", kPreview, 0, "0:A 1:B 5:C",
         [](Page& p) {
             p.controller->ChangeNetworkMode(1);
             // Window 5 is occupied but stays out of view, so the change to mode 2 leaves it
             // alone. Windows 0 and 1 start again on the players and handles they have, which is
             // why no factory or provider line appears.
             p.controller->SetForeground({0, 1, 2}, -1);
         },
         [](Page& p) { p.controller->ChangeNetworkMode(2); },
         {"P1.Start(A/0 R1 w100 q-1)", "P2.Start(B/0 R2 w101 q-1)", "P2.SetRenderMuted(B/0 R2 w101 1 -1)"},
         nullptr},

        {"entering a metered network plays the remote windows again, once", kPreview, 0, "0:Al 1:B",
         [](Page& p) {
             p.controller->ChangeNetworkMode(1);
             p.controller->SetForeground({0, 1}, -1);
         },
         [](Page& p) {
             // Only the remote window 1 starts again; window 0 holds a local device and goes on
             // undisturbed.
             p.controller->ChangeNetworkMode(3);
             // The same mode again is no change and gives no line, and neither does the way back
             // to mode 1.
             p.controller->ChangeNetworkMode(3);
             p.controller->ChangeNetworkMode(1);
         },
         {"P2.Start(B/0 R2 w101 q-1)", "P2.SetRenderMuted(B/0 R2 w101 1 -1)"}, nullptr},

        {"a playback page plays again from the first window's play time in mode 2", kPlayback, 0, "2:A 4:B",
         [](Page& p) {
             p.controller->ChangeNetworkMode(1);
             p.controller->SetForeground({2, 4}, -1);
             // The windows report different play times, 5000 and 9000. Both start again at 5000,
             // the time of the first window, so that the page runs on one common time.
             p.player(1).playTime = 5000;
             p.player(2).playTime = 9000;
         },
         [](Page& p) { p.controller->ChangeNetworkMode(2); },
         {"P1.Start(A/0 R1 w102 t5000..-1)", "P2.Start(B/0 R2 w104 t5000..-1)",
          "P1.SetRenderMuted(A/0 R1 w102 1 -1)", "P2.SetRenderMuted(B/0 R2 w104 1 -1)"},
         nullptr},

        {"a playback page whose first window is local ignores a metered network", kPlayback, 0, "2:Al 4:B",
         [](Page& p) {
             p.controller->ChangeNetworkMode(1);
             // Window 2 is the first of the set and holds a local device. It decides for the whole
             // page, so the remote window 4 is not started again either.
             p.controller->SetForeground({2, 4}, -1);
         },
         [](Page& p) { p.controller->ChangeNetworkMode(3); }, {}, nullptr},

        {"a playback page entering a metered network while paused keeps its time and stops", kPlayback, 0,
         "2:A 4:B",
         [](Page& p) {
             p.controller->ChangeNetworkMode(1);
             p.controller->SetForeground({2, 4}, -1);
             // This is the time that must be saved before the windows stop, since the player is
             // gone afterwards. The second player is left at its default of -1, so the 7000 can
             // only come from the first window.
             p.player(1).playTime = 7000;
             // Sets the pause by hand, without any traffic. Entering mode 3 then meets a meter
             // that is already paused and stops the windows instead of starting them again.
             p.meter.setState(TrafficMeter::kPaused);
         },
         [](Page& p) { p.controller->ChangeNetworkMode(3); },
         {"limit(0,[R1 R2])", "P1.ClearStatusCallback", "P1.Stop(A/0 R1 w102 0)", "status(R1,0)",
          "P2.ClearStatusCallback", "P2.Stop(B/0 R2 w104 0)", "status(R2,0)"},
         [](Page& p) { EXPECT_EQ(p.controller->GetResumeTime(), 7000); }},

        {"window operations go to the window's player; empty windows answer as listed", kPreview, 0, "0:A",
         [](Page& p) { p.controller->PlayWindow(0, -1); },
         [](Page& p) {
             p.player(1).speedAccepted = false;
             // Window 1 has no player and is passed over; the pause still reaches window 0.
             p.controller->Pause({0, 1});
             p.controller->Resume({0});
             p.controller->Seek({0}, 77);
             // The player's refusal becomes the answer for the whole set, while window 1 adds
             // nothing to it.
             EXPECT_FALSE(p.controller->SetSpeed({0, 1}, 2, 1));
             EXPECT_TRUE(p.controller->SetSpeed({1}, 2, 1)) << "no window with a player";
             EXPECT_TRUE(p.controller->SnapshotWindow(0, "/tmp/x.jpg"));
             // A valid window without a player answers true although no snapshot is taken, as the
             // log shows. An index outside the windows answers false.
             EXPECT_TRUE(p.controller->SnapshotWindow(1, "/tmp/y.jpg"));
             EXPECT_FALSE(p.controller->SnapshotWindow(64, "/tmp/z.jpg"));
         },
         {"P1.Pause(A/0 R1 w100)", "P1.Resume(A/0 R1 w100)", "P1.Seek(77)", "P1.SetSpeed(A 2/1)",
          "P1.Snapshot(A/0 R1 w100 /tmp/x.jpg)"},
         nullptr},
    };
    return table;
}

// Each row gets a page of its own, so the names start again at P1 and R1 and no row depends on
// another. The whole log is compared, so one call too many or in another order fails the row.
TEST(WindowControllerCalls, Table) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        Page page(row.windowType, row.mode);
        page.show(row.shown);
        if (row.before) row.before(page);
        // Drops the lines of the set-up; without this a row would have to list them too.
        page.log.take();
        row.calls(page);
        EXPECT_EQ(page.log.take(), row.expected);
        if (row.check) row.check(page);
    }
}

// Zero stands for no handle, both in the log and in the lookup, so a playing window must not be
// given it.
TEST(WindowControllerCalls, HandlesAreNeverZeroAndZeroMapsToNoWindow) {
    Page page(kPreview);
    page.show("0:A");
    page.controller->PlayWindow(0, -1);
    EXPECT_NE(page.controller->GetWindowRenderHandle(0), 0u);
    // An unknown window is answered by 64, one past the last index. It must not be 0, which is a
    // real window.
    EXPECT_EQ(page.controller->GetWindowIndexByHandle(0), 64u);
    EXPECT_EQ(page.controller->GetWindowIndexByHandle(page.controller->GetWindowRenderHandle(0)), 0u);
    for (int i = 0; i < 1000; ++i) EXPECT_NE(WindowController::NewRenderHandle(), 0);
}

TEST(WindowControllerCalls, BatchOfSixtyFourConfiguresAllAndPlaysTheForeground) {
    Page page(kPreview);
    // The foreground has to be set before the batch, since it decides which of the configured
    // windows start.
    page.controller->SetForeground(range(0, 16), -1);
    std::string devices;
    for (int i = 0; i < 64; ++i) devices += "D" + std::to_string(i) + " ";
    WindowConfigRecord r = request(devices);
    // Sixty-four devices fill all the windows from 0 on, and the answer is the window that gets
    // selected.
    EXPECT_EQ(page.controller->ApplyWindowConfigAt(0, -1, r), 0u);
    EXPECT_EQ(r.addedWindows.count(), 64);
    // Only the 16 windows in view ask the factory for a player; the other 48 are stored and wait.
    EXPECT_EQ(page.players.size(), 16u);
    for (uint32_t i = 0; i < 64; ++i) EXPECT_TRUE(page.controller->IsWindowOccupied(i)) << i;
    EXPECT_TRUE(page.controller->IsWindowPlaying(15));
    EXPECT_FALSE(page.controller->IsWindowPlaying(16));
    EXPECT_EQ(page.record().SelectedWindowIndex, 0);
    page.log.take();
    // Coming into view starts the configured windows.
    page.controller->SetForeground(range(16, 32), -1);
    // The page's list keeps stopped players too: 16 from the first view and 16 from the second
    // make 32. Windows 0 to 15 have gone out of view and no longer play.
    EXPECT_EQ(page.players.size(), 32u);
    EXPECT_FALSE(page.controller->IsWindowPlaying(0));
}

// A call of a page: a request for `devices` applied as a batch from window
// `from`, which answers `answer`; where `filled` is given, the request's
// windows afterwards.
std::function<void(Page&)> batchFrom(uint32_t from, const char* devices, uint32_t answer,
                                     const char* filled = nullptr) {
    // Copies the arguments, because the function runs long after this call has returned. For the
    // two texts only the pointers are copied, so they have to be literals or live as long as the
    // function.
    return [=](Page& p) {
        WindowConfigRecord r = request(devices);
        EXPECT_EQ(p.controller->ApplyWindowConfigAt(from, -1, r), answer);
        if (filled) {
            EXPECT_EQ(halvo::test::windows::describeWindows(r), filled);
        }
    };
}

// A request that both empties windows and fills others: the window that is
// played is the one the configuration keeps the device in, and the page's
// record says the same.
TEST(WindowControllerConfig, TheWindowPlayedIsTheWindowStored) {
    // The field started takes only the Start lines of the call, and selected is the controller's
    // last active window after it.
    struct Case {
        const char* name;
        int32_t mode;
        const char* shown;  // stored windows of the mode's record
        std::function<void(Page&)> call;
        const char* stored;   // the mode's record afterwards
        Lines started;        // the Start calls of the call
        uint32_t selected;
    };
    // In the first case A looks for a place while X still holds window 0, so it goes to window 1
    // and X is removed. In the second B stays in window 1, C takes window 2, and window 0 is
    // emptied. Playing by the place asked for, window 0, would start a window that holds nothing.
    const Case cases[] = {
        {"a batch from window 0 fills a window that was empty, not the one it empties", 0, "0:X",
         batchFrom(0, "A", 0u, "1:A"), "1:A", {"P2.Start(A/0 R2 w101 q-1)"}, 0},
        {"a batch keeps what is asked again and fills the first empty window", 0, "0:X 1:B",
         batchFrom(0, "B C", 0u), "1:B 2:C", {"P3.Start(C/0 R3 w102 q-1)"}, 0},
        {"a device opened anywhere in another group stays in its window", 0, "3:A#1",
         [](Page& p) {
             WindowConfigRecord r = request("A#2");
             // The store chooses the window here. It finds A in window 3 and keeps it there with
             // the new group, and the window is played anew, with P2 and R2 in the same native
             // window 103.
             EXPECT_TRUE(p.controller->AddWindowConfig(r));
         },
         "3:A#2", {"P2.Start(A/0 R2 w103 q-1)"}, 3},
        {"a second-layout batch takes over the occupied window it meets first", 1, "1:Xv0 2:-v1",
         batchFrom(1, "A", 1u), "1:A 2:-v1", {"P2.Start(A/0 R2 w101 q-1)"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page page(kPreview, c.mode);
        // Taken from the context by mode, since the page's record() gives record 0 for every
        // preview page.
        WindowConfigRecord& stored = *page.context.GetPreviewConfig(c.mode);
        halvo::test::windows::setWindows(stored, c.shown);
        // Starts the stored devices first, so X is P1 with R1 and the numbers in the expected
        // starts go on from there.
        page.controller->SetForeground(range(0, 4), -1);
        page.log.take();
        c.call(page);
        Lines started;
        for (const std::string& line : page.log.take()) {
            // The bracket belongs to the search: it keeps StartTalk out. Stops, mutes and status
            // reports are left aside, since the case is about which window starts.
            if (line.find(".Start(") != std::string::npos) started.push_back(line);
        }
        EXPECT_EQ(halvo::test::windows::describeWindows(stored), c.stored);
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(page.controller->GetLastActiveWindowIndex(), c.selected);
        for (uint32_t w = 0; w < 4; ++w) {
            // The rule for windows in view: a window plays exactly when the record holds a device
            // for it. A start in the wrong window would break it twice, once in each window.
            EXPECT_EQ(page.controller->IsWindowPlaying(w), page.controller->IsWindowOccupied(w)) << "window " << w;
        }
    }
}

// Window 64 and a window without a player: what each operation answers, and
// that none of them reaches a player (window 6 plays all along).
TEST(WindowControllerCalls, WindowSixtyFourAndWindowsWithoutPlayerAnswerAsListed) {
    using Op = std::function<std::string(WindowController&, uint32_t)>;
    auto text = [](bool b) { return std::string(b ? "true" : "false"); };
    // Each operation turns its answers into text, so calls with different return types fit in one
    // table.
    struct Case {
        const char* name;
        Op op;
        const char* at64;
        const char* withoutPlayer;  // window 5: stored, never played
    };
    const Case cases[] = {
        {"snapshot", [&](WindowController& c, uint32_t w) { return text(c.SnapshotWindow(w, "")); }, "false", "true"},
        {"start record", [&](WindowController& c, uint32_t w) { return text(c.StartRecord(w, 1)); }, "false", "true"},
        {"stop record", [&](WindowController& c, uint32_t w) { return text(c.StopRecord(w)); }, "false", "true"},
        {"volume", [&](WindowController& c, uint32_t w) { return text(c.SetWindowVolume(w, 0.5f, false)); }, "false",
         "false"},
        {"scale mode", [](WindowController& c, uint32_t w) { return std::to_string(c.SetWindowScaleMode(w, 1, 0.0)); },
         "0", "0"},
        {"display parameters",
         [](WindowController& c, uint32_t w) {
             kmedia::render::DisplayParam param;
             // Reading and writing the parameters both answer 0 when there is no player to ask.
             return std::to_string(c.GetWindowDisplayParam(w, param)) + " " +
                    std::to_string(c.SetWindowDisplayParam(w, param));
         },
         "0 0", "0 0"},
        {"status",
         [&](WindowController& c, uint32_t w) {
             PlayerAllStatus status;
             return text(c.GetWindowStatus(w, 0, status));
         },
         "false", "false"},
        {"talk status",
         [&](WindowController& c, uint32_t w) {
             kbusiness::media::TalkStatus status;
             return text(c.GetWindowTalkStatus(w, 0, status));
         },
         "false", "false"},
        {"talk switches",
         [&](WindowController& c, uint32_t w) {
             // Six switches in one text, all refused. The talk's switches need a player just as
             // the window's sound does.
             return text(c.StopMicrophone(w)) + " " + text(c.EnableTalkVoiceProcessing(w)) + " " +
                    text(c.DisableTalkVoiceProcessing(w)) + " " + text(c.SetTalkVoiceEnhance(w, 1)) + " " +
                    text(c.OpenWindowSound(w)) + " " + text(c.CloseWindowSound(w));
         },
         "false false false false false false", "false false false false false false"},
        {"configuration",
         [&](WindowController& c, uint32_t w) {
             // These answers come from the stored configuration and need no player, so window 5
             // gives its device A and channel 0. The quotes make an empty device visible.
             return text(c.IsWindowOccupied(w)) + " '" + c.GetWindowDeviceID(w) + "' " +
                    std::to_string(c.GetWindowChannelID(w));
         },
         "false '' -1", "true 'A' 0"},
        {"render events",
         [](WindowController& c, uint32_t w) {
             // Nothing is read back from these calls. The fixed "-" shows that they returned for
             // an index without a player or without a window.
             c.OnWindowSize(w);
             c.OnWindowPaint(w);
             c.ResetWindowZoom(w);
             c.ForwardWindowMouseEvent(w, kmedia::render::MouseEventInfo{});
             c.SetWindowPtzControlMode(w, 1);
             c.SetWindowRenderOption(w, 1);
             return std::string("-");
         },
         "-", "-"},
        {"playback control",
         [](WindowController& c, uint32_t w) {
             c.Pause({w});
             c.Resume({w});
             c.Seek({w}, 1000);
             c.SetWindowPlaybackEndTime(w, 5000);
             c.UpdateWindowEventTypes(w, {1}, false);
             // The handle is read after the calls: none of them may make a window ready as a side
             // effect.
             return std::to_string(c.GetWindowRenderHandle(w));
         },
         "0", "0"},
    };
    Page page(kPreview);
    page.show("5:A 6:B");
    // Only window 6 comes into view. Window 5 is stored but not played, which is the state the
    // second column asks about.
    page.controller->SetForeground({6}, -1);
    page.log.take();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.op(*page.controller, 64), c.at64);
        EXPECT_EQ(c.op(*page.controller, 5), c.withoutPlayer);
        // No line at all is allowed, so an operation that made a player or asked for a native
        // window would fail here as well.
        EXPECT_EQ(page.log.take(), Lines{});
    }
    EXPECT_TRUE(page.controller->IsWindowPlaying(6));
}

TEST(WindowControllerCalls, DestroyingClearsEveryCallbackAndTheListenerHearsNoMore) {
    auto page = std::make_unique<Page>(kPreview);
    page->show("0:A 1:B");
    page->controller->Play({0, 1}, -1, true);
    // Copies the owners, so the players outlive the controller and can still post events.
    auto kept = page->players;  // other owners keep the players alive
    // Read while the controller exists, because the event is fired after it is gone.
    const DeviceMediaID id = page->controller->GetWindowMediaID(0);
    // Only the controller goes; log and listener stay, so a late report would still be noticed.
    // The page's destructor copes with the missing controller.
    page->controller.reset();
    for (auto& p : kept) EXPECT_FALSE(p->hasCallback());
    // Counted after the destruction, so reports made during it do not matter, only those caused by
    // the event below.
    const int before = page->listener.calls.load();
    kept[0]->fire(kbusiness::media::BizMediaPlayer::kBitProgramStatus, false, id);
    EXPECT_EQ(page->listener.calls.load(), before);
}

TEST(WindowControllerStatus, WindowWithoutPlayerReportsItsStopCode) {
    struct Case {
        const char* name;
        int32_t meterMode;
        int32_t meterState;
        int32_t stopCode;
        const char* shown;
        int32_t state;
        int32_t errorCode;  // kKeyOfStopCode: the play-error key of the stop code
    };
    // A marker and not an expected code: the row then compares with what finishReasonFromError
    // makes of its stop code.
    constexpr int32_t kKeyOfStopCode = -1;
    const Case cases[] = {
        {"stopped with 0 under mode 1", 1, 0, 0, "0:A", 6, kKeyOfStopCode},
        {"mode not set yet gives key 16", 0, 0, 0, "0:A", 6, 16},
        {"metered and paused elsewhere gives 17", 3, 2, 0, "0:A", 5, 17},
        {"metered and paused by the controller gives 18", 3, 4, 0, "0:A", 5, 18},
        {"metered, a local device fails with the stop code's key", 3, 4, 0, "0:Al", 5, kKeyOfStopCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page page(kPreview);
        page.show(c.shown);
        // Goes to the meter directly and not through ChangeNetworkMode, so nothing else reacts and
        // the status alone is tested.
        page.meter.setMode(c.meterMode);
        page.meter.setState(c.meterState);
        PlayerAllStatus status;
        // False means there is no player, but the status is filled in all the same. For a remote
        // device, mode 3 with meter state 4 gives state 5 and key 18; for a local one the traffic
        // rule does not apply and the key comes from the stop code.
        EXPECT_FALSE(page.controller->GetWindowStatus(0, 0, status));
        EXPECT_EQ(status.playerStatus, 6);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.errorCode, c.errorCode == kKeyOfStopCode
                                        ? kbusiness::media::BizMediaPlayer::finishReasonFromError(c.stopCode, false)
                                        : c.errorCode);
        EXPECT_EQ(status.finishReason, c.stopCode);
    }
    Page page(kPreview);
    page.meter.setMode(1);
    // The window was not played, yet the code is kept for it. A stop code of 0 reads as state 6
    // under mode 1; this one reads as a failure, state 5.
    page.controller->ReleaseWindowPlayer(3, -600801);
    PlayerAllStatus status;
    EXPECT_FALSE(page.controller->GetWindowStatus(3, 0, status));
    EXPECT_EQ(status.state, 5);
    EXPECT_EQ(status.finishReason, -600801) << "the stop code stays raw";
    EXPECT_EQ(status.errorCode, kbusiness::media::BizMediaPlayer::finishReasonFromError(-600801, false));
    EXPECT_FALSE(page.controller->GetWindowStatus(64, 0, status));
}

// An instance's own report carries no render handle. Each window its player
// shows hears of it, and no other window: a window that read its status
// between a program's end and its instance's looks again.
TEST(WindowControllerStatus, AnInstancesOwnReportReachesTheWindowsOfItsPlayer) {
    Page page(kPreview);
    page.show("0:A 1:B");
    page.controller->PlayWindow(0, -1);
    page.controller->PlayWindow(1, -1);
    ASSERT_EQ(page.snapshot().size(), 2u);
    page.log.take();
    // The id names a device but no window, so the handle cannot tell the controller where the
    // report belongs.
    DeviceMediaID instanceWide;
    instanceWide.deviceID = "A";
    page.player(1).fire(kbusiness::media::BizMediaPlayer::kBitInstanceStatus, false, instanceWide);
    EXPECT_EQ(page.log.take(), (Lines{"status(" + page.handle(0) + ",0)"}));
    // The same id, still naming device A, comes from the player of window 1. The report must reach
    // window 1, which shows that the player decides and not the device in the id.
    page.player(2).fire(kbusiness::media::BizMediaPlayer::kBitInstanceStatus, false, instanceWide);
    EXPECT_EQ(page.log.take(), (Lines{"status(" + page.handle(1) + ",0)"}));
}

TEST(WindowControllerTraffic, UnmeteredModeReportsAtMostOnceASecond) {
    Page page(kPreview);
    page.controller->ChangeNetworkMode(1);
    page.show("0:A");
    page.controller->PlayWindow(0, -1);
    const DeviceMediaID id = page.controller->GetWindowMediaID(0);
    auto& player = page.player(1);
    player.transferBytes = 1000;
    player.dataRate = 250.0;
    page.log.take();
    // Each event adds 1000 bytes, reported or not. The first is reported at once with 1000. The
    // next two fall within the second; at 101000 a full 1000 ms have passed and the report says
    // 4000. The one a millisecond later stays silent, and 103500 reports 6000.
    const int64_t times[] = {100000, 100500, 100999, 101000, 101001, 103500};
    for (int64_t t : times) {
        page.clockMs = t;
        player.fire(WindowController::kTrafficEvent, false, id);
    }
    EXPECT_EQ(page.log.take(), (Lines{"traffic(1000,250)", "traffic(4000,250)", "traffic(6000,250)"}));
    EXPECT_EQ(page.controller->GetTotalTrafficBytes(), 6000);
    // In mode 1 the bytes go into the total but not into the count held against the limit.
    EXPECT_EQ(page.meter.meteredBytes(), 0);
    EXPECT_EQ(page.meter.state(), TrafficMeter::kCounting);
}

// The preview and the playback page each hear their own once-a-second
// report: one page's report does not use up the other's second.
TEST(WindowControllerTraffic, EachControllerReportsToItsOwnPage) {
    // Each page has its own meter, clock and controller, so only something shared between
    // controllers could make one report silence the other.
    Page preview(kPreview);
    Page playback(kPlayback);
    for (Page* page : {&preview, &playback}) {
        page->controller->ChangeNetworkMode(1);
        page->show("0:A");
        page->controller->PlayWindow(0, -1);
        page->player(1).transferBytes = 1000;
        page->player(1).dataRate = 250.0;
        page->log.take();
    }
    const DeviceMediaID previewId = preview.controller->GetWindowMediaID(0);
    const DeviceMediaID playbackId = playback.controller->GetWindowMediaID(0);
    preview.player(1).fire(WindowController::kTrafficEvent, false, previewId);
    playback.player(1).fire(WindowController::kTrafficEvent, false, playbackId);
    // Half a second after its report the preview must stay silent. The playback page's report at
    // the same clock time as the preview's first must not be lost.
    preview.clockMs = 100500;
    preview.player(1).fire(WindowController::kTrafficEvent, false, previewId);
    EXPECT_EQ(preview.log.take(), (Lines{"traffic(1000,250)"}));
    EXPECT_EQ(playback.log.take(), (Lines{"traffic(1000,250)"}));
}

TEST(WindowControllerTraffic, MeteredModePausesPastTheLimitRefusesPlayAndCanGoOn) {
    Page page(kPreview);
    page.controller->ChangeNetworkMode(3);
    page.show("0:A 1:B");
    page.controller->SetForeground({0}, -1);
    const DeviceMediaID id = page.controller->GetWindowMediaID(0);
    auto& player = page.player(1);
    player.playTime = 123456;
    page.clockMs = 0;  // no report within these events
    // 5 x 1048576 bytes, the limit itself. The count has to go past it before the pause comes.
    player.transferBytes = 5242880;
    player.fire(WindowController::kTrafficEvent, false, id);
    EXPECT_EQ(page.meter.state(), TrafficMeter::kCounting) << "exactly at the limit is not past it";
    page.log.take();
    // The field holds the bytes of one event and not a running sum, so this brings the count to
    // 5242881, one past the limit.
    player.transferBytes = 1;
    player.fire(WindowController::kTrafficEvent, false, id);
    EXPECT_EQ(page.meter.state(), TrafficMeter::kPaused);
    // The play time is saved at the moment of the pause, so that playing can go on from there
    // later.
    EXPECT_EQ(page.controller->GetResumeTime(), 123456);
    EXPECT_EQ(page.log.take(), (Lines{"limit(1,[R1])"})) << "the playing window goes on";
    player.fire(WindowController::kTrafficEvent, false, id);
    EXPECT_EQ(page.log.take(), Lines{}) << "one pause only";

    // The refusal comes late: listener, factory and provider have run before the limit is reported
    // with code 0. The new player is then stopped and released without a Start line.
    EXPECT_FALSE(page.controller->PlayWindow(1, 777));
    EXPECT_EQ(page.log.take(), (Lines{"before(1)", "factory(B,0,0)->P2", "P2.SetStatusCallback(window)",
                                      "provider(1,0)", "limit(0,[R2])", "P2.Stop(B/0 R2 w101 0)",
                                      "P2.ClearStatusCallback", "status(R2,0)"}));
    // The time of the refused play replaces the one saved at the pause.
    EXPECT_EQ(page.controller->GetResumeTime(), 777);
    PlayerAllStatus status;
    page.controller->GetWindowStatus(1, 0, status);
    // The window reads as failed, and key 18 names the pause as the reason, although the player
    // was stopped with reason 0.
    EXPECT_EQ(status.state, 5);
    EXPECT_EQ(status.errorCode, 18);

    // Lifts the limit and starts the foreground again. That is window 0 alone, so the refused
    // window 1 stays as it is. The saved time is used up by this and goes back to -1.
    page.controller->ContinueWithoutTrafficLimit();
    EXPECT_EQ(page.meter.state(), TrafficMeter::kLimitLifted);
    EXPECT_EQ(page.log.take(), (Lines{"P1.Start(A/0 R1 w100 q-1)"})) << "the foreground replays from the saved time";
    EXPECT_EQ(page.controller->GetResumeTime(), -1);
    // Twice the limit in one event, to show that the count no longer matters once the limit is
    // lifted.
    player.transferBytes = 10 * 1048576;
    player.fire(WindowController::kTrafficEvent, false, id);
    EXPECT_EQ(page.meter.state(), TrafficMeter::kLimitLifted) << "no pause follows";
    EXPECT_TRUE(page.controller->PlayWindow(1, -1));
}

TEST(WindowControllerTraffic, ResumingAfterAPauseCountsOnAndTheNextEventPausesAgain) {
    Page page(kPreview);
    page.controller->ChangeNetworkMode(3);
    page.show("0:A");
    page.controller->SetForeground({0}, -1);
    const DeviceMediaID id = page.controller->GetWindowMediaID(0);
    auto& player = page.player(1);
    player.playTime = 42;
    page.clockMs = 0;  // no report within these events
    // One byte past the limit, so a single event is enough for the pause.
    player.transferBytes = 5242881;
    player.fire(WindowController::kTrafficEvent, false, id);
    ASSERT_EQ(page.meter.state(), TrafficMeter::kPaused);
    page.log.take();

    // Unlike ContinueWithoutTrafficLimit this returns to counting and leaves the limit in force.
    // The window starts again on the same player and handle.
    page.controller->ResumeAfterTrafficPause();
    EXPECT_EQ(page.meter.state(), TrafficMeter::kCounting);
    EXPECT_EQ(page.log.take(), (Lines{"P1.Start(A/0 R1 w100 q-1)"}));
    EXPECT_EQ(page.controller->GetResumeTime(), -1);

    // The metered count stays past the limit: one more byte pauses again.
    player.transferBytes = 1;
    player.fire(WindowController::kTrafficEvent, false, id);
    EXPECT_EQ(page.meter.state(), TrafficMeter::kPaused);
    EXPECT_EQ(page.log.take(), (Lines{"limit(1,[R1])"}));
}

TEST(WindowControllerTraffic, EnteringMeteredModeWhilePausedStopsRemoteWindows) {
    Page page(kPreview);
    page.controller->ChangeNetworkMode(1);
    // One remote and one local window, to show which of them the limit report names.
    page.show("0:A 1:Bl");
    page.controller->SetForeground({0, 1}, -1);
    page.meter.setState(TrafficMeter::kPaused);
    page.log.take();
    // The limit report comes first and names the remote window R1 alone. After it both windows are
    // stopped, each losing its callback and being reported in turn.
    page.controller->ChangeNetworkMode(3);
    EXPECT_EQ(page.log.take(), (Lines{"limit(0,[R1])", "P1.Stop(A/0 R1 w100 0)", "P1.ClearStatusCallback",
                                      "status(R1,0)", "P2.Stop(B/0 R2 w101 local 0)", "P2.ClearStatusCallback",
                                      "status(R2,0)"}));
}

TEST(WindowControllerTalk, TalkStatusEndingClearsTheTalkWindow) {
    Page page(kPreview);
    page.show("2:A");
    page.controller->PlayWindow(2, -1);
    page.controller->StartMicrophone(2, 0, WindowController::kDeviceTalk, false);
    EXPECT_EQ(page.controller->GetTalkWindowIndex(), 2u);
    page.log.take();
    // Left without a handle on purpose: the talk flag and the player that fires must be enough to
    // find the talk's window.
    DeviceMediaID talkId;
    // StartTalk left the talk state at 2, so this event only tells the page and ends nothing.
    page.player(1).fire(kbusiness::media::BizMediaPlayer::kBitProgramStatus, true, talkId);
    EXPECT_EQ(page.controller->GetTalkWindowIndex(), 2u) << "the talk still runs";
    // The controller asks the player for the talk's state when the event arrives, so the state has
    // to be set before the event is fired.
    page.player(1).talkState = 5;
    page.player(1).fire(kbusiness::media::BizMediaPlayer::kBitProgramStatus, true, talkId);
    EXPECT_EQ(page.controller->GetTalkWindowIndex(), 64u);
    // Both events reach the page, whether the talk ended or not, under the window's handle R1 and
    // with the talk flag set.
    EXPECT_EQ(page.log.take(), (Lines{"status(R1,1)", "status(R1,1)"}));
    // The voice setting still works after the talk has ended, since it needs the window's player
    // and not a running talk: 1 switches the noise control on, 0 switches it off.
    EXPECT_TRUE(page.controller->SetTalkVoiceEnhance(2, 1));
    EXPECT_TRUE(page.controller->SetTalkVoiceEnhance(2, 0));
    EXPECT_EQ(page.log.take(), (Lines{"P1.EnableTalkNoiseControl", "P1.DisableTalkNoiseControl"}));
}

}  // namespace

// A page whose configuration store is not set yet: windows play without a
// device (the factory still runs), the configuration writes are skipped and
// the configuration operations change nothing.
TEST(WindowControllerConfig, WithoutAStoreWindowsPlayAndConfigurationOperationsDoNothing) {
    Page page(kPreview);
    page.show("0:A 1:B");
    // The record was filled before the store is taken away. The page still owns it, so the end of
    // the test can show that nothing was written to it.
    page.controller->SetWindowConfigDelegate(nullptr);
    page.log.take();

    EXPECT_TRUE(page.controller->PlayWindow(0, -1));
    // Quality and channel answer -1 and the device is empty, although the record still holds A for
    // window 0; without a store the controller does not see it.
    EXPECT_EQ(page.controller->GetWindowQuality(0), -1);
    EXPECT_EQ(page.controller->GetWindowDeviceID(0), "");
    EXPECT_EQ(page.controller->GetWindowChannelID(0), -1);
    const std::string handle0 = page.handle(0);
    // With no configuration the window's id names no render or native window.
    EXPECT_EQ(page.log.take(), (Lines{"before(0)", "factory(-,-1,0)->P1", "P1.SetStatusCallback(window)",
                                      "provider(0,0)", "P1.Start(-/-1 0 w0 q-1)"}));

    page.controller->ExchangeWindow(0, 1);
    EXPECT_EQ(page.log.take(), Lines{}) << "an exchange does nothing at all";
    EXPECT_EQ(page.handle(0), handle0);
    EXPECT_EQ(page.controller->GetWindowPlayer(0).get(), &page.player(1));

    WindowConfigRecord one = request("C");
    // Neither form of opening has a place to write to. A single window answers false, a batch
    // answers 64 for no window, and the playing window 0 is not disturbed.
    EXPECT_FALSE(page.controller->UpdateWindowConfig(4, -1, one));
    WindowConfigRecord batch = request("C D");
    EXPECT_EQ(page.controller->ApplyWindowConfigAt(0, -1, batch), 64u);
    EXPECT_EQ(page.log.take(), Lines{}) << "nothing stopped, nothing played";
    EXPECT_TRUE(page.controller->IsWindowPlaying(0));

    // Clearing still tells the page about the window, but there is no stored entry to empty, and
    // the player gets no call.
    page.controller->ClearWindows({0});
    EXPECT_EQ(page.log.take(), (Lines{"status(" + handle0 + ",0)"}));
    // The stored configuration was never touched.
    EXPECT_EQ(halvo::test::windows::describeWindows(page.record()), "0:A 1:B");
}
