#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/transport/rtsp_client.h"
#include "tests/media/codec/es_queue_frames.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "util/threads/semaphore.h"

namespace halvo::test {

// A file of `seconds` of testsrc2 video (H.264 or H.265, an I frame every
// second, no B frames) and a stereo AAC sine at 44100 Hz, made by ffmpeg.
inline bool makeRtspMedia(const std::string& path, const std::string& videoCodec, int seconds, int width = 320,
                          int height = 240, const std::string& bitrate = "") {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                                         ":rate=25",
                                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t",
                                     std::to_string(seconds), "-c:v", videoCodec, "-g", "25", "-bf", "0", "-pix_fmt",
                                     "yuv420p"};
    if (videoCodec == "libx265") argv.insert(argv.end(), {"-x265-params", "log-level=error:bframes=0", "-tag:v", "hvc1"});
    if (!bitrate.empty()) argv.insert(argv.end(), {"-b:v", bitrate, "-maxrate", bitrate, "-bufsize", bitrate});
    argv.insert(argv.end(), {"-c:a", "aac", "-ac", "2", path});
    return runCommand(argv).exitCode == 0;
}

// gst-rtsp-server on 127.0.0.1 serving `media` at `path` (/live unless
// told otherwise).
class GstRtspPeer {
public:
    bool start(const std::string& media, const std::string& codecs, const std::string& auth = "none",
               const std::string& user = "", const std::string& password = "", const std::string& logPath = "",
               const std::string& path = "/live") {
        path_ = path;
        port_ = startOnOwnPort(process_, [&](int port) {
            std::vector<std::string> argv = {"/usr/bin/python3", sourceDir() + "/tests/peers/gst_rtsp_server.py",
                                             "--port", std::to_string(port), "--path", path, "--media", media,
                                             "--codecs", codecs, "--auth", auth, "--user", user, "--password", password};
            return process_.start(argv, logPath);
        });
        return port_ > 0;
    }
    int port() const { return port_; }
    pid_t pid() const { return process_.pid(); }
    std::string url(const std::string& userInfo = "") const {
        return "rtsp://" + (userInfo.empty() ? "" : userInfo + "@") + "127.0.0.1:" + std::to_string(port_) + path_;
    }
    void stop() { process_.stop(); }

private:
    ChildProcess process_;
    int port_ = -1;
    std::string path_ = "/live";
};

// Drives an RTSP client as its owner's thread would, and collects what its
// receiver queues.
class RtspDriver : public kmedia::transport::RTSPClient::Callback {
public:
    explicit RtspDriver(const std::string& url)
        : client(kmedia::transport::RTSPClient::create(url)),
          wake(std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create())),
          video(makeEsQueue(256, 32u << 20)),
          audio(makeEsQueue(256, 8u << 20)) {
        client->setCallback(this);
        client->setWakeEvent(wake);
    }
    ~RtspDriver() override { client->setCallback(nullptr); }

    void onStopped(int32_t code) override {
        stopped = true;
        stopCode = code;
    }
    void onPlaying() override { playing = true; }
    void onStreamInfo(const kmedia::player::MediaInfo& info) override {
        streamInfo = info;
        ++streamInfos;
        client->setEsQueues(video, audio);
    }

    // Runs process() until `done` holds or `deadlineMs` passes; waits on the
    // wake event between steps.
    bool runUntil(const std::function<bool()>& done, int64_t deadlineMs = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        while (std::chrono::steady_clock::now() < end) {
            client->process();
            collect();
            if (done()) return true;
            if (!client->isIdle()) continue;
            int64_t wait = client->nextWakeTime();
            if (wait < 0 || wait > 20) wait = 20;
            std::unique_lock<std::mutex> lock(wake->mutex);
            wake->cond.wait_for(lock, std::chrono::milliseconds(wait));
        }
        return done();
    }
    void collect() {
        for (auto& f : takeFrames(*video)) videoFrames.push_back(std::move(f));
        for (auto& f : takeFrames(*audio)) audioFrames.push_back(std::move(f));
    }
    // Payload bytes of media frames (type 0 and parameter sets), in order.
    static std::string bytesOf(const std::vector<QueuedFrame>& frames, bool withParameterSets) {
        std::string out;
        for (const auto& f : frames) {
            if (f.header.frameType() == 2) continue;
            if (f.header.frameType() == 1 && !withParameterSets) continue;
            out += f.data;
        }
        return out;
    }
    size_t mediaFrames(const std::vector<QueuedFrame>& frames) const {
        size_t n = 0;
        for (const auto& f : frames) n += f.header.frameType() == 0 ? 1 : 0;
        return n;
    }

    std::shared_ptr<kmedia::transport::RTSPClient> client;
    std::shared_ptr<kutil::threads::Semaphore> wake;
    std::shared_ptr<kutil::container::ESBufferQueue> video;
    std::shared_ptr<kutil::container::ESBufferQueue> audio;
    std::vector<QueuedFrame> videoFrames;
    std::vector<QueuedFrame> audioFrames;
    kmedia::player::MediaInfo streamInfo;
    int streamInfos = 0;
    bool playing = false;
    bool stopped = false;
    int32_t stopCode = 0;
};

}  // namespace halvo::test
