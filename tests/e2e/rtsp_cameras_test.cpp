// The camera wall the end-to-end tests play from: every mount answers only
// with the account's Digest credentials, its picture's code band decodes to
// its own number on frames a real client (ffmpeg) received, its frame band
// counts on frame by frame, and its logs tell what was asked and sent.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/program/program_rig.h"
#include "tests/e2e/camera_wall.h"
#include "tests/support/child_process.h"
#include "tests/support/fbprobe/fbprobe.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::runCommand;
using halvo::test::TempDir;
using halvo::test::e2e::CameraWall;

constexpr int kCameras = 8;
constexpr int kGrabbed = 12;

class RtspCameras : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        wall_ = new CameraWall;
        ASSERT_TRUE(wall_->start(kCameras)) << wall_->why();
    }
    static void TearDownTestSuite() {
        delete wall_;
        wall_ = nullptr;
    }
    // `count` frames of `url` received by ffmpeg, as XWD files; the exit code
    // (124 when it did not end within a minute).
    int grab(const std::string& url, const std::string& prefix, int count) {
        return runCommand({"timeout", "60", "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-rtsp_transport", "tcp",
                           "-i", url, "-frames:v", std::to_string(count), "-pix_fmt", "bgr0",
                           "-c:v", "xwd", "-f", "image2", dir_.file(prefix + "-%02d.xwd")})
            .exitCode;
    }
    static CameraWall* wall_;
    TempDir dir_;
};
CameraWall* RtspCameras::wall_ = nullptr;

// Camera numbers at both ends and inside; frames counted on mod the file's length.
TEST_F(RtspCameras, EachMountShowsItsNumberAndCountsItsFrames) {
    for (int camera : {0, 5, kCameras - 1}) {
        SCOPED_TRACE("camera " + std::to_string(camera));
        const std::string prefix = "cam" + std::to_string(camera);
        ASSERT_EQ(grab(wall_->url(camera), prefix, kGrabbed), 0);
        uint32_t first = 0;
        for (int n = 1; n <= kGrabbed; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "-%02d.xwd", n);
            fbprobe* fb = nullptr;
            ASSERT_EQ(fbprobe_open(dir_.file(prefix + name).c_str(), &fb), 0);
            const fbprobe_rect whole{0, 0, fbprobe_width(fb), fbprobe_height(fb)};
            int number = -1;
            uint32_t frame = 0;
            EXPECT_EQ(fbprobe_camera(fb, whole, &number), 0);
            EXPECT_EQ(number, camera);
            EXPECT_EQ(fbprobe_frame(fb, whole, &frame), 0);
            if (n == 1) first = frame;
            EXPECT_EQ(frame, (first + n - 1) % CameraWall::kFramesPerFile) << "frame " << n;
            fbprobe_close(fb);
        }
    }
}

TEST_F(RtspCameras, RefusesWrongOrMissingCredentials) {
    const struct {
        const char* name;
        std::string url;
    } cases[] = {
        {"no account", wall_->url(2, "")},
        {"wrong password", wall_->url(2, std::string(CameraWall::kUser) + ":wrong")},
        {"wrong user", wall_->url(2, std::string("x:") + CameraWall::kPassword)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(grab(c.url, "refused", 1), 0);
    }
    for (const auto& line : wall_->requests()) EXPECT_EQ(line.find("/cam/02"), std::string::npos) << line;
}

// The request log names each request's mount and scheme, in the order
// sent; the frame log has every frame the mount's payloader took, once,
// in order, on one clock.
TEST_F(RtspCameras, LogsRequestsAndSentFrames) {
    ASSERT_EQ(grab(wall_->url(3), "logged", 5), 0);
    std::vector<std::string> methods;
    auto readMethods = [&] {
        methods.clear();
        for (const auto& line : wall_->requests()) {
            if (line.find("\"path\": \"/cam/03\"") == std::string::npos) continue;
            EXPECT_NE(line.find("\"auth\": \"Digest\""), std::string::npos) << line;
            methods.push_back(line.substr(11, line.find('"', 11) - 11));
        }
        return methods.size() >= 3;
    };
    // ffmpeg's TEARDOWN goes out as it exits; the wall may log it a moment
    // after ffmpeg has gone.
    halvo::test::program::waitFor(readMethods, 10000);
    EXPECT_EQ(methods, (std::vector<std::string>{"DESCRIBE", "PLAY", "TEARDOWN"}));
    const std::vector<CameraWall::SentFrame> sent = wall_->sentFrames("/cam/03");
    ASSERT_GE(sent.size(), 5u);
    for (size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].index, (sent[i - 1].index + 1) % CameraWall::kFramesPerFile) << i;
        EXPECT_GE(sent[i].monoNs, sent[i - 1].monoNs) << i;
    }
}

}  // namespace
