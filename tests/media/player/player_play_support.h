#pragma once

// A stage for players that play into real windows: an X server, a sound
// server with a null sink, test media made by ffmpeg, and a recorder of the
// player's status events.

// GoogleTest before Xlib: Xlib's macros (None, Bool, Status) would rename
// identifiers in its headers.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <regex>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media/player/player.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"
#include "tests/support/xvfb.h"

namespace halvo::test::player {

// A clip of test pattern and tone: `seconds` long, 25 pictures a second with
// a key frame every `gop` pictures (every second by default), AAC at 48 kHz.
inline CommandResult makeClip(const std::string& path, const std::string& size, int seconds,
                              const std::string& container = "mpegts", int gop = 25) {
    return runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25", "-f",
                       "lavfi", "-i", "sine=f=1000:r=48000", "-t", std::to_string(seconds), "-c:v", "libx264", "-g",
                       std::to_string(gop), "-bf", "0", "-pix_fmt", "yuv420p", "-x264-params", "log-level=error", "-c:a", "aac",
                       "-b:a", "64k", "-f", container, path});
}

// Every picture of a clip as ffmpeg decodes it, at smallW x smallH in RGB.
inline std::vector<std::vector<uint8_t>> referencePictures(const std::string& clip, const std::string& out,
                                                           int smallW, int smallH) {
    auto result = runCommand({"ffmpeg", "-v", "error", "-y", "-i", clip, "-vf",
                              "scale=" + std::to_string(smallW) + ":" + std::to_string(smallH), "-f", "rawvideo",
                              "-pix_fmt", "rgb24", out});
    std::vector<std::vector<uint8_t>> pictures;
    if (result.exitCode != 0) return pictures;
    std::ifstream in(out, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const size_t size = static_cast<size_t>(smallW) * smallH * 3;
    for (size_t at = 0; at + size <= bytes.size(); at += size) {
        pictures.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    return pictures;
}

// The width x height area at the screen's top left averaged down to smallW x smallH.
inline std::vector<uint8_t> shrink(const Xvfb::Image& image, int width, int height, int smallW, int smallH) {
    std::vector<uint8_t> out(static_cast<size_t>(smallW) * smallH * 3);
    const int fx = width / smallW, fy = height / smallH;
    for (int y = 0; y < smallH; ++y) {
        for (int x = 0; x < smallW; ++x) {
            const auto mean = image.mean(x * fx, y * fy, (x + 1) * fx, (y + 1) * fy);
            for (int c = 0; c < 3; ++c) out[(static_cast<size_t>(y) * smallW + x) * 3 + c] = uint8_t(mean[c] + 0.5);
        }
    }
    return out;
}

// The smallest mean difference per colour value between the picture and any reference.
inline double bestMatch(const std::vector<uint8_t>& picture, const std::vector<std::vector<uint8_t>>& references) {
    double best = 1e9;
    for (const auto& ref : references) {
        double sum = 0;
        for (size_t i = 0; i < picture.size(); ++i) sum += std::abs(int(picture[i]) - int(ref[i]));
        best = std::min(best, sum / static_cast<double>(picture.size()));
    }
    return best;
}

// Which reference is nearest to the picture, and its mean difference per
// colour value: the index tells where in the clip a shown picture lies.
inline std::pair<size_t, double> nearestReference(const std::vector<uint8_t>& picture,
                                                  const std::vector<std::vector<uint8_t>>& references) {
    std::pair<size_t, double> best{0, 1e9};
    for (size_t r = 0; r < references.size(); ++r) {
        double sum = 0;
        for (size_t i = 0; i < picture.size(); ++i) sum += std::abs(int(picture[i]) - int(references[r][i]));
        const double mean = sum / static_cast<double>(picture.size());
        if (mean < best.second) best = {r, mean};
    }
    return best;
}

// The smallest mean difference between the width x height window at the
// screen's top left, averaged down to smallW x smallH, and any of
// `references`, over up to 200 reads of the screen; it stops at one within
// 12, and saves the last read at `savedScreen` when none was.
inline double nearestShownPicture(Xvfb& xvfb, int width, int height, int smallW, int smallH,
                                  const std::vector<std::vector<uint8_t>>& references, const std::string& savedScreen) {
    double best = 1e9;
    for (int tries = 0; tries < 200 && best > 12.0; ++tries) {
        const Xvfb::Image screen = xvfb.grab();
        if (screen.width == 0) continue;
        best = std::min(best, bestMatch(shrink(screen, width, height, smallW, smallH), references));
        if (best > 12.0 && tries == 199) screen.savePpm(savedScreen);
    }
    return best;
}

// Root mean square of 16-bit little-endian samples.
inline double rms(const std::vector<uint8_t>& pcm) {
    double sum = 0;
    const size_t n = pcm.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        int16_t s;
        std::memcpy(&s, &pcm[2 * i], 2);
        sum += double(s) * s;
    }
    return n ? std::sqrt(sum / n) : 0.0;
}

// The frame counts the engine logged when the programs ended.
inline std::vector<long long> framesShown(const std::string& log) {
    std::vector<long long> counts;
    static const std::regex line("frames shown:([0-9]+)");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        counts.push_back(std::stoll((*it)[1].str()));
    }
    return counts;
}

// How many pictures the video renders dropped because they came too late
// for their sound (a loaded machine makes some late; the render skips them
// to keep up rather than fall behind).
inline long long framesDroppedLate(const std::string& log) {
    long long count = 0;
    static const std::string line = "video refresh delay too much";
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) ++count;
    return count;
}

// The log's lines that tell how a stream ended ("end of stream"), which
// say why pictures are missing when a play ends early.
inline std::string endOfStreamLines(const std::string& log) {
    return linesWhere(log, [](const std::string& line) { return line.find("end of stream") != std::string::npos; });
}

// The offset figures the video renders logged when they finished: how
// many pictures were shown against the sound, the median and the worst
// distance from it in milliseconds.
struct ShownOffsets {
    long long pictures;
    long long medianMs;
    long long worstMs;
};
inline std::vector<ShownOffsets> shownOffsets(const std::string& log) {
    std::vector<ShownOffsets> out;
    static const std::regex line(
        "pictures shown against the sound:([0-9]+) median offset:(-?[0-9]+) ms worst:(-?[0-9]+) ms");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        out.push_back({std::stoll((*it)[1].str()), std::stoll((*it)[2].str()), std::stoll((*it)[3].str())});
    }
    return out;
}

// The status events a player gave its owner, in order.
class StatusRecorder {
public:
    struct Event {
        int type;
        kmedia::player::MediaID key;
        int32_t status;  // the cached status of what the event concerns
    };

    void attach(kmedia::player::Player& player) {
        player.setStatusCallback(
            [this, p = &player](kmedia::player::Player::StatusType type, const kmedia::player::MediaID& key, void*) {
                int32_t status = 0;
                if (type == kmedia::player::kMediaStatus) status = p->getStatus(key.dataID).status;
                if (type == kmedia::player::kProgramStatus) status = p->findProgram(key).status;
                if (type == kmedia::player::kSourceState) status = p->getSourceState(key.dataID);
                kmedia::player::SnapshotStatus snapshot;
                if (type == kmedia::player::kSnapshotStatus) snapshot = p->getSnapshotStatus(key.dataID, key.pRenderHandle);
                kmedia::player::SequenceStatus sequence;
                if (type == kmedia::player::kSnapshotSequence) sequence = p->getSequenceStatus(key.dataID);
                std::lock_guard<std::mutex> lock(mutex_);
                events_.push_back({static_cast<int>(type), key, status});
                if (type == kmedia::player::kSnapshotStatus) snapshots_.push_back(snapshot);
                if (type == kmedia::player::kSnapshotSequence) sequences_.push_back(sequence);
                changed_.notify_all();
            },
            nullptr);
    }

    // Waits (up to `limit`) until a media status event with `status` came.
    bool waitMedia(int32_t status, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const Event& e : events_) {
                if (e.type == kmedia::player::kMediaStatus && e.status == status) return true;
            }
            return false;
        });
    }

    // "M<status>" for media and "P<status>" for program events, in order.
    std::vector<std::string> statusSequence() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const Event& e : events_) {
            if (e.type == kmedia::player::kMediaStatus) out.push_back("M" + std::to_string(e.status));
            if (e.type == kmedia::player::kProgramStatus) out.push_back("P" + std::to_string(e.status));
        }
        return out;
    }

    // Waits (up to `limit`) until the source state `state` was told.
    bool waitSourceState(int32_t state, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const Event& e : events_) {
                if (e.type == kmedia::player::kSourceState && e.status == state) return true;
            }
            return false;
        });
    }

    // The source states told, in order.
    std::vector<int32_t> sourceStates() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int32_t> out;
        for (const Event& e : events_) {
            if (e.type == kmedia::player::kSourceState) out.push_back(e.status);
        }
        return out;
    }

    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    // The snapshot reports, in order, as the status cache held each.
    std::vector<kmedia::player::SnapshotStatus> snapshots() {
        std::lock_guard<std::mutex> lock(mutex_);
        return snapshots_;
    }

    // Waits (up to `limit`) until `count` snapshot reports came.
    bool waitSnapshots(size_t count, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return snapshots_.size() >= count; });
    }

    // The snapshot-sequence reports, in order, as the status cache held each.
    std::vector<kmedia::player::SequenceStatus> sequences() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sequences_;
    }

    // Waits (up to `limit`) until a sequence that was reported running is
    // reported ended.
    bool waitSequenceEnd(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            bool ran = false;
            for (const auto& s : sequences_) {
                if (s.active) ran = true;
                else if (ran) return true;
            }
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<kmedia::player::SnapshotStatus> snapshots_;
    std::vector<kmedia::player::SequenceStatus> sequences_;
};

// An X server with windows to play into, and a sound server.
class PlayStage {
public:
    ~PlayStage() {
        if (connection_) XCloseDisplay(connection_);
        ::unsetenv("PULSE_SERVER");
    }

    // Without sound the players write to the clock-paced null device.
    bool start(int width, int height, std::string* why, bool withSound = true) {
        if (!xvfb_.start(width, height)) {
            *why = xvfb_.failure();
            return false;
        }
        ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
        connection_ = XOpenDisplay(xvfb_.display().c_str());
        if (!connection_) {
            *why = "no X connection";
            return false;
        }
        if (!withSound) {
            ::setenv("PULSE_SERVER", "unix:/nonexistent/halvo-no-server", 1);
            return true;
        }
        if (!pulse_.start()) {
            *why = pulse_.failure();
            return false;
        }
        ::setenv("PULSE_SERVER", pulse_.serverAddress().c_str(), 1);
        return true;
    }

    // A mapped window at (x, y); its id is the render handle.
    int64_t window(int x, int y, int width, int height) {
        const int screen = DefaultScreen(connection_);
        Window w = XCreateSimpleWindow(connection_, RootWindow(connection_, screen), x, y, width, height, 0,
                                       BlackPixel(connection_, screen), BlackPixel(connection_, screen));
        XMapWindow(connection_, w);
        XSync(connection_, False);
        return static_cast<int64_t>(w);
    }

    Xvfb& xvfb() { return xvfb_; }
    PulseServer& pulse() { return pulse_; }

private:
    Xvfb xvfb_;
    PulseServer pulse_;
    Display* connection_ = nullptr;
};

// Plays into windows of its stage: a ten-second 640x360 clip (`clip`) made
// for each test, and the player's status events recorded in `events`.
class ClipPlayTest : public ::testing::Test {
protected:
    static constexpr int kDataId = 1;
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 360;
    static constexpr int kSmallW = 160;  // pictures are compared at a quarter of their size
    static constexpr int kSmallH = 90;
    static constexpr std::chrono::seconds kPlayLimit{90};

    void SetUp() override {
        std::string why;
        ASSERT_TRUE(stage.start(1280, 720, &why)) << why;
        clip = dir.file("t.ts");
        auto made = makeClip(clip, "640x360", 10);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    // How near the clip's window comes to a picture of `references` (see
    // the free function of this name); a screen far from all is saved as
    // screen.ppm.
    double nearestShownPicture(const std::vector<std::vector<uint8_t>>& references) {
        return player::nearestShownPicture(stage.xvfb(), kWidth, kHeight, kSmallW, kSmallH, references,
                                           dir.file("screen.ppm"));
    }

    // Ends the sink's recording, which must have heard the clip's tone; its
    // root mean square.
    double expectToneHeard() {
        const std::vector<uint8_t> sound = stage.pulse().stopRecording();
        EXPECT_GT(rms(sound), 500.0) << "recorded " << sound.size() << " bytes";
        return rms(sound);
    }

    // Every one of the clip's 250 pictures reached the render, as the
    // player's log `text` tells: shown, or dropped as too late for its
    // sound, as a loaded machine makes some. The counts go to `shown` and
    // `late` when given.
    static void expectEveryPictureRendered(const std::string& text, long long* shown = nullptr,
                                           long long* late = nullptr) {
        const auto counts = framesShown(text);
        ASSERT_EQ(counts.size(), 1u);
        const long long dropped = framesDroppedLate(text);
        EXPECT_NEAR(counts[0] + dropped, 250, 2)
            << counts[0] << " shown, " << dropped << " dropped late; the ends the log tells:\n" << endOfStreamLines(text);
        if (shown) *shown = counts[0];
        if (late) *late = dropped;
    }

    TempDir dir;
    PlayStage stage;
    std::string clip;
    StatusRecorder events;
};

}  // namespace halvo::test::player
