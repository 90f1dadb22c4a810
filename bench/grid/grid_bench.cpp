// The live preview grid against mpv, window count by window count.
//
// How to run it (a normal build target, never a test; it takes about three
// minutes per window count):
//     cmake --build build/h --target bench_grid
//     HALVO_SOURCE_DIR=$PWD build/h/bench/bench_grid            # every count
//     HALVO_SOURCE_DIR=$PWD build/h/bench/bench_grid 1 4 16 64  # some of them
// An argument is a window count (1, 4, 9, 16, 36, 64) at 640x360, or
// COUNT@1080 for 1920x1080 pictures; no argument runs 1, 4, 9, 16, 36 and
// 64 at 640x360 and 16 at 1920x1080.
//
// For each count N, on one rig (an Xvfb screen of 1920x1080, the camera
// wall's N H.264 cameras at 25 fps over RTSP on TCP, the simulated
// management server handing them out):
//   - the client: the user's stored preview layout is set to the grid's
//     plain N-window layout (the program keeps a user's layout between
//     runs: a first sign-in makes windowConfig.db, the next one restores
//     what it holds), then "open all" on the wall's regions fills the N
//     windows, each checked to show another camera;
//   - the anchor: N processes of
//     `mpv --no-config --profile=low-latency --no-audio --rtsp-transport=tcp
//     --vo=x11 --hwdec=no`, each in a borderless window of its own placed
//     exactly over the client's window of the same number, playing the same
//     camera, after the client has ended.
// Each side plays 6 s of warm-up, then three stretches of 20 s: the user +
// system CPU seconds (from /proc) of the client, or of all the mpv
// processes together, and of the X server are the medians of the three.
// During the first stretch a few windows' frame bands are watched on the
// screen: every frame the camera sent (its frame log) that never showed is
// a drop, and the time from its sending to its first sight is its
// send-to-visible latency (p50, p99; a frame seen more than 2 s after its
// sending counts as dropped). The display path of each side is named from
// its own words: the client's log (at information level) and mpv's "VO:"
// line and warnings.
//
// Goals: client CPU at most 0.8 of mpv's for N <= 4 and 0.6 from 9; no drop
// through 64 windows at 640x360; p50 latency at most mpv's at every N. The
// last line is the geometric mean of the client/mpv CPU ratios.

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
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

constexpr auto kWarmUp = std::chrono::seconds(6);
constexpr auto kStretch = std::chrono::seconds(20);
constexpr int kStretches = 3;
// The frame band is read every millisecond.
constexpr int kWatchPeriodUs = 1000;
constexpr size_t kWatchCapacity = 8192;
// A frame not seen this long after its sending counts as dropped; well
// under the frame band's period (100 frames, 4 s), so a frame is never
// taken for its namesake of the next round.
constexpr int64_t kSeenWithinNs = 2000LL * 1000 * 1000;
constexpr int kWatchedWindows = 4;

struct Config {
    int windows = 16;
    std::string size = "640x360";
};

// What one side gave.
struct Side {
    double cpu = 0;   // median CPU seconds per stretch
    double xvfb = 0;  // the X server's, the same way
    size_t sent = 0;  // frames the watched cameras sent in the watched stretch
    size_t dropped = 0;
    std::vector<double> latencyMs;  // per frame seen
    std::string display;            // the display path, in the side's own words
};

int64_t monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[i];
}

// The grid's own index of its plain layout of `windows` windows; -1 when it has none.
int plainLayout(int windows, int* rows) {
    const QList<LayoutPage>& layouts = VideoPageWidget::builtInLayouts();
    for (int i = 0; i < layouts.size(); ++i) {
        const LayoutPage& l = layouts.at(i);
        if (l.cellNum == windows && l.rowNum * l.columnNum == windows && l.cellList.isEmpty()) {
            *rows = l.rowNum;
            return i;
        }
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

// The camera whose code band the video area shows (and its picture); -1 for none.
int cameraIn(const fbprobe* screen, const ScreenRect& area, int cameras, fbprobe_rect* picture) {
    for (const fbprobe_rect& r : pictureCandidates(area)) {
        int shown = -1;
        if (fbprobe_camera(screen, r, &shown) == 0 && shown >= 0 && shown < cameras) {
            *picture = r;
            return shown;
        }
    }
    return -1;
}

// The video areas and pictures of the client's windows once each of them
// shows another camera; false at the deadline, with what each showed in *why.
bool allWindowsPlay(const PreviewRig& rig, const fbprobe* screen, int windows, std::vector<ScreenRect>* areas,
                    std::vector<fbprobe_rect>* pictures, std::vector<int>* cameras, std::string* why) {
    areas->assign(static_cast<size_t>(windows), ScreenRect{});
    pictures->assign(static_cast<size_t>(windows), fbprobe_rect{});
    cameras->assign(static_cast<size_t>(windows), -1);
    const bool all = waitFor(
        [&] {
            std::set<int> distinct;
            for (size_t w = 0; w < static_cast<size_t>(windows); ++w) {
                (*cameras)[w] = -1;
                if (rig.probe(videoAreaPath(static_cast<int>(w)), &(*areas)[w]))
                    (*cameras)[w] = cameraIn(screen, (*areas)[w], windows, &(*pictures)[w]);
                if ((*cameras)[w] >= 0) distinct.insert((*cameras)[w]);
            }
            return static_cast<int>(distinct.size()) == windows;
        },
        2 * kPlayDeadlineMs);
    *why = "cameras shown by the windows:";
    for (int c : *cameras) *why += " " + std::to_string(c);
    return all;
}

// The mpv windows once each shows its camera at the place of the client's
// window of the same number; false at the deadline.
bool allAreasShow(const fbprobe* screen, const std::vector<ScreenRect>& areas, const std::vector<int>& cameras,
                  std::vector<fbprobe_rect>* pictures, std::string* why) {
    std::vector<bool> shown(areas.size(), false);
    const bool all = waitFor(
        [&] {
            bool every = true;
            for (size_t w = 0; w < areas.size(); ++w) {
                if (!shown[w]) shown[w] = areaShowsCamera(screen, areas[w], cameras[w], &(*pictures)[w]);
                every = every && shown[w];
            }
            return every;
        },
        2 * kPlayDeadlineMs);
    *why = "windows not showing their camera:";
    for (size_t w = 0; w < shown.size(); ++w)
        if (!shown[w]) *why += " " + std::to_string(w);
    return all;
}

// The windows whose frame bands are watched: the first, the last and some
// between them.
std::vector<size_t> watchedWindows(int windows) {
    std::set<size_t> picked;
    for (int k = 0; k < kWatchedWindows; ++k)
        picked.insert(static_cast<size_t>(k * (windows - 1) / std::max(1, kWatchedWindows - 1)));
    return {picked.begin(), picked.end()};
}

// The frame-band changes of one watched window over one stretch.
struct Watch {
    int camera = -1;
    int64_t startNs = 0, endNs = 0;
    std::vector<fbprobe_change> changes;
};

// Matches the frames each watched camera sent against what its window
// showed: drops and send-to-visible latencies go into *side.
void countFrames(PreviewRig& rig, const std::vector<Watch>& watches, Side* side) {
    for (const Watch& w : watches) {
        const std::vector<CameraWall::SentFrame> sent = rig.wall().sentFrames(CameraWall::mount(w.camera));
        for (const CameraWall::SentFrame& f : sent) {
            // Only frames the watch could have seen in full.
            if (f.monoNs < w.startNs || f.monoNs + kSeenWithinNs > w.endNs) continue;
            ++side->sent;
            const auto seen = std::find_if(w.changes.begin(), w.changes.end(), [&](const fbprobe_change& c) {
                return c.frame == f.index && c.mono_ns >= f.monoNs && c.mono_ns < f.monoNs + kSeenWithinNs;
            });
            if (seen == w.changes.end()) {
                ++side->dropped;
            } else {
                side->latencyMs.push_back(double(seen->mono_ns - f.monoNs) / 1e6);
            }
        }
    }
}

// Over kStretches stretches of kStretch: the median growth of the CPU
// seconds `read` gives (the measured side's, then the X server's); the
// frame bands of `pictures[watched]` are watched through the first one.
void measure(PreviewRig& rig, const std::function<std::vector<double>()>& read,
             const std::vector<fbprobe_rect>& pictures, const std::vector<int>& cameras, Side* side) {
    std::vector<std::vector<double>> growth(2);
    const std::vector<size_t> watched = watchedWindows(static_cast<int>(pictures.size()));
    // Sized once: each watcher thread fills its own element.
    std::vector<Watch> watches(watched.size());
    for (int i = 0; i < kStretches; ++i) {
        std::vector<std::thread> watchers;
        if (i == 0) {
            for (size_t k = 0; k < watched.size(); ++k) {
                watches[k].camera = cameras[watched[k]];
                watchers.emplace_back([&rig, &watch = watches[k], picture = pictures[watched[k]]] {
                    Screen screen(rig.openScreen(), &fbprobe_close);
                    if (!screen) return;
                    watch.changes.resize(kWatchCapacity);
                    watch.startNs = monotonicNs();
                    const int n = fbprobe_watch(screen.get(), picture, kWatchPeriodUs,
                                                static_cast<int>(std::chrono::milliseconds(kStretch).count()),
                                                watch.changes.data(), watch.changes.size());
                    watch.endNs = monotonicNs();
                    watch.changes.resize(static_cast<size_t>(std::max(0, n)));
                });
            }
        }
        const std::vector<double> before = read();
        std::this_thread::sleep_for(kStretch);
        const std::vector<double> after = read();
        for (size_t c = 0; c < growth.size(); ++c) growth[c].push_back(after[c] - before[c]);
        for (std::thread& t : watchers) t.join();
    }
    side->cpu = halvo::bench::medianOf(growth[0]);
    side->xvfb = halvo::bench::medianOf(growth[1]);
    countFrames(rig, watches, side);
}

// The display paths the client's log names: those taken ("NAME display on
// window ...") and, in brackets, those it passed over ("NAME display not
// available: WHY"), below HOME.
std::string clientDisplayPath() {
    std::set<std::string> taken;
    std::set<std::string> passed;
    const std::regex colour("\x1b\\[[0-9;]*m");
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::getenv("HOME"), error)) {
        if (!entry.is_regular_file(error)) continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            // A copy for a terminal carries colour codes.
            line = std::regex_replace(line, colour, "");
            for (const std::string mark : {" display on window", " display not available: "}) {
                const size_t at = line.find(mark);
                if (at == std::string::npos) continue;
                const size_t tag = line.rfind("] ", at);
                if (tag == std::string::npos) continue;
                const std::string name = line.substr(tag + 2, at - tag - 2);
                if (mark.back() == ' ')
                    passed.insert(name + " not available: " + line.substr(at + mark.size()));
                else
                    taken.insert(name);
            }
        }
    }
    std::string out;
    for (const std::string& s : taken) out += (out.empty() ? "" : ", ") + s;
    out = out.empty() ? "not named in the log" : out + " display";
    std::string others;
    for (const std::string& s : passed) others += (others.empty() ? "" : "; ") + s;
    return others.empty() ? out : out + " (" + others + ")";
}

// mpv's own words on its video output: its "VO:" line and its x11
// output's warnings, once each.
std::string mpvDisplayPath(const std::string& output) {
    std::set<std::string> said;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t cr = line.rfind('\r');
        if (cr != std::string::npos) line = line.substr(cr + 1);
        if (line.rfind("VO: ", 0) == 0 || line.rfind("[vo/", 0) == 0) said.insert(line);
    }
    std::string out;
    for (const std::string& s : said) out += (out.empty() ? "" : "; ") + s;
    return out.empty() ? "not named on its output" : out;
}

// The client on the rig with its windows all playing: its side, and the
// windows' video areas and cameras for the anchor.
bool measureClient(PreviewRig& rig, const Config& config, Side* side, std::vector<ScreenRect>* areas,
                   std::vector<int>* cameras, std::string* why) {
    int rows = 0;
    const int layout = plainLayout(config.windows, &rows);
    if (layout < 0) {
        *why = "the grid has no plain layout of " + std::to_string(config.windows) + " windows";
        return false;
    }
    if (!rig.logIn(why)) return false;
    rig.client().stop();
    // The second run logs at information level, where the video outputs say
    // which display path they took.
    setenv("HALVO_TEST_LOG_LEVEL", "2", 1);
    const bool again = storePreviewLayout(layout, why) && rig.logInAgain(why);
    unsetenv("HALVO_TEST_LOG_LEVEL");
    if (!again) return false;
    Screen screen(rig.openScreen(), &fbprobe_close);
    const int last = config.windows - 1;
    ScreenRect first;
    ScreenRect end;
    if (!screen || !waitFor([&] { return rig.probe(cellPath(0), &first) && rig.probe(cellPath(last), &end); }) ||
        end.x < first.x + (rows - 1) * first.width - 8 || end.y < first.y + (rows - 1) * first.height - 8) {
        *why = "the restored layout is not the grid of " + std::to_string(config.windows) + " windows";
        return false;
    }
    ScreenRect four;
    ScreenRect rest;
    if (!regionRow(rig, &four) || !openAllOf(rig, four, deviceId(0)) ||
        (config.windows > 4 && (!restRegionRow(rig, &rest) || !openAllOf(rig, rest, deviceId(4))))) {
        *why = "open all did not reach the server: " + rig.clientOutput();
        return false;
    }
    std::vector<fbprobe_rect> pictures;
    if (!allWindowsPlay(rig, screen.get(), config.windows, areas, &pictures, cameras, why)) return false;

    std::this_thread::sleep_for(kWarmUp);
    const pid_t client = rig.client().pid();
    const pid_t server = rig.xvfb().pid();
    measure(
        rig,
        [&] {
            return std::vector<double>{halvo::bench::processCpuSeconds(client),
                                       halvo::bench::processCpuSeconds(server)};
        },
        pictures, *cameras, side);
    // A window that stopped would have made the client's side cheap.
    for (size_t w = 0; w < pictures.size(); ++w) {
        if (!rig.client().running() || !isLive(screen.get(), pictures[w])) {
            *why = "window " + std::to_string(w) + " no longer plays: " + rig.clientOutput();
            return false;
        }
    }
    side->display = clientDisplayPath();
    rig.client().stop();
    return true;
}

// N mpv processes over the client's windows, each on the camera the
// client's window of its number showed.
bool measureMpv(PreviewRig& rig, const std::vector<ScreenRect>& areas, const std::vector<int>& cameras, Side* side,
                std::string* why) {
    // The pointer rests outside every window, so no mpv shows its controls.
    halvo::test::runCommand({"xdotool", "mousemove", "--sync", "0", "0"});
    halvo::test::TempDir logs;
    std::vector<std::unique_ptr<ChildProcess>> players;
    for (size_t w = 0; w < areas.size(); ++w) {
        const ScreenRect& a = areas[w];
        players.push_back(std::make_unique<ChildProcess>());
        const std::string geometry = std::to_string(a.width) + "x" + std::to_string(a.height) + "+" +
                                     std::to_string(a.x) + "+" + std::to_string(a.y);
        if (!players.back()->start({"mpv", "--no-config", "--profile=low-latency", "--no-audio",
                                    "--rtsp-transport=tcp", "--vo=x11", "--hwdec=no", "--geometry=" + geometry,
                                    "--no-border", rig.wall().url(cameras[w])},
                                   logs.file("mpv-" + std::to_string(w) + ".out"))) {
            *why = "cannot start mpv";
            return false;
        }
    }
    Screen screen(rig.openScreen(), &fbprobe_close);
    std::vector<fbprobe_rect> pictures(areas.size());
    if (!screen || !allAreasShow(screen.get(), areas, cameras, &pictures, why)) return false;
    std::this_thread::sleep_for(kWarmUp);
    const pid_t server = rig.xvfb().pid();
    measure(
        rig,
        [&] {
            double sum = 0;
            for (const auto& p : players) sum += halvo::bench::processCpuSeconds(p->pid());
            return std::vector<double>{sum, halvo::bench::processCpuSeconds(server)};
        },
        pictures, cameras, side);
    for (size_t w = 0; w < players.size(); ++w) {
        if (!players[w]->running() || !isLive(screen.get(), pictures[w])) {
            *why = "mpv " + std::to_string(w) + " no longer plays";
            return false;
        }
    }
    side->display = mpvDisplayPath(halvo::test::program::readFile(logs.file("mpv-0.out")));
    return true;
}

std::string latencyText(const Side& s) {
    if (s.latencyMs.empty()) return "none seen";
    char text[64];
    std::snprintf(text, sizeof text, "p50 %.0f ms, p99 %.0f ms", percentile(s.latencyMs, 0.5),
                  percentile(s.latencyMs, 0.99));
    return text;
}

// One window count on a rig of its own: the line of results, and the
// client/mpv CPU ratio; 0 when a side could not be measured.
double runConfig(const Config& config) {
    PreviewRig rig;
    rig.setPictureSize(config.size);
    std::string why;
    Side client;
    Side mpv;
    std::vector<ScreenRect> areas;
    std::vector<int> cameras;
    const std::string name = std::to_string(config.windows) + " x " + config.size;
    if (!rig.start(&why, config.windows)) {
        std::printf("%s: the rig did not start: %s\n", name.c_str(), why.c_str());
        return 0;
    }
    if (!measureClient(rig, config, &client, &areas, &cameras, &why)) {
        std::printf("%s: client: %s\n", name.c_str(), why.c_str());
        return 0;
    }
    if (!measureMpv(rig, areas, cameras, &mpv, &why)) {
        std::printf("%s: mpv: %s\n", name.c_str(), why.c_str());
        return 0;
    }
    const double ratio = mpv.cpu > 0 ? client.cpu / mpv.cpu : 0;
    const double goal = config.windows <= 4 ? 0.8 : 0.6;
    const double p50 = percentile(client.latencyMs, 0.5);
    const double mpvP50 = percentile(mpv.latencyMs, 0.5);
    const double latencyRatio = mpvP50 > 0 ? p50 / mpvP50 : 0;
    const double seconds = std::chrono::duration<double>(kStretch).count();
    std::printf(
        "%s: CPU per %.0f s (median of %d): client %.2f s (%.1f%% of a core per window), %d x mpv %.2f s; "
        "client/mpv %.2f (goal <= %.1f: %s); Xvfb %.2f s with the client, %.2f s with mpv\n"
        "%s: drops in %zu watched windows: client %zu of %zu frames, mpv %zu of %zu%s\n"
        "%s: send-to-visible latency: client %s, mpv %s; p50 client/mpv %.2f (goal <= 1.0: %s)\n"
        "%s: display path: client: %s | mpv: %s\n",
        name.c_str(), seconds, kStretches, client.cpu, 100 * client.cpu / seconds / config.windows, config.windows,
        mpv.cpu, ratio, goal, ratio > 0 && ratio <= goal ? "met" : "NOT met", client.xvfb, mpv.xvfb, name.c_str(),
        watchedWindows(config.windows).size(), client.dropped, client.sent, mpv.dropped, mpv.sent,
        config.size == "640x360" ? (client.dropped == 0 && client.sent > 0 ? " (goal no drop: met)"
                                                                           : " (goal no drop: NOT met)")
                                 : "",
        name.c_str(), latencyText(client).c_str(), latencyText(mpv).c_str(), latencyRatio,
        latencyRatio > 0 && latencyRatio <= 1.0 ? "met" : "NOT met", name.c_str(), client.display.c_str(),
        mpv.display.c_str());
    std::fflush(stdout);
    return ratio;
}

// "16" or "16@1080"; false for anything else.
bool parseConfig(const std::string& text, Config* c) {
    const size_t at = text.find('@');
    const std::string count = text.substr(0, at);
    if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) return false;
    c->windows = std::stoi(count);
    int rows = 0;
    if (plainLayout(c->windows, &rows) < 0) return false;
    if (at == std::string::npos || text.substr(at + 1) == "360") {
        c->size = "640x360";
    } else if (text.substr(at + 1) == "1080") {
        c->size = "1920x1080";
    } else {
        return false;
    }
    return true;
}

int fail(const std::string& why) {
    std::printf("%s\n", why.c_str());
    halvo::bench::printFinalRatio(0);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The program talks to its ScreenSaver service on the session bus: the
    // benchmark runs again inside a bus session of its own.
    if (!std::getenv("HALVO_IN_BUS_SESSION")) {
        if (!halvo::test::haveProgram("dbus-run-session") || !halvo::test::haveProgram("xdotool") ||
            !halvo::test::haveProgram("mpv"))
            return fail("no dbus-run-session, xdotool or mpv");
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

    std::vector<Config> configs;
    for (int i = 1; i < argc; ++i) {
        Config c;
        if (!parseConfig(argv[i], &c)) return fail(std::string("not a window count of the grid: ") + argv[i]);
        configs.push_back(c);
    }
    if (configs.empty()) {
        for (int n : {1, 4, 9, 16, 36, 64}) configs.push_back({n, "640x360"});
        configs.push_back({16, "1920x1080"});
    }
    // A count that could not be measured is said and the others still run.
    double logSum = 0;
    size_t measured = 0;
    for (const Config& c : configs) {
        const double ratio = runConfig(c);
        if (ratio <= 0) continue;
        logSum += std::log(ratio);
        ++measured;
    }
    if (measured == 0) return fail("no window count could be measured");
    std::printf("client/mpv CPU, geometric mean over the %zu of %zu window counts measured:\n", measured,
                configs.size());
    halvo::bench::printFinalRatio(std::exp(logSum / static_cast<double>(measured)));
    return measured == configs.size() ? 0 : 1;
}
