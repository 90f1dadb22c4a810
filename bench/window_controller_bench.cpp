// Sixteen windows of one page played at once after a management-server
// login: one configuration request puts sixteen devices into windows 0-15,
// the controller's factory makes a private-cloud player for each, each asks
// the simulated server for its channel and URL and plays 720p25 H.264 + AAC
// from gst-rtsp-server; timed until every window has shown its first
// picture. Against sixteen `ffmpeg -rtsp_transport tcp -i URL -frames:v 1
// -f null -` started together on the same URLs, until the last has ended.
// Median of 5 rounds each, interleaved (null render, the clock-paced null
// sound device). Goal: at most 1.0x.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "bench/support/bench_ratio.h"
#include "bench/support/platform_gateway.h"
#include "bench/support/quiet_tool.h"
#include "bench/support/simulated_server.h"
#include "business/halvo/platform_request.h"
#include "business/media/halvo_private_cloud_player.h"
#include "business/media/window_config_context.h"
#include "business/media/window_controller.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/business/media/halvo_private_cloud_support.h"
#include "tests/business/media/window_notation.h"
#include "tests/media/transport/rtsp_peer.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"
// Last: it brings in X11, whose macros clash with ordinary names.
#include "bench/support/media_bench.h"

namespace {

using Clock = std::chrono::steady_clock;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::HalvoPrivateCloudCmdHandler;
using kbusiness::media::WindowConfigContext;
using kbusiness::media::WindowController;

constexpr int kWindows = 16;
constexpr int kRounds = 5;
// The server and the gateway get the same pattern, and the API host name given to the server falls
// under it.
constexpr const char* kPattern = "*.window-bench.halvo.test";
constexpr const char* kCookie = "SIMSESSION=bench-cookie";

// Used for the server's scenario and for the configuration request. The names must agree, or the
// server could not find a URL for a requested device.
std::string deviceName(int i) { return "CAM" + std::to_string(i); }

// Gives the controller a listener that ignores every report, so no work in callbacks adds to the
// measured time.
class Quiet : public WindowController::StatusListener {
public:
    void onWindowStatus(uint64_t, bool) override {}
    void onTrafficStatistics(int64_t, double) override {}
    void onDataUsageLimit(int32_t, const std::vector<uint64_t>&) override {}
    bool onBeforePlay(uint32_t) override { return false; }
};

// Milliseconds from the configuration request until every window's source
// has reported its first shown picture (state 4); -1 when one had not
// within 60 s.
double allShownOurs(const std::shared_ptr<knet::gateway::ServiceGateway>& gateway, const std::string& db,
                    int round) {
    // The factory fills both lists, and shown reads them with one index: made[i] is the device
    // that players[i] was made for.
    std::vector<std::shared_ptr<BizMediaPlayer>> players;
    std::vector<std::string> made;
    Quiet listener;
    auto controller = std::make_unique<WindowController>(
        halvo::test::privatecloud::windowPlayerFactory(gateway, &players, &made));
    WindowConfigContext context(db, "");
    controller->SetPreviewMode(0);
    controller->SetStatusListener(&listener);
    // Gives each round its own handles: round 2 uses 5200 to 5215. The step of 100 leaves room for
    // the sixteen windows without overlap.
    const uint64_t base = 5000 + 100 * static_cast<uint64_t>(round);
    controller->SetWindowHandleProvider([base](uint32_t index, bool) -> uint64_t { return base + index; });
    controller->ChangeNetworkMode(1);
    controller->SetWindowConfigDelegate(&context);
    std::vector<uint32_t> all;
    for (int i = 0; i < kWindows; ++i) all.push_back(static_cast<uint32_t>(i));
    controller->SetForeground({all.begin(), all.end()}, -1);

    kbusiness::media::WindowConfigRecord request;
    std::string devices;
    // Builds one string, "CAM0 CAM1" and so on to CAM15, with a space before every name but the
    // first.
    for (int i = 0; i < kWindows; ++i) devices += (i ? " " : "") + deviceName(i);
    halvo::test::windows::addEntries(request.requestedWindows, devices);

    // The clock starts after the controller is set up, so only the request and what follows from
    // it are timed.
    const Clock::time_point start = Clock::now();
    controller->ApplyWindowConfigAt(0, -1, request);
    // Render handle 0 finds a device's instance whatever window it binds.
    auto shown = [&](size_t i) {
        kbusiness::media::DeviceMediaID item;
        item.deviceID = made[i];
        const int32_t id = players[i]->FindDataId(item);
        return id != -1 && players[i]->getSourceState(id) == 4;
    };
    double ms = -1;
    const Clock::time_point deadline = start + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        // Players may still be missing at first, so the count is checked before their states.
        // Without it, an empty list would pass as sixteen shown pictures.
        bool every = static_cast<int>(players.size()) == kWindows;
        for (size_t i = 0; every && i < players.size(); ++i) every = shown(i);
        if (every) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        // The pause keeps the polling from taking a core away from the players, at the price of
        // noticing the last picture about half a millisecond late.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    controller->StopAllWindows();
    // The controller holds pointers to the listener and the context. The context is declared after
    // it and would be destroyed first, so the controller is ended here by hand; the time has
    // already been taken.
    controller.reset();
    for (auto& player : players) halvo::test::biz::finish(player);
    return ms;
}

// Starts every process before waiting for the first, so they run side by side. Starting and ending
// the processes is part of the time.
double allShownFfmpeg(const std::vector<std::string>& urls) {
    const Clock::time_point start = Clock::now();
    std::vector<pid_t> pids;
    for (const std::string& url : urls) {
        pids.push_back(halvo::bench::startQuietly({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
                                                   url, "-frames:v", "1", "-f", "null", "-"}));
    }
    bool ok = true;
    // The wait stands before the && so that it runs for every process, even after one has failed;
    // the other way round, the remaining ones would be left unwaited.
    for (pid_t pid : pids) ok = halvo::bench::waitQuietly(pid) && ok;
    return ok ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1;
}

// Still prints a final ratio, 0, so that a failed setup ends with the same kind of last line as a
// full run.
int fail(const char* why) {
    std::printf("%s\n", why);
    halvo::bench::printFinalRatio(0);
    return 1;
}

}  // namespace

int main() {
    halvo::bench::quietMediaEngine();
    halvo::test::TempDir dir;
    const std::string media = dir.file("av.mp4");
    if (!halvo::test::makeRtspMedia(media, "libx264", 60, 1280, 720)) return fail("could not make the stream");
    halvo::test::GstRtspPeer peer;
    if (!peer.start(media, "h264,aac", "none", "", "", dir.file("gst.log"))) return fail("gst-rtsp-server did not start");
    // All sixteen entries hold the same URL, so both sides open sixteen sessions on one stream.
    std::vector<std::string> urls(kWindows, peer.url());
    nlohmann::json devices = nlohmann::json::object();
    for (int i = 0; i < kWindows; ++i) devices[deviceName(i)] = {{"url", urls[i]}};
    const std::string scenario = dir.file("scenario.json");
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // the server is told to read it.
    std::ofstream(scenario) << nlohmann::json{{"business", {{"stream_devices", devices}}}}.dump();
    halvo::bench::SimulatedServer server("Halvo Window Controller Bench Root", kPattern, "api.window-bench.halvo.test",
                                         {"--scenario", scenario, "--cookie", kCookie});
    // A null gateway covers both a server that did not start and a gateway that could not be made,
    // so one check below is enough.
    auto gateway = server.ok() ? halvo::bench::platformGateway(server, kbusiness::HalvoBusiness::kPlatformService,
                                                               kPattern, kCookie)
                               : nullptr;
    if (!gateway) return fail("the simulated management server did not start");
    const std::string db = dir.file("windowConfig.db");
    // The key is set before the first round, where the context is given this path.
    kutil::sql::SQLiteEncrypted::setKey(db, halvo::test::makeDatabaseKey(1616));

    std::vector<double> ours, anchor;
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(allShownOurs(gateway, db, round));
        anchor.push_back(allShownFfmpeg(urls));
        // One failed round ends the benchmark, because a -1 among the times would distort the
        // median.
        if (ours.back() < 0 || anchor.back() < 0) {
            std::printf("round %d: not every window showed a picture (ours %.1f, ffmpeg %.1f)\n", round, ours.back(),
                        anchor.back());
            halvo::bench::printFinalRatio(0);
            return 1;
        }
    }
    gateway->stop();
    // With five rounds the median is the third smallest time, so a single slow round does not move
    // the result.
    const double oursMs = halvo::bench::medianOf(ours), anchorMs = halvo::bench::medianOf(anchor);
    std::printf("%d windows of 720p25 RTSP via the management server until each has shown a picture, median of %d: "
                "ours %.1f ms, 16 x ffmpeg -frames:v 1 %.1f ms\n",
                kWindows, kRounds, oursMs, anchorMs);
    // Below 1 the controller was faster: 900 ms against 1000 ms gives 0.9.
    halvo::bench::printFinalRatio(oursMs / anchorMs);
    return 0;
}
