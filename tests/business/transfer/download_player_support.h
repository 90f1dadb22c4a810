#pragma once

// What the player-driven download tests share: a recorder of what the
// transfer listeners heard, waited for with a deadline, and a suite whose
// H.264 source clips ffmpeg makes once for all its tests.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "business/transfer/media_download_functions.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/temp_dir.h"

namespace halvo::test::transfer {

constexpr auto kDeadline = std::chrono::seconds(60);

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// An MPEG-TS file of ffmpeg's test picture, `size` as "WxH" at 25 frames a
// second with a key frame each second, `seconds` long.
inline bool makeClip(const std::string& path, const std::string& size, const std::string& seconds) {
    const auto made = ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25", "-t", seconds, "-c:v", "libx264",
                              "-preset", "ultrafast", "-g", "25", "-bf", "0", "-x264-params", "log-level=error", "-f",
                              "mpegts", path});
    return made.exitCode == 0;
}

// What the listeners heard, waited for with a deadline. The listeners run
// on the player's threads; the test thread reads and waits.
class Heard {
public:
    struct End {
        int code;
        int realCode;
        std::string path;
    };
    kbusiness::transfer::TransferProcessListeners listeners() {
        kbusiness::transfer::TransferProcessListener l;
        l.finish = [this](knet::gateway::Error e1, knet::gateway::Error e2, const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex_);
            ends_.push_back({e1.code, e2.code, path});
            cond_.notify_all();
        };
        l.progress = [this](const kbusiness::transfer::TransferDataParams&) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++progress_;
            cond_.notify_all();
        };
        l.destPathChange = [this](const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex_);
            paths_.push_back(path);
            cond_.notify_all();
        };
        return {l};
    }
    bool waitEnd(End* end) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cond_.wait_for(lock, kDeadline, [this] { return !ends_.empty(); })) return false;
        *end = ends_.front();
        return true;
    }
    bool waitPath() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kDeadline, [this] { return !paths_.empty(); });
    }
    std::vector<std::string> paths() {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_;
    }
    size_t endCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ends_.size();
    }

private:
    // Guards ends_, paths_ and progress_.
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<End> ends_;
    std::vector<std::string> paths_;
    int progress_ = 0;
};

// A suite whose source clips `Self::makeClips(TempDir&)` makes once, into
// media_; each test is skipped when that failed (no ffmpeg, or a tool the
// suite checks with is missing). `out` is a fresh folder per test.
template <typename Self>
class ClipSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_ = new TempDir();
        if (!Self::makeClips(*media_)) {
            delete media_;
            media_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }
    void SetUp() override {
        if (!media_) GTEST_SKIP() << "ffmpeg could not make the source clip";
    }
    static std::string clipUri(const std::string& name) { return "file://" + media_->file(name); }

    static inline TempDir* media_ = nullptr;
    TempDir out;
};

}  // namespace halvo::test::transfer
