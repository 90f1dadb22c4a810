#pragma once

// A platform recording delegate on the process-wide facade's engine, with
// its request, two listeners, a test clock and source factories that record
// what they open. Its target's folder is a file, so no download file can be
// made: a road ends right after it opened its source, with the cancel codes.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "business/halvo/halvo_get_download_params_delegate.h"
#include "business/halvo/halvo_get_download_url_delegate.h"
#include "business/halvo/halvo_get_user_id_delegate.h"
#include "business/transfer/halvo_download_dev_video_delegate.h"
#include "media/player/data_source_rtsp.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/business/transfer/dev_media_support.h"
#include "tests/support/temp_dir.h"

namespace halvo::test::download {

using halvo::test::TempDir;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::playback::HalvoPlaybackID;
using kbusiness::HalvoBusiness::playback::RecordSegment;
using namespace kbusiness::HalvoBusiness::transfer;
using namespace kbusiness::transfer;

inline const HalvoPlaybackID kSource{"CAMA", "NVR1", 1};
inline const RecordSegment kSegment{90, 120, {0}, 0};
constexpr int64_t kStartMs = 90500;
constexpr int64_t kEndMs = 120999;

// What the listeners heard, and on which thread.
class Heard {
public:
    TransferProcessListener listener(int index) {
        TransferProcessListener l;
        l.finish = [this, index](knet::gateway::Error code, knet::gateway::Error real, const std::string&) {
            std::lock_guard<std::mutex> lock(mutex_);
            finishes_.push_back({index, code.code, real.code, std::this_thread::get_id()});
            cond_.notify_all();
        };
        return l;
    }
    struct Finish {
        int listener;
        int code;
        int real;
        std::thread::id thread;
    };
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, halvo::test::kTransferDeadline, [&] { return finishes_.size() >= count; });
    }
    std::vector<Finish> finishes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return finishes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<Finish> finishes_;
};

// The test clock: records every wait; runs the task at once, or keeps it.
class TestClock {
public:
    explicit TestClock(bool keep = false) : keep_(keep) {}
    HalvoDownloadDevVideoDelegate::RetryScheduler scheduler() {
        return [this](int64_t delayMs, std::function<void()> task) {
            std::unique_lock<std::mutex> lock(mutex_);
            delays_.push_back(delayMs);
            cond_.notify_all();
            if (keep_) {
                kept_.push_back(std::move(task));
                return;
            }
            lock.unlock();
            task();
        };
    }
    std::vector<int64_t> delays() {
        std::lock_guard<std::mutex> lock(mutex_);
        return delays_;
    }
    bool waitForDelays(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, halvo::test::kTransferDeadline, [&] { return delays_.size() >= count; });
    }
    void runKept() {
        std::vector<std::function<void()>> kept;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            kept.swap(kept_);
        }
        for (auto& task : kept) task();
    }

private:
    const bool keep_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<int64_t> delays_;
    std::vector<std::function<void()>> kept_;
};

// The sources a delegate opened: their URL and credentials.
struct Opened {
    std::mutex mutex;
    std::vector<std::string> rtsp;
    std::vector<std::string> clientIds;
    size_t rtspCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return rtsp.size();
    }
};

inline std::shared_ptr<kmedia::player::DataSource> unusedSource() {
    return std::make_shared<kmedia::player::DataSourceRTSP>("rtsp://127.0.0.1:9/none", false);
}

// A delegate on the facade's engine with its request, two listeners and
// factories that record what they open. Its target's folder is a file, so
// that no download file can be made.
struct Download {
    Download(PlatformSim& sim, bool platformFlag, bool withUrl, bool withUserId, TestClock* clock)
        : opened(std::make_shared<Opened>()) {
        std::ofstream(dir.file("blocker")) << "x";
        DeviceMediaParams p;
        p.useStreamUrl = platformFlag;
        p.channel = 1;
        p.startTime = kStartMs;
        p.targetPath = dir.file("blocker") + "/clip.mp4";
        request = std::make_shared<DownloadDevVideoRequest>();
        request->paramsDelegate = std::make_shared<HalvoGetDownloadParamsDelegate>(p, kSource);
        request->endTime = kEndMs;
        if (withUrl) request->urlDelegate = std::make_shared<HalvoGetDownloadUrlDelegate>(kSource, 2, kSegment, sim.gateway());
        if (withUserId) {
            request->userIdDelegate = std::make_shared<HalvoGetUserIdDelegate>(kSource, 2, kSegment, sim.gateway());
        }
        delegate = std::make_shared<HalvoDownloadDevVideoDelegate>();
        if (clock) delegate->setRetryScheduler(clock->scheduler());
        auto log = opened;
        delegate->setRtspSourceFactory([log](const std::string& url, const std::string& user, const std::string& pw) {
            std::lock_guard<std::mutex> lock(log->mutex);
            log->rtsp.push_back(url + " " + user + " " + pw);
            return unusedSource();
        });
        delegate->setDataSourceFactory([log](bool, const std::string&, int32_t,
                                             const std::shared_ptr<knet::npm::NetworkStartDetectArgs>& args,
                                             kbusiness::media::DeviceBizDelegate*) {
            std::lock_guard<std::mutex> lock(log->mutex);
            log->clientIds.push_back(args->clientId);
            return unusedSource();
        });
        delegate->request = request;
        delegate->listeners.push_back(heard.listener(0));
        delegate->listeners.push_back(heard.listener(1));
        auto& engine = TransferManager::instance().engine();
        delegate->poster = [&engine](std::function<void()> task) {
            engine.post([task](std::shared_ptr<kutil::container::Message>) { task(); });
        };
    }
    // start() on the engine thread.
    int start() {
        int result = 1;
        EXPECT_TRUE(halvo::test::onEngine(TransferManager::instance().engine(), [&] { result = delegate->start(); }));
        return result;
    }
    void stop() {
        EXPECT_TRUE(halvo::test::onEngine(TransferManager::instance().engine(), [&] { delegate->stop(); }));
    }

    TempDir dir;
    std::shared_ptr<Opened> opened;
    std::shared_ptr<DownloadDevVideoRequest> request;
    std::shared_ptr<HalvoDownloadDevVideoDelegate> delegate;
    Heard heard;
};

}  // namespace halvo::test::download
