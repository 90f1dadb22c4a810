// Time from a live preview's Start to its first shown picture: the device
// stream player opening a session to the simulated camera on 127.0.0.1,
// which streams a 720p25 H.264 + AAC transport stream over its multipart
// data channel (null render, the clock-paced null sound device), against
// `ffmpeg -f h264 -i tcp://127.0.0.1:P -frames:v 1 -f null -` reading the
// same H.264 pictures from socat. Median of 20 runs each. Goal: at most 1.0x.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/bench_ratio.h"
#include "bench/support/first_picture.h"
#include "bench/support/media_bench.h"
#include "bench/support/socat_sender.h"
#include "business/media/net_device_player.h"
#include "media/player/data_source_net_device.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/media/player/device_session_support.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/session_support.h"
#include "tests/support/temp_dir.h"

namespace {

using kbusiness::media::BizMediaPlayer;
using kbusiness::media::NetDevicePlayer;

constexpr int kRuns = 20;

// A preview session to the camera at `port` through the rig's session
// service, for the channels the player chose.
NetDevicePlayer::SourceFactory directTo(halvo::test::SessionRig& rig, int port) {
    auto* service = &rig.driver.service;
    return [service, port](const kmedia::transport::SessionParam& chosen) {
        kmedia::transport::SessionParam p = halvo::test::deviceSession(port, chosen.sessionType, "1.0", "DEV-B");
        p.detectArgs->channels = chosen.detectArgs->channels;
        return std::make_shared<kmedia::player::DataSourceNetDevice>(p, NetDevicePlayer::kNetworkSourceKind,
                                                                     halvo::test::clientsOn(service));
    };
}

// Milliseconds from Start until the first picture is shown; -1 when it
// did not come within 30 s.
double firstPictureOurs(halvo::test::SessionRig& rig, int port, int64_t handle) {
    halvo::test::biz::RecordingDelegate delegate;
    auto player = std::make_shared<NetDevicePlayer>(true);
    player->SetDelegate(&delegate);
    player->SetFlags(BizMediaPlayer::kPreview);
    player->SetSourceFactory(directTo(rig, port));
    const kbusiness::media::DeviceMediaID item{"DEV-B", 0, handle, handle, false};
    const double ms = halvo::bench::startToFirstPicture(*player, item, nullptr);
    const int32_t dataID = player->FindDataId(item);
    player->Stop({item}, 0);
    halvo::test::biz::waitUntil([&] { return player->isStopped(dataID); }, std::chrono::seconds(30));
    halvo::test::biz::finish(player);
    return ms;
}

double firstPictureFfmpeg(int port) {
    return halvo::bench::msToExit({"ffmpeg", "-nostdin", "-v", "error", "-f", "h264", "-i",
                                   "tcp://127.0.0.1:" + std::to_string(port), "-frames:v", "1", "-f", "null", "-"});
}

int fail(const char* why) {
    std::printf("%s\n", why);
    halvo::bench::printFinalRatio(0);
    return 1;
}

}  // namespace

int main() {
    halvo::bench::quietMediaEngine();
    halvo::test::TempDir dir;
    const std::string clip = halvo::bench::benchClip(dir, "1280x720", 2);
    if (clip.empty()) return 1;
    // The clip's own pictures, as the anchor reads them.
    const std::string pictures = dir.file("t.h264");
    if (!halvo::bench::runQuietly(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, "-map", "0:v", "-c", "copy", "-f", "h264", pictures})) {
        return fail("the pictures were not taken out of the clip");
    }
    halvo::bench::SocatSender sender(pictures);
    if (!sender.ok()) return fail("socat did not listen");
    halvo::test::ScenarioCamera camera;
    if (!camera.start({{"kind", "multipart"},
                       {"boundary", "camb0und"},
                       {"read_client", true},
                       {"units", {halvo::test::startReplyPart(), {{"stream", {{"file", clip}, {"session", 1}}}}}}})) {
        std::printf("the camera simulator did not start: %s\n", camera.sim.error().c_str());
        return fail("no camera");
    }
    halvo::test::SessionRig rig;
    if (!rig.started) return fail("the pipe manager did not start");
    std::vector<double> ours, anchor;
    for (int i = 0; i < kRuns; ++i) {
        // Interleaved, so that load on the machine falls on both alike.
        ours.push_back(firstPictureOurs(rig, camera.sim.port("media"), 3000 + i));
        anchor.push_back(firstPictureFfmpeg(sender.port()));
        if (ours.back() < 0 || anchor.back() < 0) {
            std::printf("run %d did not show a picture (ours %.1f, ffmpeg %.1f)\n", i, ours.back(), anchor.back());
            halvo::bench::printFinalRatio(0);
            return 1;
        }
    }
    const double oursMs = halvo::bench::medianOf(ours), anchorMs = halvo::bench::medianOf(anchor);
    std::printf("Live preview Start to first picture of 720p25 through the simulated camera, median of %d: ours %.1f ms, "
                "ffmpeg -f h264 tcp:// -frames:v 1 %.1f ms\n",
                kRuns, oursMs, anchorMs);
    halvo::bench::printFinalRatio(oursMs / anchorMs);
    return 0;
}
