// The live preview grid: sixteen windows of the preview page's 4x4 layout
// playing the camera wall's 640x360 H.264 cameras (25 fps, over RTSP on
// TCP, handed out by the simulated management server), opened by "open
// all" on the wall's two regions, against sixteen
// `ffmpeg -rtsp_transport tcp -i URL -f null -` receiving and decoding the
// same sixteen streams at once. Both sides are compared by user + system
// CPU seconds over a fixed stretch of playing after a warm-up, read from
// /proc: the client program's (which shows the pictures on the rig's Xvfb,
// whose own CPU is printed beside it) against the sum of the sixteen
// ffmpeg processes'. Median of three stretches per side.
//
// The client is the test tree's copy of the program, whose widget-place
// probe aims the clicks. The 4x4 layout is chosen as the program keeps a
// user's layout between runs: a first run makes the user's windowConfig.db,
// its stored layout is set to the grid's 16-window layout, and the next run
// restores it.

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/video/video_page_widget.h"
#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "business/media/window_config_store.h"
#include "tests/e2e/preview_rig.h"
#include "tests/support/child_process.h"
#include "tests/support/sqlcipher_cli.h"

namespace {

using halvo::test::ChildProcess;
using halvo::test::program::waitFor;
using namespace halvo::test::e2e;

constexpr int kWindows = 16;
constexpr auto kWarmUp = std::chrono::seconds(6);
constexpr auto kStretch = std::chrono::seconds(20);
constexpr int kStretches = 3;

int fail(const std::string& why) {
    std::printf("%s\n", why.c_str());
    halvo::bench::printFinalRatio(0);
    return 1;
}

// The grid's own index of its plain 4x4 layout; -1 when it has none.
int sixteenWindowLayout() {
    const QList<LayoutPage>& layouts = VideoPageWidget::builtInLayouts();
    for (int i = 0; i < layouts.size(); ++i) {
        const LayoutPage& l = layouts.at(i);
        if (l.cellNum == kWindows && l.rowNum == 4 && l.columnNum == 4 && l.cellList.isEmpty()) return i;
    }
    return -1;
}

// Stores `layout` as the user's preview layout in the windowConfig.db the
// stopped client left below HOME, under the client's own key.
bool storePreviewLayout(int layout, std::string* why) {
    const std::string db = fileNamed(std::getenv("HOME"), "windowConfig.db");
    const std::string key = clientDatabaseKey();
    if (db.empty() || key.empty()) {
        *why = "the first run left no windowConfig.db or no database key";
        return false;
    }
    const std::string type = kbusiness::media::WindowConfigStore::kPreviewType;
    const std::string index = std::to_string(layout);
    const auto r = halvo::test::sqlcipher(
        db,
        "INSERT OR IGNORE INTO WindowConfig (WindowType, PageLayoutIndex) VALUES ('" + type + "', " + index +
            ");\nUPDATE WindowConfig SET PageLayoutIndex = " + index + " WHERE WindowType = '" + type +
            "';\nSELECT PageLayoutIndex FROM WindowConfig WHERE WindowType = '" + type + "';",
        key);
    if (r.exitCode != 0 || r.out != index + "\n") {
        *why = "could not store the layout: " + r.out + r.err;
        return false;
    }
    return true;
}

// The camera whose code band window `window` shows; -1 for none.
int shownCamera(const PreviewRig& rig, const fbprobe* screen, int window, fbprobe_rect* picture) {
    ScreenRect area;
    if (!rig.probe(videoAreaPath(window), &area)) return -1;
    for (const fbprobe_rect& r : pictureCandidates(area)) {
        int shown = -1;
        if (fbprobe_camera(screen, r, &shown) == 0 && shown >= 0 && shown < kWindows) {
            *picture = r;
            return shown;
        }
    }
    return -1;
}

// The pictures of the sixteen windows once each shows another of the
// sixteen cameras; false at the deadline, with what each showed in *why.
bool allWindowsPlay(const PreviewRig& rig, const fbprobe* screen, std::vector<fbprobe_rect>* pictures,
                    std::string* why) {
    std::vector<int> shown(kWindows, -1);
    const bool all = waitFor(
        [&] {
            std::set<int> cameras;
            for (int w = 0; w < kWindows; ++w) {
                shown[static_cast<size_t>(w)] = shownCamera(rig, screen, w, &(*pictures)[static_cast<size_t>(w)]);
                if (shown[static_cast<size_t>(w)] >= 0) cameras.insert(shown[static_cast<size_t>(w)]);
            }
            return cameras.size() == kWindows;
        },
        2 * kPlayDeadlineMs);
    *why = "cameras shown by windows 0-15:";
    for (int c : shown) *why += " " + std::to_string(c);
    return all;
}

// How much each of the counters `read` gives (CPU seconds) grew over each
// of kStretches stretches of kStretch: their medians, one per counter.
std::vector<double> medianGrowth(const std::function<std::vector<double>()>& read) {
    std::vector<std::vector<double>> growth;
    for (int i = 0; i < kStretches; ++i) {
        const std::vector<double> before = read();
        std::this_thread::sleep_for(kStretch);
        const std::vector<double> after = read();
        growth.resize(after.size());
        for (size_t c = 0; c < after.size(); ++c) growth[c].push_back(after[c] - before[c]);
    }
    std::vector<double> medians;
    for (const auto& g : growth) medians.push_back(halvo::bench::medianOf(g));
    return medians;
}

// The client's median CPU seconds per stretch (and Xvfb's in *xvfb) with
// the sixteen windows playing; -1 when they did not all play, or stopped.
double measureClient(PreviewRig& rig, double* xvfb, std::string* why) {
    if (!rig.logIn(why)) return -1;
    rig.client().stop();
    const int layout = sixteenWindowLayout();
    if (layout < 0) {
        *why = "the grid has no 4x4 layout";
        return -1;
    }
    if (!storePreviewLayout(layout, why) || !rig.logInAgain(why)) return -1;
    Screen screen(rig.openScreen(), &fbprobe_close);
    ScreenRect first;
    ScreenRect last;
    if (!screen || !waitFor([&] { return rig.probe(cellPath(0), &first) && rig.probe(cellPath(kWindows - 1), &last); }) ||
        last.x < first.x + 3 * first.width - 8 || last.y < first.y + 3 * first.height - 8) {
        *why = "the restored layout is not the 4x4 grid";
        return -1;
    }
    ScreenRect four;
    ScreenRect rest;
    if (!regionRow(rig, &four) || !openAllOf(rig, four, deviceId(0)) || !restRegionRow(rig, &rest) ||
        !openAllOf(rig, rest, deviceId(4))) {
        *why = "open all did not reach the server: " + rig.clientOutput();
        return -1;
    }
    std::vector<fbprobe_rect> pictures(kWindows);
    if (!allWindowsPlay(rig, screen.get(), &pictures, why)) return -1;

    std::this_thread::sleep_for(kWarmUp);
    const pid_t client = rig.client().pid();
    const pid_t server = rig.xvfb().pid();
    const std::vector<double> seconds = medianGrowth([&] {
        return std::vector<double>{halvo::bench::processCpuSeconds(client), halvo::bench::processCpuSeconds(server)};
    });
    *xvfb = seconds[1];
    // A window that stopped would have made the client's side cheap.
    for (int w = 0; w < kWindows; ++w) {
        if (!rig.client().running() || !isLive(screen.get(), pictures[static_cast<size_t>(w)])) {
            *why = "window " + std::to_string(w) + " no longer plays: " + rig.clientOutput();
            return -1;
        }
    }
    rig.client().stop();
    return seconds[0];
}

// Sixteen ffmpeg processes on the same cameras: their summed median CPU
// seconds per stretch; -1 when one of them ended.
double measureFfmpeg(PreviewRig& rig, std::string* why) {
    std::vector<std::unique_ptr<ChildProcess>> readers;
    for (int n = 0; n < kWindows; ++n) {
        readers.push_back(std::make_unique<ChildProcess>());
        if (!readers.back()->start({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
                                    rig.wall().url(n), "-f", "null", "-"})) {
            *why = "cannot start ffmpeg";
            return -1;
        }
    }
    std::this_thread::sleep_for(kWarmUp);
    const std::vector<double> seconds = medianGrowth([&] {
        double sum = 0;
        for (const auto& r : readers) sum += halvo::bench::processCpuSeconds(r->pid());
        return std::vector<double>{sum};
    });
    for (const auto& r : readers) {
        if (!r->running()) {
            *why = "an ffmpeg reader ended early";
            return -1;
        }
    }
    return seconds[0];
}

}  // namespace

int main(int argc, char** argv) {
    // The program talks to its ScreenSaver service on the session bus: the
    // benchmark runs again inside a bus session of its own.
    if (!std::getenv("HALVO_IN_BUS_SESSION")) {
        if (!halvo::test::haveProgram("dbus-run-session") || !halvo::test::haveProgram("xdotool"))
            return fail("no dbus-run-session or xdotool");
        char self[PATH_MAX] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return fail("cannot find this program");
        setenv("HALVO_IN_BUS_SESSION", "1", 1);
        std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), self};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp(args[0], args.data());
        return fail(std::string("cannot run dbus-run-session: ") + std::strerror(errno));
    }
    if (std::strlen(HALVO_CLIENT_PROGRAM) == 0) return fail("built without the test tree's probed program");

    PreviewRig rig;
    std::string why;
    if (!rig.start(&why, kWindows)) return fail(why);
    double xvfb = 0;
    const double client = measureClient(rig, &xvfb, &why);
    if (client <= 0) return fail("client: " + why);
    const double anchor = measureFfmpeg(rig, &why);
    if (anchor <= 0) return fail("ffmpeg: " + why);
    const double seconds = std::chrono::duration<double>(kStretch).count();
    std::printf("%d live windows of 640x360 H.264 25 fps over RTSP, CPU over %.0f s after %.0f s of warm-up, median "
                "of %d: client %.2f s (%.1f%% of a core per window; Xvfb %.2f s more), %d x ffmpeg -rtsp_transport "
                "tcp -f null %.2f s (%.1f%% per stream)\n",
                kWindows, seconds, std::chrono::duration<double>(kWarmUp).count(), kStretches, client,
                100 * client / seconds / kWindows, xvfb, kWindows, anchor, 100 * anchor / seconds / kWindows);
    halvo::bench::printFinalRatio(client / anchor);
    return 0;
}
