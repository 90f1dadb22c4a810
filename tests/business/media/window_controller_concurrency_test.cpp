// Players' engine threads post status and traffic events while the GUI
// thread plays, stops, exchanges, selects, talks and finally destroys the
// controller: no data race, and no listener call once the destructor returned.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "business/media/window_controller.h"
#include "tests/business/media/window_controller_support.h"
#include "tests/support/run_together.h"

namespace {

using halvo::test::winctl::Page;
using halvo::test::winctl::range;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DeviceMediaID;
using kbusiness::media::WindowController;

constexpr int kPosters = 8;
constexpr int kGuiRounds = 60;
// Rounds every poster runs after the controller is gone.
constexpr int kRoundsAfterDestruction = 50;

// Thread 0 plays the GUI and the other eight are posters. The players must outlive the controller,
// because posters go on firing events on them after it is gone.
TEST(WindowControllerConcurrency, EventsWhileTheGuiChangesAndDestroysTheController) {
    Page page(WindowController::kPreviewWindows);
    page.controller->ChangeNetworkMode(3);  // metered: the pause path runs too
    page.listener.quiet = true;
    page.show("0:A 1:B 2:C 3:D 4:E 5:F 6:G 7:H");

    std::atomic<bool> destroyed{false};
    // Starts at -1, which no call count can equal, so the final comparison cannot pass by accident
    // if the count was never taken.
    std::atomic<int> callsAtDestruction{-1};
    std::atomic<int> postersDoneAfter{0};

    halvo::test::runTogether(kPosters + 1, [&](int t) {
        if (t == 0) {
            WindowController& c = *page.controller;
            for (int round = 0; round < kGuiRounds; ++round) {
                const auto w = static_cast<uint32_t>(round % 8);
                c.SetForeground(range(0, 8), -1);
                c.SetSelectedWindow(w);
                c.StartMicrophone(w, 0, round % 2 ? WindowController::kRecorderTalk : WindowController::kDeviceTalk,
                                  false);
                // The stop below names the other window of this exchange: with w = 6 the
                // microphone starts on 6, windows 6 and 1 change places, and the stop goes to 1.
                c.ExchangeWindow(w, (w + 3) % 8);
                c.StopMicrophone((w + 3) % 8);
                c.Stop({w, (w + 5) % 8}, 0);
                c.Play(range(0, 8), -1, true);
                if (round % 10 == 9) page.meter.setState(kbusiness::media::TrafficMeter::kCounting);
            }
            // The order matters: the count is read once the destructor has returned and before the
            // posters learn of it, so a later listener call makes the totals differ.
            page.controller.reset();
            callsAtDestruction = page.listener.calls.load();
            destroyed = true;
            return;
        }
        // The posters have t from 1 to 8, so each starts from its own non-zero seed and repeats
        // the same sequence in every run.
        uint64_t seed = static_cast<uint64_t>(t) * 0x9E3779B97F4A7C15ull;
        int roundsAfter = 0;
        while (roundsAfter < kRoundsAfterDestruction) {
            // Read before the round's events, so a round counts only if all of its events came
            // after the destruction.
            const bool after = destroyed.load();
            for (const auto& player : page.snapshot()) {
                seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                DeviceMediaID id;
                // The shift leaves 24 bits, so the value is never negative and the remainder lies
                // in 0..63.
                id.renderHandle = static_cast<int64_t>(seed >> 40) % 64;
                const int kind = static_cast<int>((seed >> 20) % 3);
                player->transferBytes = 4096;
                if (kind == 0) player->fire(BizMediaPlayer::kBitProgramStatus, false, id);
                if (kind == 1) player->fire(WindowController::kTrafficEvent, false, id);
                if (kind == 2) player->fire(BizMediaPlayer::kBitProgramStatus, true, id);
            }
            page.clockMs.fetch_add(250);
            if (after) ++roundsAfter;
        }
        postersDoneAfter.fetch_add(1);
    });

    EXPECT_EQ(postersDoneAfter.load(), kPosters);
    EXPECT_EQ(page.listener.calls.load(), callsAtDestruction.load()) << "a listener call after the destructor";
    // The destructor also has to take its callback off every player.
    for (const auto& player : page.snapshot()) EXPECT_FALSE(player->hasCallback());
}

}  // namespace
