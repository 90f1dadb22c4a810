#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media/player/frame_player.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace halvo::test::frameplayer {

// The three solid colours of the short clips, in order.
constexpr std::array<const char*, 3> kColours = {"red", "lime", "blue"};
constexpr std::array<std::array<int, 3>, 3> kColourRgb = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}};

// Clips made once per test process with ffmpeg and csgen.
class Clips {
public:
    static Clips& get() {
        static Clips clips;
        return clips;
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    std::string path(const std::string& name) const { return dir_.file(name); }

    // Y, U, V of colour `i` as ffmpeg converts it into `pixelFormat`.
    std::array<int, 3> yuv(size_t i, const std::string& pixelFormat) const {
        const std::string out = dir_.file(std::string(kColours[i]) + "." + pixelFormat + ".yuv");
        const auto r = ffmpeg({"-f", "lavfi", "-i", std::string("color=c=") + kColours[i] + ":s=16x16:d=0.04",
                               "-frames:v", "1", "-pix_fmt", pixelFormat, "-f", "rawvideo", out});
        const std::string bytes = readWholeFile(out);
        if (r.exitCode != 0 || bytes.size() < 16 * 16 + 2 * 8 * 8) return {-1, -1, -1};
        return {uint8_t(bytes[8 * 16 + 8]), uint8_t(bytes[256 + 4 * 8 + 4]), uint8_t(bytes[256 + 64 + 4 * 8 + 4])};
    }

private:
    Clips() {
        // One picture of each colour, 40 ms apart.
        const std::vector<std::string> three = {
            "-f", "lavfi", "-i",
            "color=c=black:s=320x240:r=25:d=0.12,format=rgb24,"
            "geq=r='255*eq(N\\,0)':g='255*eq(N\\,1)':b='255*eq(N\\,2)'"};
        auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        const std::vector<std::string> x264 = {"-c:v", "libx264", "-bf", "0", "-pix_fmt", "yuv420p", "-x264-params",
                                               "log-level=error"};
        const std::string longSource = "testsrc2=s=160x120:r=25";
        make(with(with(three, x264), {"-f", "mpegts", path("three.ts")}));
        // A clip whose last picture fills its last packet, so that only the
        // end of the input ends it, followed by a packet whose adaptation
        // field claims 255 bytes, or by zeros where a packet should start.
        makeFilled(with(three, x264), "filled.ts");
        std::string damaged(188, '\0');
        damaged.replace(0, 5, "\x47\x1F\xFF\x30\xFF");
        append("filled.ts", damaged, "filled_damaged_tail.ts");
        append("filled.ts", std::string(188, '\0'), "filled_zero_tail.ts");
        append("filled.ts", std::string(500, '\0'), "filled_long_zero_tail.ts");
        make(with(with(three, x264), {"-f", "h264", path("three.h264")}));
        make(with(three, {"-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error", "-f",
                          "mpegts", path("three_h265.ts")}));
        make(with(three, {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-f", "mjpeg", path("three.mjpeg")}));
        make(with(with(three, x264), {"-bsf:v", "filter_units=remove_types=7|8", "-f", "mpegts", path("stripped.ts")}));
        make({"-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "0.5", "-c:a", "aac", "-f", "mpegts",
              path("audio.ts")});
        make(with({"-f", "lavfi", "-i", "color=c=red:s=1920x1080:r=25:d=0.04"}, with(x264, {"-f", "mpegts", path("big.ts")})));
        // With B-frames, so that pictures come out of the decoder late.
        const std::vector<std::string> longClip = {"-f",      "lavfi",   "-i", longSource, "-frames:v", "150",
                                                   "-g",      "25",      "-c:v", "libx264", "-bf", "2",
                                                   "-pix_fmt", "yuv420p", "-x264-params", "log-level=error"};
        make(with(longClip, {"-f", "mpegts", path("long.ts")}));
        make(with(longClip, {"-f", "h264", path("long.h264")}));
        csgen({"--video", path("three.h264"), "--vcodec", "h264", "--out", path("three.cs")});
        csgen({"--video", path("three.mjpeg"), "--vcodec", "mjpeg", "--out", path("three_mjpeg.cs")});
        csgen({"--video", path("long.h264"), "--vcodec", "h264", "--out", path("long.cs")});
        // The three pictures again at 640x480, after the 320x240 ones: new
        // parameter sets, or a new codec, partway through a clip.
        std::vector<std::string> threeLarge = three;
        threeLarge.back().replace(threeLarge.back().find("320x240"), 7, "640x480");
        make(with(with(threeLarge, x264), {"-f", "h264", path("three_large.h264")}));
        make(with(threeLarge, {"-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error", "-f",
                               "hevc", path("three_large.h265")}));
        append("three.h264", readWholeFile(path("three_large.h264")), "resized.h264");
        make({"-f", "h264", "-i", path("resized.h264"), "-c", "copy", "-f", "mpegts", path("resized.ts")});
        csgen({"--video", path("resized.h264"), "--vcodec", "h264", "--out", path("resized.cs")});
        csgen({"--video", path("three_large.h265"), "--vcodec", "h265", "--out", path("three_large_h265.cs")});
        append("three.cs", readWholeFile(path("three_large_h265.cs")), "recoded.cs");
        // 50 noisy pictures in one data unit of several hundred KiB.
        make({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-frames:v", "50", "-vf", "noise=alls=20:allf=t+u",
              "-c:v", "libx264", "-qp", "24", "-bf", "0", "-pix_fmt", "yuv420p", "-x264-params", "log-level=error",
              "-f", "h264", path("noisy.h264")});
        csgen({"--video", path("noisy.h264"), "--vcodec", "h264", "--frames-per-unit", "50", "--out",
               path("big_unit.cs")});
    }

    void make(const std::vector<std::string>& args) {
        const auto r = ffmpeg(args);
        if (r.exitCode != 0) error_ += "ffmpeg " + args.back() + ": " + r.err + "\n";
    }

    // Every picture a keyframe with parameter sets carries a user-data SEI;
    // its text grows the pictures byte by byte until no stuffing is left
    // after the last one.
    void makeFilled(const std::vector<std::string>& args, const std::string& name) {
        size_t text = 1;
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::vector<std::string> a = args;
            a.insert(a.end(), {"-g", "1", "-bsf:v",
                               "h264_metadata=sei_user_data=086f3693-b7b3-4f2c-9653-21492feee5b8+" +
                                   std::string(text, 'a'),
                               "-f", "mpegts", path(name)});
            make(a);
            const int stuffing = lastVideoStuffing(readWholeFile(path(name)));
            if (stuffing == 0) return;
            if (stuffing < 0) break;
            text += static_cast<size_t>(stuffing);
        }
        error_ += "no stuffing-free end for " + name + "\n";
    }

    // Bytes of stuffing in the last packet of PID 0x100, -1 when unknown.
    static int lastVideoStuffing(const std::string& bytes) {
        const uint8_t* last = nullptr;
        for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
            const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
            if (p[0] == 0x47 && (((p[1] & 0x1F) << 8) | p[2]) == 0x100) last = p;
        }
        if (!last) return -1;
        if (!(last[3] & 0x20)) return 0;
        const int length = last[4];
        if (length == 0) return -1;  // one byte cannot be filled without changing the field
        const uint8_t flags = last[5];
        return length - (1 + ((flags & 0x10) ? 6 : 0) + ((flags & 0x08) ? 6 : 0) + ((flags & 0x04) ? 1 : 0));
    }

    void append(const std::string& from, const std::string& tail, const std::string& to) {
        const std::string bytes = readWholeFile(path(from));
        if (bytes.empty() || !writeWholeFile(path(to), bytes + tail)) error_ += "append " + to + "\n";
    }

    void csgen(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/python3", sourceDir() + "/tests/sim/csgen.py"});
        const auto r = runCommand(args);
        if (r.exitCode != 0) error_ += "csgen " + args.back() + ": " + r.err + "\n";
    }

    TempDir dir_;
    std::string error_;
};

// The status reports of one player, and waits on them with a deadline.
class Reports {
public:
    using Report = std::pair<int32_t, int32_t>;

    kmedia::player::FramePlayer::StatusCallback callback() {
        return [this](int32_t status, int32_t error) {
            std::lock_guard<std::mutex> lock(mutex_);
            reports_.emplace_back(status, error);
            changed_.notify_all();
        };
    }

    // Waits up to 30 s until a report equal to `wanted` comes after the
    // first `from` reports; the index after it, or -1.
    int waitFor(const Report& wanted, size_t from = 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        int found = -1;
        changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            for (size_t i = from; i < reports_.size(); ++i) {
                if (reports_[i] == wanted) {
                    found = static_cast<int>(i + 1);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::vector<Report> all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};

// Waits until the condition holds, for at most 30 s.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace halvo::test::frameplayer
