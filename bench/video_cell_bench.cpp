// CPU cost of the video cells over the players that draw into them, made at
// run time: 16 cells of 480x270 in state 2 fill a 1920x1080 window on a
// fresh Xvfb (no compositor), each showing a 640x360 25 fps stream through
// its own player, with the play-time label and the recording counter
// updated every second. The anchor is the same 16 players drawing into
// plain X11 windows of the cells' render-area sizes at the same places.
// Cost: this process plus what the X server spends meanwhile (/proc).
// Frames shown are summed from the players' end-of-play reports; the cells
// must show no fewer than the anchor (within a frame per player).
// Goal: at most 1.05x. Each side's cost is the fastest of three runs.

// The player names a member "emit", which Qt defines as a macro: it comes first.
#include "media/player/player.h"

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/video/video_cell_string_constant.h"
#include "app/video/video_cell_widget.h"
#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/quiet_tool.h"
#include "tests/support/log_capture.h"
#include "tests/support/xvfb.h"
#include "ui/widgets/widget_resources.h"
#include "util/log/log.h"
// Xlib last: its macros clash with Qt's headers.
#include "tests/media/player/player_play_support.h"

namespace {

using halvo::bench::cpuSeconds;
using halvo::bench::processCpuSeconds;
using halvo::test::player::StatusRecorder;
using kmedia::player::Player;
using kmedia::player::PlayParams;

constexpr int kCells = 16;
constexpr int kColumns = 4;
constexpr int kCellW = 480;
constexpr int kCellH = 270;
constexpr int kSeconds = 20;
constexpr int kRepetitions = 3;
constexpr int32_t kDataId = 1;

long long framesShown(const std::string& log) {
    static const std::regex line("frames shown:([0-9]+)");
    long long sum = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) sum += std::stoll((*it)[1].str());
    return sum;
}

struct Run {
    double cpu = -1;  // seconds, -1 when a player did not finish
    long long frames = 0;
};

// Plays the clip into each window until every player reported its end,
// with Qt's events handled meanwhile; `tick` runs once a second.
Run play(const std::string& clip, const std::vector<int64_t>& windows, pid_t server,
         const std::function<void(int)>& tick) {
    halvo::test::LogCapture log;
    Run run;
    const double self = cpuSeconds(RUSAGE_SELF);
    const double x = processCpuSeconds(server);
    std::vector<std::shared_ptr<Player>> players;
    std::vector<std::unique_ptr<StatusRecorder>> events;
    for (int64_t window : windows) {
        auto player = std::make_shared<Player>(true);
        events.push_back(std::make_unique<StatusRecorder>());
        events.back()->attach(*player);
        player->setRenderBindings(kDataId, {{-1, window}});
        player->setDataSourceUri("file://" + clip, -1, 1, kDataId);
        player->play(PlayParams(), kDataId);
        Player::launch(player);
        players.push_back(player);
    }
    int seconds = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { tick(++seconds); });
    timer.start(1000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds * 4);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        ended = true;
        for (auto& e : events) ended = ended && e->waitMedia(0, std::chrono::seconds(0));
    }
    timer.stop();
    if (ended) run.cpu = cpuSeconds(RUSAGE_SELF) - self + processCpuSeconds(server) - x;
    for (auto& player : players) {
        Player::stopThreadOf(player);
        Player::joinThread(player);
    }
    run.frames = framesShown(log.take());
    return run;
}

QPoint cellOrigin(int i) { return QPoint((i % kColumns) * kCellW, (i / kColumns) * kCellH); }

Run playCells(const std::string& clip, pid_t server) {
    QWidget page;
    page.setWindowFlags(Qt::FramelessWindowHint);
    page.setGeometry(0, 0, kColumns * kCellW, (kCells / kColumns) * kCellH);
    std::vector<VideoCellWidget*> cells;
    for (int i = 0; i < kCells; ++i) {
        auto* cell = new VideoCellWidget(&page);
        cell->setGeometry(QRect(cellOrigin(i), QSize(kCellW, kCellH)));
        cell->setTimeLabelEnabled(true);
        cells.push_back(cell);
    }
    page.show();
    for (int i = 0; i < 500 && !(page.windowHandle() && page.windowHandle()->isExposed()); ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    std::vector<int64_t> windows;
    for (VideoCellWidget* cell : cells) {
        cell->setCellStatus(CellStatePlaying, true, QString());
        VideoCellStatus status = cell->cellStatus();
        status.recording = true;
        cell->updateCellStatus(status);
        windows.push_back(static_cast<int64_t>(cell->videoWinId()));
    }
    QCoreApplication::processEvents();
    const int64_t start = 1700000000;
    return play(clip, windows, server, [&](int seconds) {
        for (VideoCellWidget* cell : cells) {
            cell->setPlayTime(true, start + seconds);
            cell->setRecordTime(seconds);
        }
    });
}

Run playWindows(const std::string& clip, pid_t server, ::Display* x) {
    std::vector<int64_t> windows;
    for (int i = 0; i < kCells; ++i) {
        const QPoint at = cellOrigin(i) + QPoint(1, 1);
        Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), at.x(), at.y(), kCellW - 2, kCellH - 2, 0, 0, 0);
        XMapWindow(x, w);
        windows.push_back(static_cast<int64_t>(w));
    }
    XSync(x, False);
    const Run run = play(clip, windows, server, [](int) {});
    for (int64_t w : windows) XDestroyWindow(x, static_cast<Window>(w));
    XSync(x, False);
    return run;
}

Run fastest(const std::function<Run()>& once) {
    Run best;
    for (int i = 0; i < kRepetitions; ++i) {
        const Run next = once();
        if (next.cpu < 0) return next;
        if (best.cpu < 0 || next.cpu < best.cpu) best = next;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    kutil::Log::setLevel(kutil::Log::Error);
    const char* tmp = std::getenv("TMPDIR");
    const std::string clip = std::string(tmp && *tmp ? tmp : "/tmp") + "/halvo-video-cell-bench-" +
                             std::to_string(getpid()) + ".ts";
    if (!halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=25", "-t",
                                   std::to_string(kSeconds), "-vf", "noise=alls=12:allf=t+u", "-c:v", "libx264",
                                   "-preset", "veryfast", "-b:v", "1M", "-g", "50", "-f", "mpegts", clip})) {
        std::printf("could not make the clip with ffmpeg\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    halvo::test::Xvfb server;
    if (!server.start(1920, 1080, {"-dpi", "96"})) {
        std::printf("no Xvfb: %s\n", server.failure().c_str());
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    ::Display* x = XOpenDisplay(server.display().c_str());
    Run ours, anchor;
    {
        QApplication app(argc, argv);
        initVideoCellResources();
        installFontSubstitutions();
        anchor = fastest([&] { return playWindows(clip, server.pid(), x); });
        ours = fastest([&] { return playCells(clip, server.pid()); });
    }
    XCloseDisplay(x);
    unlink(clip.c_str());
    const long long expected = static_cast<long long>(kCells) * kSeconds * 25;
    std::printf("%d cells of %dx%d playing 640x360 25 fps: CPU with Xvfb ours %.2f s (%lld frames), "
                "plain X11 windows %.2f s (%lld frames of %lld)\n",
                kCells, kCellW, kCellH, ours.cpu, ours.frames, anchor.cpu, anchor.frames, expected);
    if (ours.cpu <= 0 || anchor.cpu <= 0) {
        std::printf("a side did not play to its end\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    if (ours.frames + kCells < anchor.frames) std::printf("the cells showed fewer frames than the plain windows\n");
    halvo::bench::printFinalRatio(ours.cpu / anchor.cpu);
    return 0;
}
