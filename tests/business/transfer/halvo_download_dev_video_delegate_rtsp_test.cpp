// A recording downloaded through the platform's RTSP URL, end to end: the
// simulated platform answers "not ready" twice and then a URL with
// credentials that points at gst-rtsp-server (Digest); the transfer kind
// makes the platform's delegate, which reads the stream into its file to
// the server's goodbye at the clip's end.
// The most verbose log is searched for the credentials.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "business/halvo/halvo_get_download_params_delegate.h"
#include "business/halvo/halvo_get_download_url_delegate.h"
#include "business/transfer/business_transfer_registration.h"
#include "business/transfer/dev_media_process_factory.h"
#include "business/transfer/halvo_download_dev_video_delegate.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/business/transfer/transfer_waits.h"
#include "tests/media/transport/rtsp_peer.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "util/log/log.h"

namespace {

using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::playback::HalvoPlaybackID;
using kbusiness::HalvoBusiness::playback::RecordSegment;
using namespace kbusiness::HalvoBusiness::transfer;
using namespace kbusiness::transfer;
using nlohmann::json;

constexpr char kUser[] = "dluser7";
constexpr char kPassword[] = "Pw9secret";

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

size_t countLines(const std::string& text, const std::string& what) {
    size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) n += line.find(what) != std::string::npos ? 1 : 0;
    return n;
}

TEST(HalvoDownloadDevVideoDelegateRtsp, NotReadyTwiceThenOneAuthorisedStreamAndNoCredentialsInTheLog) {
    if (!halvo::test::haveProgram("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    halvo::test::TempDir dir;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_EQ(halvo::test::runCommand({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc2=s=1280x720:r=25", "-t", "10", "-c:v", "libx264", "-g", "25",
                                       "-pix_fmt", "yuv420p", clip})
                  .exitCode,
              0);
    halvo::test::ChildProcess server;
    const int port = halvo::test::freePort();
    const std::string serverLog = dir.file("rtsp.log");
    ASSERT_TRUE(server.start({"/usr/bin/python3", halvo::test::sourceDir() + "/tests/peers/gst_rtsp_server.py", "--port",
                              std::to_string(port), "--path", "/dl/s1", "--media", clip, "--codecs", "h264,none",
                              "--auth", "digest", "--user", kUser, "--password", kPassword},
                             serverLog));
    ASSERT_TRUE(halvo::test::waitForTcpPort(port, 20000));

    PlatformSim sim;
    const std::string base = std::string("rtsp://") + kUser + ":" + kPassword + "@127.0.0.1:" + std::to_string(port) + "/dl/";
    ASSERT_TRUE(sim.start(json::array(), {{"url_busy_calls", 2}, {"download_url_base", base}})) << sim.error();

    const std::string logPath = dir.file("client.log");
    // The most verbose log, into a file, until the test ends.
    struct LogToFile {
        explicit LogToFile(const std::string& path) : level(kutil::Log::level()), outputs(kutil::Log::outputs()) {
            kutil::Log::setLevel(kutil::Log::Verbose);
            kutil::Log::setFile(path);
            kutil::Log::setOutputs(kutil::Log::OutputFile);
        }
        ~LogToFile() {
            kutil::Log::setOutputs(outputs);
            kutil::Log::setLevel(level);
        }
        const int level;
        const unsigned outputs;
    } logToFile(logPath);

    TransferManager manager;
    ASSERT_TRUE(manager.start({makeDevMediaRegistration(kDevVideoDownloaderKind, makeHalvoDevVideoDelegateFactory(),
                                                        kDevVideoDownloadLimit)}));
    const HalvoPlaybackID source{"CAMA", "NVR1", 1};
    DeviceMediaParams p;
    p.useStreamUrl = true;
    p.channel = 1;
    p.startTime = 90500;
    p.targetPath = dir.file("out/recording.mp4");
    auto request = std::make_shared<DownloadDevVideoRequest>();
    request->paramsDelegate = std::make_shared<HalvoGetDownloadParamsDelegate>(p, source);
    request->urlDelegate =
        std::make_shared<HalvoGetDownloadUrlDelegate>(source, 2, RecordSegment{0, 0, {0}, 0}, sim.gateway());
    request->endTime = 120999;
    halvo::test::Finishes finishes;
    const TransferID id = manager.submit(kDevVideoDownloaderKind, request, finishes.callbacks());
    // The server ends the file with a goodbye for its one medium, which
    // ends the download.
    ASSERT_TRUE(finishes.waitFor(1));
    manager.stop();
    server.stop();

    const auto finished = finishes.of(id);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].code, 0);
    // The source reached its own end.
    EXPECT_EQ(finished[0].realCode, 1);
    const auto probe = halvo::test::runCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                                                "default=nw=1:nk=1", p.targetPath});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_EQ(probe.out, "h264\n");
    // The whole clip: 10 s within one frame at 25 a second.
    const auto duration = halvo::test::runCommand({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                                   "default=nw=1:nk=1", p.targetPath});
    EXPECT_NEAR(std::atof(duration.out.c_str()), 10.0, 0.04) << duration.out;
    EXPECT_EQ(sim.loggedEntriesOf(HalvoGetDownloadUrlDelegate::kUrlPath).size(), 3u);
    const auto channels = sim.loggedEntriesOf(HalvoGetDownloadUrlDelegate::kAddChannelPath);
    ASSERT_EQ(channels.size(), 1u);
    const json body = json::parse(channels[0].value("body", ""), nullptr, false);
    EXPECT_EQ(body.value("startTime", 0), 90);
    EXPECT_EQ(body.value("endTime", 0), 120);
    // One source: one session described and played, with Digest.
    const std::string all = fileText(serverLog);
    EXPECT_EQ(countLines(all, "PLAY"), 1u) << all;
    EXPECT_EQ(countLines(all, "PLAY auth=Digest"), 1u) << all;
    EXPECT_EQ(countLines(all, "DESCRIBE auth=Digest"), 1u) << all;

    const std::string log = fileText(logPath);
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    EXPECT_EQ(log.find(kUser), std::string::npos);
}

}  // namespace
