// The device stream player: its sessions, data sources and playback
// re-timing. The listener calls are in net_device_player_listener.cpp.

#include "business/media/net_device_player.h"

#include "business/halvo/halvo_event_searcher.h"
#include "util/log/log.h"

namespace kbusiness::media {

using kutil::Log;

namespace {
constexpr int64_t kSecondsPerDay = 86400;

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::string scaleText(int32_t numerator, int32_t denominator) {
    return std::to_string(numerator) + "/" + std::to_string(denominator);
}
}  // namespace

NetDevicePlayer::NetDevicePlayer(bool independentThread)
    : BizMediaPlayer(independentThread),
      serverDayOffsetHours_(kbusiness::HalvoBusiness::playback::HalvoEventSearcher::kDefaultServerDayOffsetHours) {}

// Sessions hold the player only weakly; nothing of its own to undo.
NetDevicePlayer::~NetDevicePlayer() = default;

int64_t NetDevicePlayer::ServerDay(int64_t timeMs, int32_t offsetHours) {
    const int64_t seconds = floorDiv(timeMs, 1000) + int64_t{offsetHours} * 3600;
    return floorDiv(seconds, kSecondsPerDay);
}

int64_t NetDevicePlayer::EndOfServerDay(int64_t timeMs, int32_t offsetHours) {
    const int64_t nextDay = ServerDay(timeMs, offsetHours) + 1;
    return (nextDay * kSecondsPerDay - 1 - int64_t{offsetHours} * 3600) * 1000;
}

std::shared_ptr<NormalPlaybackParams> NetDevicePlayer::NormalParams(const std::string& deviceID) {
    return std::dynamic_pointer_cast<NormalPlaybackParams>(GetPlaybackParams(deviceID));
}

kmedia::player::PlayOptions NetDevicePlayer::RetimeOptions(int64_t start, int64_t end, bool withContext) {
    kmedia::player::PlayOptions options;
    options.startTime = start;
    options.endTime = end;
    if (withContext) options.timestamp = static_cast<uint64_t>(playbackContext());
    return options;
}

// Sessions and sources.

void NetDevicePlayer::CreateDataSource(const std::vector<DeviceMediaID>& items, int32_t dataID, int32_t playType) {
    std::shared_ptr<kmedia::transport::SessionParam> session = BuildSessionParam(items, dataID, playType);
    if (!session) return;
    std::shared_ptr<kmedia::player::DataSource> source =
        sourceFactory_ ? sourceFactory_(*session)
                       : std::make_shared<kmedia::player::DataSourceNetDevice>(*session, kNetworkSourceKind);
    if (!source) return;
    // The session holds the player weakly: once the player is gone its
    // calls are skipped. Start refuses a player without a shared owner.
    std::weak_ptr<kmedia::player::Player> owner = weak_from_this();
    auto device = std::dynamic_pointer_cast<kmedia::player::DataSourceNetDevice>(source);
    if (device && device->client() && !owner.expired()) device->client()->setBusinessListener(this, owner);
    setDataSource(source, kNetworkSourceKind, dataID);
}

void NetDevicePlayer::FillSessionParam(int32_t sessionType, int32_t dataID, kmedia::transport::SessionParam& p) {
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    if (sessionType == kPreview) {
        p.sessionType = 1;
        int32_t streamType = 1;
        if (instance) {
            std::lock_guard<std::mutex> lock(StatusMutex());
            streamType = instance->streamType;
        }
        if (p.detectArgs) p.detectArgs->resolution = streamType;
        if (auto kernel = GetKernelDataCollector(dataID)) kernel->setQuality(streamType);
    } else if (sessionType == kDevicePlayback) {
        p.sessionType = 2;
        std::shared_ptr<NormalPlaybackParams> params = instance ? NormalParams(instance->deviceID) : nullptr;
        if (params) {
            std::string version;
            {
                std::lock_guard<std::mutex> lock(PlaybackParamsMutex());
                version = params->version == kPlaybackVersion2 ? "1.1" : "1.0";
                if (p.detectArgs) {
                    p.detectArgs->typeExclude = params->excludeEventTypes;
                    p.detectArgs->clientId = params->clientId;
                    p.detectArgs->eventTypes = params->eventTypes;
                    p.detectArgs->scale = scaleText(params->speedNumerator, params->speedDenominator);
                    p.detectArgs->startTime = startTime();
                    p.detectArgs->endTime = endTime();
                }
                if (params->version == kPlaybackVersion2) p.timestamp = static_cast<uint64_t>(playbackContext());
            }
            p.playbackVersion = version;
            if (auto kernel = GetKernelDataCollector(dataID)) kernel->setPlaybackVersion(version);
        }
    }
    BizMediaPlayer::FillSessionParam(sessionType, dataID, p);
}

int32_t NetDevicePlayer::GetTryType(const DeviceMediaInfo& info, int32_t sessionType) {
    if (info.flags[DeviceMediaInfo::kFlagIsLocal]) return 4;
    const auto value = static_cast<uint32_t>(
        info.numbers[(sessionType & 2) ? kPlaybackCapabilityNumber : kPreviewCapabilityNumber]);
    if (sessionType == kTalkSession) return (value & 4) ? 1 : 0;
    return ((value & 2) ? 2 : 0) + ((value & 4) ? 1 : 0);
}

void NetDevicePlayer::SetStatisticsType(int32_t dataID, int32_t kind) {
    BizMediaPlayer::SetStatisticsType(dataID, kind);
    std::shared_ptr<KernelDataCollector> kernel = GetKernelDataCollector(dataID);
    if (!kernel) return;
    if (kind == kPreview || kind == kDevicePlayback) {
        kernel->setStrategyVersion("7");
    } else if (kind == kTalkSession) {
        kernel->setStrategyVersion("4");
    }
}

bool NetDevicePlayer::CheckPlaybackParams(const std::string& deviceID) {
    std::shared_ptr<NormalPlaybackParams> params = NormalParams(deviceID);
    if (!params) return true;
    std::lock_guard<std::mutex> lock(PlaybackParamsMutex());
    if ((params->version == 0 || params->version == 1) && !params->excludeEventTypes && params->eventTypes.empty()) {
        Log::print(Log::Error, kLogTag, "[%p], playback event Type list is empty\n", static_cast<void*>(this));
        return false;
    }
    return true;
}

bool NetDevicePlayer::UpdateLifeTime() {
    bool result = false;
    for (int32_t dataID : DataIds()) {
        std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
        if (!instance) continue;
        int32_t kind = 0;
        {
            std::lock_guard<std::mutex> lock(StatusMutex());
            kind = instance->connectKind;
        }
        if (kind == 1) result = updateLifeTime(dataID);
    }
    return result;
}

// Playback re-timing.

bool NetDevicePlayer::Seek(int64_t time) {
    const int32_t offset = ServerDayOffset();
    const bool playback = PlayType() == kDevicePlayback;
    for (int32_t dataID : DataIds()) {
        std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
        if (!instance) continue;
        const bool sameDay = ServerDay(startTime(), offset) == ServerDay(time, offset);
        if (isStopped(dataID)) {
            if (!sameDay) continue;
            BizMediaPlayer::SetPlaybackTime(time, endTime());
            if (playback) Restart(dataID);
            continue;
        }
        // Another day than the one being played: the device plays one day
        // per session, so the play goes to that day's last second.
        const int64_t target = (!sameDay && playback) ? EndOfServerDay(startTime(), offset) : time;
        std::shared_ptr<NormalPlaybackParams> params = NormalParams(instance->deviceID);
        bool version2 = false;
        if (params) {
            std::lock_guard<std::mutex> lock(PlaybackParamsMutex());
            version2 = params->version == kPlaybackVersion2;
        }
        StopProgramRecords(dataID);
        changePlayParams(RetimeOptions(target, -1, version2), dataID);
    }
    return true;
}

void NetDevicePlayer::SetPlaybackTime(int64_t start, int64_t end) {
    BizMediaPlayer::SetPlaybackTime(start, end);
    for (int32_t dataID : DataIds()) {
        std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
        if (!instance) continue;
        // An instance without parameters is skipped rather than ending the
        // walk: the map's order must not decide which windows are re-timed.
        std::shared_ptr<NormalPlaybackParams> params = NormalParams(instance->deviceID);
        if (!params) continue;
        {
            std::lock_guard<std::mutex> lock(PlaybackParamsMutex());
            if (params->version != kPlaybackVersion2) continue;
        }
        if (getAllStatus(dataID, 0).status == 2) {
            StopProgramRecords(dataID);
            Log::print(Log::Debug, kLogTag, "[%p], SetPlaybackTime:: player of data[%d] is playing, so change play options\n",
                       static_cast<void*>(this), dataID);
            changePlayParams(RetimeOptions(start, end, true), dataID);
        } else {
            Log::print(Log::Debug, kLogTag, "[%p], SetPlaybackTime:: player of data[%d] has stopped, so restart\n",
                       static_cast<void*>(this), dataID);
            Restart(dataID);
        }
    }
}

bool NetDevicePlayer::UpdateEventTypes(const std::string& deviceID, const std::vector<int32_t>& eventTypes,
                                       bool exclude) {
    std::shared_ptr<NormalPlaybackParams> params = NormalParams(deviceID);
    if (!params) {
        Log::print(Log::Error, kLogTag, "[%p] get playbackParam failed, devID: %s\n", static_cast<void*>(this),
                   deviceID.c_str());
        return false;
    }
    bool version2 = false;
    {
        std::lock_guard<std::mutex> lock(PlaybackParamsMutex());
        params->eventTypes = eventTypes;
        params->excludeEventTypes = exclude;
        version2 = params->version == kPlaybackVersion2;
    }
    DeviceMediaID any;
    any.deviceID = deviceID;
    const int32_t dataID = FindDataId(any);
    if (dataID == -1) return false;

    const kmedia::player::AllStatus status = getAllStatus(dataID, 0);
    if (version2) {
        if (status.status == 2) {
            StopProgramRecords(dataID);
            Log::print(Log::Debug, kLogTag,
                       "[%p], UpdateEventTypes:: player of data[%d] is playing, so change play options\n",
                       static_cast<void*>(this), dataID);
            kmedia::player::PlayOptions options = RetimeOptions(status.playTime, -1, true);
            options.hasEventFilter = true;
            options.excludeEvents = exclude;
            options.eventTypes = eventTypes;
            changePlayParams(options, dataID);
            return true;
        }
        Log::print(Log::Debug, kLogTag, "[%p], UpdateEventTypes:: player of data[%d] has stopped, so restart\n",
                   static_cast<void*>(this), dataID);
    } else if (!isStopped(dataID)) {
        // The old session must end before a new one asks for the new list;
        // an engine that does not stop in time leaves the play as it is.
        stopDataId(dataID);
        if (!waitStopped(dataID, kStopWaitMs)) {
            Log::print(Log::Error, kLogTag, "[%p] dataID %d did not stop within %llu ms\n", static_cast<void*>(this),
                       dataID, static_cast<unsigned long long>(kStopWaitMs));
            return false;
        }
    }
    if (status.playTime > 0) BizMediaPlayer::SetPlaybackTime(status.playTime, endTime());
    Restart(dataID);
    return true;
}

}  // namespace kbusiness::media
