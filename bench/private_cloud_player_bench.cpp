// Time from a management-server player's Start to its first shown picture:
// the player asks the simulated management server for a preview channel and
// its URL, then opens that URL on gst-rtsp-server (1080p25 H.264 + AAC,
// Digest), against `ffmpeg -rtsp_transport tcp -i URL -frames:v 1 -f null -`
// on the URL the server hands out. Median of 20 runs each (null render, the
// clock-paced null sound device). Goal: at most 1.0x.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/bench_ratio.h"
#include "bench/support/first_picture.h"
#include "bench/support/platform_gateway.h"
#include "bench/support/simulated_server.h"
#include "business/halvo/platform_request.h"
#include "business/media/halvo_private_cloud_player.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/media/transport/rtsp_peer.h"
#include "tests/support/temp_dir.h"
// Last: it brings in X11, whose macros clash with ordinary names.
#include "bench/support/media_bench.h"

namespace {

using kbusiness::media::BizMediaPlayer;
using kbusiness::media::HalvoPrivateCloudCmdHandler;
using kbusiness::media::HalvoPrivateCloudPlayer;

constexpr int kRuns = 20;
constexpr const char* kPattern = "*.smb-player-bench.halvo.test";
constexpr const char* kCookie = "SIMSESSION=bench-cookie";

// Milliseconds from Start until the first picture is shown; -1 when it
// did not come within 30 s.
double firstPictureOurs(const std::shared_ptr<knet::gateway::ServiceGateway>& gateway, int64_t handle) {
    auto player = std::make_shared<HalvoPrivateCloudPlayer>(
        true, HalvoPrivateCloudCmdHandler::platformSender([gateway] { return gateway; }));
    player->SetFlags(BizMediaPlayer::kPreview);
    const kbusiness::media::DeviceMediaID item{"dev1", -1, handle, handle, false};
    const double ms =
        halvo::bench::startToFirstPicture(*player, item, std::make_shared<kbusiness::media::PreviewStartArgs>());
    player->Stop({item}, 0);
    const int32_t dataID = player->FindDataId(item);
    for (int i = 0; i < 30000 && dataID != -1 && !player->isStopped(dataID); ++i) player->waitStopped(dataID, 1);
    halvo::test::biz::finish(player);
    return ms;
}

double firstPictureFfmpeg(const std::string& url) {
    return halvo::bench::msToExit(
        {"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-frames:v", "1", "-f", "null", "-"});
}

}  // namespace

int main() {
    halvo::bench::quietMediaEngine();
    halvo::test::TempDir dir;
    const std::string media = dir.file("av.mp4");
    if (!halvo::test::makeRtspMedia(media, "libx264", 60, 1920, 1080)) {
        std::printf("could not make the stream\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    halvo::test::GstRtspPeer peer;
    if (!peer.start(media, "h264,aac", "digest", "bench", "bench-pw", dir.file("gst.log"))) {
        std::printf("gst-rtsp-server did not start\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    const std::string url = peer.url("bench:bench-pw");
    const std::string scenario = dir.file("scenario.json");
    std::ofstream(scenario) << nlohmann::json{{"business", {{"stream_devices", {{"dev1", {{"url", url}}}}}}}}.dump();
    halvo::bench::SimulatedServer server("Halvo Private Cloud Player Bench Root", kPattern,
                                         "api.smb-player-bench.halvo.test", {"--scenario", scenario, "--cookie", kCookie});
    auto gateway = server.ok() ? halvo::bench::platformGateway(server, kbusiness::HalvoBusiness::kPlatformService,
                                                               kPattern, kCookie)
                               : nullptr;
    if (!gateway) {
        std::printf("the simulated management server did not start\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    std::vector<double> ours, anchor;
    for (int i = 0; i < kRuns; ++i) {
        // Interleaved, so that load on the machine falls on both alike.
        ours.push_back(firstPictureOurs(gateway, 3000 + i));
        anchor.push_back(firstPictureFfmpeg(url));
        if (ours.back() < 0 || anchor.back() < 0) {
            std::printf("run %d did not show a picture (ours %.1f, ffmpeg %.1f)\n", i, ours.back(), anchor.back());
            halvo::bench::printFinalRatio(0);
            return 1;
        }
    }
    gateway->stop();
    const double oursMs = halvo::bench::medianOf(ours), anchorMs = halvo::bench::medianOf(anchor);
    std::printf("Start to first picture of 1080p25 RTSP via the management server, median of %d: ours %.1f ms, "
                "ffmpeg -frames:v 1 %.1f ms\n",
                kRuns, oursMs, anchorMs);
    halvo::bench::printFinalRatio(oursMs / anchorMs);
    return 0;
}
