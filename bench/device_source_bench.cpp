// CPU cost of device previews: 16 players on the media master thread each
// play a 30 s 720p25 H.264 + AAC preview that the camera simulator streams
// over a multipart data channel on 127.0.0.1 (through the session layer,
// the staging ring and the transport-stream demux) into null renders (no
// display, the clock-paced null sound device), against 16 concurrent
// `ffmpeg -re -v error -i t.ts -f null -` on the same file. Compared by CPU
// seconds: this process (the simulator is a process of its own and not
// counted) against the children's. Goal: at most 1.1x.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/media_bench.h"
#include "media/player/data_source_net_device.h"
#include "media/player/media_master_thread.h"
#include "media/player/player.h"
#include "media/transport/net_device_service.h"
#include "tests/media/player/device_session_support.h"
#include "tests/media/player/player_play_support.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/net/npm/real_road.h"
#include "tests/support/temp_dir.h"
#include "util/log/log.h"

namespace {

using halvo::bench::cpuSeconds;
using halvo::test::player::StatusRecorder;
using kmedia::player::DataSourceNetDevice;
using kmedia::player::MediaMasterThread;
using kmedia::player::Player;
using nlohmann::json;

// HALVO_BENCH_PREVIEWS and HALVO_BENCH_SECONDS change the load for a quick look.
const int kPreviews = std::getenv("HALVO_BENCH_PREVIEWS") ? std::atoi(std::getenv("HALVO_BENCH_PREVIEWS")) : 16;
const int kClipSeconds = std::getenv("HALVO_BENCH_SECONDS") ? std::atoi(std::getenv("HALVO_BENCH_SECONDS")) : 30;

// CPU seconds this process spent while the previews played to the camera's
// finish; -1 when one did not end.
double playOurs(int port) {
    std::vector<std::shared_ptr<Player>> players;
    std::vector<std::unique_ptr<StatusRecorder>> events;
    std::vector<std::shared_ptr<DataSourceNetDevice>> sources;
    const double before = cpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < kPreviews; ++i) {
        auto player = std::make_shared<Player>(false);
        events.push_back(std::make_unique<StatusRecorder>());
        events.back()->attach(*player);
        // No X server is reachable: each render takes its frames without drawing.
        player->setRenderBindings(1, {{-1, 1000 + i}});
        sources.push_back(std::make_shared<DataSourceNetDevice>(halvo::test::deviceSession(port, 1, "1.0", "DEV-B" + std::to_string(i)), 1));
        player->setDataSource(sources.back(), 1, 1);
        player->play(kmedia::player::PlayParams(), 1);
        player->notifyFinished(1, 1, 0);
        if (!MediaMasterThread::instance()->startPlayer(player)) return -1;
        players.push_back(player);
    }
    for (size_t i = 0; i < events.size(); ++i) {
        if (!events[i]->waitMedia(0, std::chrono::seconds(kClipSeconds * 4))) {
            std::printf("preview %zu did not end: ", i);
            for (const auto& step : events[i]->statusSequence()) std::printf("%s ", step.c_str());
            std::printf("; source state %d, input ended %d, received %lld, buffered %d\n", sources[i]->state,
                        sources[i]->inputEnded, static_cast<long long>(sources[i]->receivedBytes()),
                        sources[i]->dataBuffer() ? sources[i]->dataBuffer()->readableSize() : -1);
            std::fflush(stdout);
            std::_Exit(1);
        }
    }
    MediaMasterThread::destroy();
    players.clear();
    return cpuSeconds(RUSAGE_SELF) - before;
}

}  // namespace

int main() {
    halvo::bench::quietMediaEngine();
    halvo::test::TempDir dir;
    const std::string clip = halvo::bench::benchClip(dir, "1280x720", kClipSeconds);
    if (clip.empty()) return 1;
    halvo::test::ScenarioCamera camera;
    if (!camera.start({{"kind", "multipart"},
                       {"boundary", "camb0und"},
                       {"read_client", true},
                       // The camera streams in real time (a little ahead, as a device's buffer does).
                       {"pace_seconds", kClipSeconds * 0.9},
                       {"units", {halvo::test::startReplyPart(), {{"stream", {{"file", clip}, {"session", 1}}}}, halvo::test::finishNoticePart()}}})) {
        std::printf("the camera simulator did not start: %s\n", camera.sim.error().c_str());
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    halvo::test::npm::RealRoad road;
    if (road.manager.start() != nullptr) {
        std::printf("the pipe manager did not start\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    kmedia::transport::NetDeviceService::instance().setPipeManager(&road.manager);
    const double ours = playOurs(camera.sim.port("media"));
    const double anchor = halvo::bench::ffmpegNullPlayCpu(clip, kPreviews, true);
    if (ours < 0 || anchor <= 0) {
        std::printf("a side did not run\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    const double ratio = ours / anchor;
    std::printf("%d multipart previews of %d s 720p25: ours %.2f s CPU, %d x ffmpeg -re %.2f s; ratio ours/anchor: %.3f\n",
                kPreviews, kClipSeconds, ours, kPreviews, anchor, ratio);
    halvo::bench::printFinalRatio(ratio);
    return 0;
}
