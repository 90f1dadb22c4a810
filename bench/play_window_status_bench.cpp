// The play base's status path as a full preview page meets it: 64 playing
// windows, each reporting a status change 25 times a second from a player
// thread. Measured is the GUI thread's CPU time per report: for ours the
// queued signal of onWindowStatus (after the handle's window is looked up)
// and the page's slot reading the window's status from the controller; the
// anchor is the least a Qt program could do with the same reports, a queued
// no-op QMetaObject::invokeMethod per report. Both are paced identically;
// the GUI thread sleeps in its event loop between reports. Goal: at most 4x.

// The controller's players first: their headers use "signals" as a plain name.
// clang-format off
#include "tests/business/media/window_controller_support.h"
// clang-format on

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/play/play_abstract_widget.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/offscreen_ratio_main.h"
#include "business/media/player_all_status.h"
// Last: it brings in the grid.
#include "app/play/video_page_include.h"

namespace {

using kbusiness::media::WindowConfigContext;
using kbusiness::media::WindowController;

constexpr int kWindows = 64;
constexpr int kReportsPerSecond = 25;
constexpr int kTicks = 50;  // two seconds of reports
constexpr int kReports = kWindows * kTicks;

class BenchPage : public PlayAbstractWidget {
public:
    BenchPage() : PlayAbstractWidget(kPreviewPage) {
        setWindowCount(kWindows);
        initWindows();
        grid_ = new VideoPageWidget(this, VideoPageWidget::kPreviewKind, kWindows);
        setVideoPageWidget(grid_);
    }

protected:
    void updateFocusedWindowState() override {}

private:
    VideoPageWidget* grid_ = nullptr;
};

// Calls report(window) for every window once per tick, 25 ticks a second,
// on a thread of its own, as the players report.
class Pacer {
public:
    explicit Pacer(std::function<void(int)> report)
        : thread_([report = std::move(report)] {
              const auto period = std::chrono::microseconds(1000000 / kReportsPerSecond);
              auto next = std::chrono::steady_clock::now();
              for (int tick = 0; tick < kTicks; ++tick) {
                  for (int w = 0; w < kWindows; ++w) report(w);
                  next += period;
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~Pacer() { thread_.join(); }

private:
    std::thread thread_;
};

// Runs the GUI thread's loop until `received` reaches kReports; its CPU
// seconds per report.
double guiCpuPerReport(QEventLoop& loop, const std::function<void(int)>& report) {
    const double before = halvo::bench::threadCpuSeconds();
    {
        Pacer pacer(report);
        loop.exec();
    }
    return (halvo::bench::threadCpuSeconds() - before) / kReports;
}

// A preview page of 64 playing windows. Both sides run with it alive, so
// that anything the page's own cells and timers cost the GUI thread counts
// the same on both.
struct PlayingPage {
    PlayingPage() {
        page.setWindowController(std::make_unique<WindowController>(
            [this](const std::string&, int32_t, bool talk) -> std::shared_ptr<kbusiness::media::BizMediaPlayer> {
                return std::make_shared<halvo::test::winctl::RecordingPlayer>(log, "P", talk);
            }));
        controller = page.windowController();
        controller->SetWindowConfigDelegate(&windows);
        std::string layout;
        for (int w = 0; w < kWindows; ++w) layout += std::to_string(w) + ":CAM" + std::to_string(w) + " ";
        halvo::test::windows::setWindows(*windows.GetPreviewConfig(0), layout);
        for (int w = 0; w < kWindows; ++w) {
            controller->PlayWindow(static_cast<uint32_t>(w), -1);
            handles.push_back(static_cast<uint64_t>(controller->GetWindowMediaID(static_cast<uint32_t>(w)).renderHandle));
        }
        log.take();
        // What building the page left queued (layouts, polish) is not a report's.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    ~PlayingPage() { page.setWindowController(nullptr); }
    bool ready() const {
        for (uint64_t h : handles) {
            if (h == 0) return false;
        }
        return true;
    }

    halvo::test::winctl::CallLog log;
    WindowConfigContext windows{"", ""};
    BenchPage page;
    WindowController* controller = nullptr;
    std::vector<uint64_t> handles;
};

void BM_PlayWindowStatus(benchmark::State& state) {
    PlayingPage scene;
    if (!scene.ready()) return state.SkipWithError("a window has no render handle");
    QEventLoop loop;
    int received = 0;
    int64_t states = 0;
    // What a page's status slot does first: read the window's status afresh.
    QObject::connect(
        &scene.page, &PlayAbstractWidget::signalWindowStatus, &scene.page,
        [&](unsigned index, bool) {
            kbusiness::media::PlayerAllStatus status;
            scene.controller->GetWindowStatus(index, 0, status);
            states += status.state;
            if (++received == kReports) loop.quit();
        },
        Qt::QueuedConnection);
    for (auto _ : state) {
        received = 0;
        const double perReport = guiCpuPerReport(
            loop, [&scene](int w) { scene.page.onWindowStatus(scene.handles[static_cast<size_t>(w)], false); });
        state.SetIterationTime(perReport);
    }
    benchmark::DoNotOptimize(states);
}

void BM_QueuedNoOp(benchmark::State& state) {
    PlayingPage scene;
    if (!scene.ready()) return state.SkipWithError("a window has no render handle");
    QEventLoop loop;
    QObject receiver;
    int received = 0;
    for (auto _ : state) {
        received = 0;
        const double perReport = guiCpuPerReport(loop, [&](int) {
            QMetaObject::invokeMethod(
                &receiver,
                [&] {
                    if (++received == kReports) loop.quit();
                },
                Qt::QueuedConnection);
        });
        state.SetIterationTime(perReport);
    }
}

void once(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
    halvo::bench::repeatForFastest(b, 3);
}

BENCHMARK(BM_PlayWindowStatus)->Apply(once);
BENCHMARK(BM_QueuedNoOp)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runOffscreenRatioMain(
        argc, argv, {{"GUI-thread CPU per window status report", "BM_PlayWindowStatus", "BM_QueuedNoOp"}},
        [](double ours, double anchor) {
            std::printf("per report: ours %.2f us, anchor %.2f us (%d windows, %d reports a second each)\n", ours,
                        anchor, kWindows, kReportsPerSecond);
        });
}
