#pragma once

// The camera wall (tests/peers/rtsp_cameras.py) run in a folder of its own:
// one Digest-protected mount per camera, /cam/00 ..., on 127.0.0.1. Its
// media files are kept in the build tree between runs, so only the first
// run pays for making them.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ready_file_process.h"
#include "tests/support/test_paths.h"

namespace halvo::test::e2e {

class CameraWall {
public:
    static constexpr const char* kUser = "u";
    // Long and unlike anything else the client writes, so a search of its
    // files and output for it finds only a leak.
    static constexpr const char* kPassword = "wall-Pass-5yq8Rk";
    static constexpr uint32_t kFramesPerFile = 100;

    struct SentFrame {
        uint32_t index = 0;  // the frame band's value
        int64_t monoNs = 0;  // CLOCK_MONOTONIC when the payloader took it
    };

    // Making 64 files takes a while on a loaded machine. The first DESCRIBE
    // of each camera of `refusedOnce` is answered 503.
    bool start(int cameras, const std::string& size = "640x360", const std::vector<int>& refusedOnce = {}) {
        const std::string media = binaryDir() + "/e2e-media";
        mkdir(media.c_str(), 0755);
        std::vector<std::string> args = {"--frame-log", process_.folder("frames.txt"), "--cameras",
                                         std::to_string(cameras), "--size", size, "--frames",
                                         std::to_string(kFramesPerFile), "--media-dir", media, "--user", kUser,
                                         "--password", kPassword};
        for (int n : refusedOnce) {
            args.push_back("--refuse-once");
            args.push_back(mount(n));
        }
        return process_.start(sourceDir() + "/tests/peers/rtsp_cameras.py", args, "rtsp", std::chrono::minutes(5));
    }
    // "/cam/NN"
    static std::string mount(int camera) {
        char text[16];
        std::snprintf(text, sizeof text, "/cam/%02d", camera);
        return text;
    }
    void stop() { process_.stop(); }
    const std::string& why() const { return process_.why(); }
    int port() const { return process_.port(); }

    // rtsp://USERINFO@127.0.0.1:PORT/cam/NN; the wall's account unless told.
    std::string url(int camera, const std::string& userInfo = std::string(kUser) + ":" + kPassword) const {
        return "rtsp://" + (userInfo.empty() ? "" : userInfo + "@") + "127.0.0.1:" + std::to_string(port()) +
               mount(camera);
    }
    // {"event": METHOD, "path": MOUNT, "auth": SCHEME} per request; a
    // refused one also has "status".
    std::vector<std::string> requests() const { return process_.log(); }
    // The frames sent of `mount` ("/cam/03"), in the order sent.
    std::vector<SentFrame> sentFrames(const std::string& mount) const {
        std::ifstream in(process_.folder("frames.txt"));
        std::vector<SentFrame> out;
        std::string name;
        SentFrame f;
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            if (words >> name >> f.index >> f.monoNs && name == mount) out.push_back(f);
        }
        return out;
    }
    std::string output() const { return process_.output(); }

private:
    ReadyFileProcess process_;
};

}  // namespace halvo::test::e2e
