#pragma once

// A business player variant and a business delegate for tests: the
// variant records what the core asks of it and, given a file, attaches it
// as the data source; the delegate records every question and answers from
// fields the test sets; a recorder keeps the status callbacks in order.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "business/media/biz_media_player.h"

namespace halvo::test::biz {

using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DeviceMediaID;

class TestBizPlayer : public BizMediaPlayer {
public:
    using BizMediaPlayer::BizMediaPlayer;
    using BizMediaPlayer::PlayerStatusCallback;

    bool Seek(int64_t) override { return false; }
    bool CheckPlaybackParams(const std::string&) override { return playbackAllowed; }
    bool NeedRenderStatistics(int32_t) override { return renderStatistics; }
    bool stopDataId(int32_t dataID) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped.push_back(dataID);
        }
        return BizMediaPlayer::stopDataId(dataID);
    }

    void CreateDataSource(const std::vector<DeviceMediaID>& items, int32_t dataID, int32_t playType) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            created.push_back({items, dataID, playType});
            sessions.push_back(BuildSessionParam(items, dataID, playType));
        }
        if (source) {
            setDataSource(source, 1, dataID);
        } else if (!file.empty()) {
            setDataSourceUri("file://" + file, -1, 1, dataID);
        } else if (!uri.empty()) {
            setDataSourceUri(uri, -1, 1, dataID);
        }
    }

    struct Created {
        std::vector<DeviceMediaID> items;
        int32_t dataID;
        int32_t playType;
    };

    std::string file;  // attached as the source when set
    std::string uri;   // attached as the source when set and there is no file
    std::shared_ptr<kmedia::player::DataSource> source;  // attached instead of a file when set
    bool playbackAllowed = true;
    bool renderStatistics = false;
    std::mutex mutex;
    std::vector<Created> created;
    std::vector<std::shared_ptr<kmedia::transport::SessionParam>> sessions;
    std::vector<int32_t> stopped;  // data ids stopped through the player's stop slot
};

// Answers from its fields and counts every question.
class RecordingDelegate : public kbusiness::media::DeviceBizDelegate {
public:
    bool fillDeviceMediaInfo(const DeviceMediaID& item, kbusiness::media::DeviceMediaInfo& out) override {
        ++infoQueries;
        presetIsLocal = out.flags[kbusiness::media::DeviceMediaInfo::kFlagIsLocal];
        info.flags[kbusiness::media::DeviceMediaInfo::kFlagIsLocal] =
            out.flags[kbusiness::media::DeviceMediaInfo::kFlagIsLocal];
        info.texts[0] = item.deviceID;
        out = info;
        return true;
    }
    void fillAudioPermission(const std::string& deviceID, const std::vector<int32_t>& channels,
                             kbusiness::media::AudioPermissionInfo& out) override {
        ++permissionQueries;
        permissionDevice = deviceID;
        permissionChannels = channels;
        out = permission;
    }
    int32_t syncMasterChannel(const DeviceMediaID&, int32_t, bool) override { return masterChannel; }
    void fillTalkCapability(const DeviceMediaID&, int32_t, kbusiness::media::TalkCapabilityInfo&) override {}
    bool isDeviceOffline(const DeviceMediaID&, int32_t, bool) override {
        ++offlineQueries;
        return offline;
    }
    void fillDisplayInfo(const DeviceMediaID&, int32_t channel, kbusiness::media::DeviceDisplayInfo& out) override {
        displayChannels.push_back(channel);
        out = display;
    }

    kbusiness::media::DeviceMediaInfo info;
    kbusiness::media::AudioPermissionInfo permission;
    kbusiness::media::DeviceDisplayInfo display;
    std::vector<int32_t> displayChannels;
    int32_t masterChannel = -1;
    bool offline = false;
    int infoQueries = 0;
    int permissionQueries = 0;
    int offlineQueries = 0;
    uint8_t presetIsLocal = 0;
    std::string permissionDevice;
    std::vector<int32_t> permissionChannels;
};

// The status callbacks of a player, in order.
class BitRecorder {
public:
    struct Call {
        int32_t statusType;
        bool isTalk;
        DeviceMediaID item;
    };

    void attach(BizMediaPlayer& player) {
        player.SetStatusCallback(
            [this](int32_t type, bool isTalk, const DeviceMediaID& item, BizMediaPlayer*, void*) {
                std::lock_guard<std::mutex> lock(mutex_);
                calls_.push_back({type, isTalk, item});
                changed_.notify_all();
            },
            nullptr);
    }

    std::vector<Call> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Call> out;
        out.swap(calls_);
        return out;
    }

    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    // Waits until a callback with `type` came.
    bool waitFor(int32_t type, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const Call& c : calls_) {
                if (c.statusType == type) return true;
            }
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

// The results a player hands to its finish callback, in order.
class FinishRecorder {
public:
    void attach(BizMediaPlayer& player) {
        player.SetFinishCallback([this](const kbusiness::media::DevMediaFileInfo& info) {
            std::lock_guard<std::mutex> lock(mutex_);
            results_.push_back(info);
            changed_.notify_all();
        });
    }

    // Waits until `count` results came; false at the deadline.
    bool waitCount(size_t count, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return results_.size() >= count; });
    }

    std::vector<kbusiness::media::DevMediaFileInfo> results() {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<kbusiness::media::DevMediaFileInfo> results_;
};

inline DeviceMediaID item(const std::string& device, int32_t channel, int64_t handle, bool isLocal = false) {
    DeviceMediaID id;
    id.deviceID = device;
    id.channelID = channel;
    id.renderHandle = handle;
    id.windowHandle = handle + 1000;
    id.isLocal = isLocal;
    return id;
}

// Polls `done` every 5 ms until it holds; false once `limit` has passed.
template <typename Done>
bool waitUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Stops the player's thread and waits for it.
inline void finish(const std::shared_ptr<BizMediaPlayer>& player) {
    kmedia::player::Player::stopThreadOf(player);
    kmedia::player::Player::joinThread(player);
}

}  // namespace halvo::test::biz
