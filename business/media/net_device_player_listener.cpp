// The device stream player as the business listener of its sessions.

#include <cstring>

#include "business/media/media_file_paths.h"
#include "business/media/net_device_player.h"
#include "util/log/log.h"

namespace kbusiness::media {

using kmedia::transport::SessionKey;
using kmedia::transport::StreamInfo;
using kmedia::transport::StreamInfoType;
using Matches = std::vector<std::pair<int32_t, int64_t>>;
using InfoList = std::vector<std::shared_ptr<StreamInfo>>;

namespace {
constexpr const char* kFileScheme = "file://";
// A detection region: eight values, of which the first five (type and
// rectangle) say where it is; the rest are its time and index.
constexpr size_t kRegionValues = 8;
constexpr size_t kRegionPlaceValues = 5;
}  // namespace

Matches NetDevicePlayer::Match(const SessionKey& key) {
    Matches matches;
    if (key.channels.empty()) return matches;
    const int32_t channel = key.channels.front();
    for (int32_t dataID : DataIds()) {
        std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
        if (!instance || instance->deviceID != key.deviceId) continue;
        std::shared_lock<std::shared_mutex> lock(instance->bindingsLock);
        for (const auto& [handle, binding] : instance->bindings) {
            if (binding.channelID == channel) matches.emplace_back(dataID, handle);
        }
    }
    return matches;
}

void NetDevicePlayer::onResolution(const SessionKey& key, int32_t resolution) {
    const Matches matches = Match(key);
    if (matches.empty()) return;
    for (const auto& [dataID, handle] : matches) {
        if (std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID)) {
            std::lock_guard<std::mutex> lock(StatusMutex());
            instance->streamType = resolution;
        }
    }
    const auto& [dataID, handle] = matches.back();
    PostProgramEvent(dataID, handle, kBitResolution);
    if (RecordInterrupted()) RestartRecording(key, dataID, handle);
}

void NetDevicePlayer::RestartRecording(const SessionKey& key, int32_t dataID, int64_t renderHandle) {
    const int32_t recordType = LastRecordType();
    const std::string target = kFileScheme + BuildRecordFilePath(key.deviceId, key.channels.front(), recordType);
    kutil::Log::print(kutil::Log::Debug, kLogTag, "[%p] record again after the stream change: data[%d]\n",
                      static_cast<void*>(this), dataID);
    setDataOutUri(target, recordType, renderHandle, dataID);
    SetRecordInterrupted(false);
}

void NetDevicePlayer::onP2PInfo(const SessionKey& key, const kmedia::transport::SessionP2PInfo& info) {
    if (info.kind != 1 && info.kind != 2) return;
    const Matches matches = Match(key);
    if (matches.empty()) return;
    std::shared_ptr<LogDataCollect> log = GetLogDataCollect(matches.front().first);
    if (!log) return;
    // The option word's low bits are the play type; its preview bit holds
    // the event for the low-frame-rate figure.
    const auto playType = static_cast<int32_t>(Flags());
    if (info.kind == 1) {
        log->fillRelayEvent(playType, info);
    } else {
        log->fillP2PEvent(playType, info);
    }
}

void NetDevicePlayer::onRelayToStun(const SessionKey& key, const kmedia::transport::Relay2StunInfo& info) {
    const Matches matches = Match(key);
    if (matches.empty()) return;
    std::shared_ptr<LogDataCollect> log = GetLogDataCollect(matches.front().first);
    if (!log) return;
    log->fillRelayToP2PEvent(info);
}

void NetDevicePlayer::onConnectStatistics(const SessionKey& key,
                                          const kmedia::transport::ConnectStatisticsInfo& info) {
    std::shared_ptr<KernelDataCollector> kernel;
    if (info.talk) {
        kernel = GetKernelDataCollector(kTalkDataId);
    } else {
        // Collectors exist only while statistics are on and for devices
        // that are not local.
        for (const auto& [dataID, handle] : Match(key)) {
            kernel = GetKernelDataCollector(dataID);
            if (kernel) break;
        }
    }
    if (!kernel) return;
    kernel->setConnectStatistics(info.preRelayFlag != 0, info.connectionType, info.retryCount, info.punchTime,
                                 info.getSessionTime, info.firstDataTime);
}

void NetDevicePlayer::onConnectType(const SessionKey& key, int32_t kind) {
    const Matches matches = Match(key);
    if (matches.empty()) return;
    for (const auto& [dataID, handle] : matches) {
        if (std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID)) {
            std::lock_guard<std::mutex> lock(StatusMutex());
            instance->connectKind = kind;
        }
    }
    PostProgramEvent(matches.back().first, matches.back().second, kBitConnectKind);
}

void NetDevicePlayer::onPlayType(const SessionKey&, int32_t sessionType) { OnSessionPlayType(sessionType); }

void NetDevicePlayer::onPlaybackRefused(const SessionKey& key) {
    if (key.channels.empty()) return;
    // The device refused the reserved connection kind: the window's next
    // start asks without it.
    ClearFlags(kFlagConnectKind4);
    const Matches matches = Match(key);
    if (matches.empty()) return;
    PostProgramEvent(matches.back().first, matches.back().second, kBitPlaybackRefused);
}

void NetDevicePlayer::onStreamInfo(const SessionKey& key, StreamInfoType kind, const InfoList& list) {
    if (kind != StreamInfoType::ChannelLensMaskInfo && kind != StreamInfoType::ChannelMotorStatus &&
        kind != StreamInfoType::DetectionRegion) {
        return;  // preview parameters, smart codec and passenger flow change nothing here
    }
    const Matches matches = Match(key);
    if (matches.empty()) return;
    switch (kind) {
        case StreamInfoType::ChannelLensMaskInfo: OnLensMask(matches, list); break;
        case StreamInfoType::ChannelMotorStatus: OnMotorStatus(matches, list); break;
        default: OnDetectRegion(matches, list); break;
    }
}

void NetDevicePlayer::OnLensMask(const Matches& matches, const InfoList& list) {
    const auto [dataID, handle] = matches.back();
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    if (!instance) return;
    for (const std::shared_ptr<StreamInfo>& entry : list) {
        if (!entry || entry->values.empty()) continue;
        const int32_t value = entry->values.front() != 0 ? 1 : 0;
        {
            std::lock_guard<std::mutex> lock(StatusMutex());
            if (instance->lensMask == value) continue;
            instance->lensMask = value;
        }
        PostProgramEvent(dataID, handle, kBitLensMask);
    }
}

void NetDevicePlayer::OnMotorStatus(const Matches& matches, const InfoList& list) {
    const auto [dataID, handle] = matches.back();
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    if (!instance) return;
    for (const std::shared_ptr<StreamInfo>& entry : list) {
        if (!entry || entry->values.empty()) continue;
        {
            std::lock_guard<std::mutex> lock(StatusMutex());
            instance->motorStatus = entry->values.front() != 0 ? 1 : 0;
        }
        // Every report counts: the render follows the motor's state.
        PostProgramEvent(dataID, handle, kBitMotorStatus);
    }
}

void NetDevicePlayer::OnDetectRegion(const Matches& matches, const InfoList& list) {
    const auto [dataID, handle] = matches.back();
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    if (!instance) return;
    static_assert(sizeof(instance->detectionRegion) == kRegionValues * sizeof(int32_t),
                  "the stored region holds eight 32-bit values");
    for (const std::shared_ptr<StreamInfo>& entry : list) {
        if (!entry || entry->values.size() < kRegionValues) continue;
        {
            std::lock_guard<std::mutex> lock(StatusMutex());
            int32_t held[kRegionValues];
            std::memcpy(held, instance->detectionRegion.data(), sizeof(held));
            if (std::memcmp(held, entry->values.data(), kRegionPlaceValues * sizeof(int32_t)) == 0) continue;
            std::memcpy(instance->detectionRegion.data(), entry->values.data(), sizeof(held));
        }
        PostProgramEvent(dataID, handle, kBitDetectionRegion);
    }
}

}  // namespace kbusiness::media
