// Status reports from many threads while the GUI thread plays, exchanges and
// replaces the page's controller and finally destroys the page: the reports
// read the controller only under the page's lock, so the ThreadSanitizer
// pass sees no race and no report touches a controller that is gone.

// clang-format off
#include "tests/business/media/window_controller_support.h"
// clang-format on

#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "tests/app/play/play_test_page.h"
#include "ui/widgets/ui_task_provider.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/qt_gui_sanitizer_suppressions.h"

namespace {

// The thread checker slows every step some tenfold.
#if defined(__SANITIZE_THREAD__)
constexpr int kRounds = 2;
constexpr int kSteps = 6;
#else
constexpr int kRounds = 5;
constexpr int kSteps = 20;
#endif

using halvo::test::play::TestPlayPage;
using halvo::test::winctl::CallLog;
using halvo::test::winctl::RecordingPlayer;


TEST(PlayPageConcurrency, ReportsWhileTheGuiThreadPlaysSwapsAndDestroysThePage) {
    int argc = 1;
    char name[] = "play_concurrency";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    CallLog log;
    for (int round = 0; round < kRounds; ++round) {
        kbusiness::media::WindowConfigContext windows{"", ""};
        auto page = std::make_unique<TestPlayPage>(16);
        page->setWindowController(halvo::test::winctl::recordingController(log));
        page->windowController()->SetWindowConfigDelegate(&windows);
        halvo::test::windows::setWindows(*windows.GetPreviewConfig(0), "0:CAMA 1:CAMB 2:CAMA");
        page->windowController()->SetForeground({0, 1, 2}, -1);

        std::atomic<bool> stop{false};
        std::atomic<uint64_t> handle{0};
        std::vector<std::thread> reporters;
        for (int t = 0; t < 8; ++t) {
            reporters.emplace_back([&, t] {
                std::mt19937_64 rng(seed + static_cast<uint32_t>(t));
                while (!stop.load()) {
                    page->onWindowStatus(rng() % 4 == 0 ? rng() : handle.load(), t % 2 == 0);
                    page->onTrafficStatistics(static_cast<int64_t>(rng() % 1000), 1.0);
                    std::this_thread::yield();
                }
            });
        }
        for (int step = 0; step < kSteps; ++step) {
            auto* controller = page->windowController();
            controller->PlayWindow(0, -1);
            handle = static_cast<uint64_t>(controller->GetWindowMediaID(0).renderHandle);
            page->slotWindowExchange(0, 1);
            page->postAuthCheck(step % 3, step % 2 ? "CAMA" : "CAMB");
            page->postPageAuthCheck();
            QCoreApplication::processEvents();
            if (step % 3 == 2) {
                page->setWindowController(halvo::test::winctl::recordingController(log));
                page->windowController()->SetWindowConfigDelegate(&windows);
            }
        }
        // The reporters call the page itself, so they end before it goes; the
        // controller's own players end inside the page's destructor.
        stop = true;
        for (auto& t : reporters) t.join();
        page.reset();
        QCoreApplication::processEvents();
    }
    // The pages' device checks may still run on the task pool; the program
    // ends the pool before its process-wide stores go, and so does this test.
    UITaskProvider::instance(0).shutdown();
    log.take();
}

}  // namespace
