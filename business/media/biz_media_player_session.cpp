// Session parameters and the statistics collectors of each media instance.

#include "business/media/biz_media_player.h"
#include "media/render/render_manager.h"
#include "util/log/log.h"

namespace kbusiness::media {

namespace {
constexpr const char* kTag = "BizMediaPlayer";

// The connection layer's stream kind of a session type.
int32_t streamKindOfSessionType(int32_t sessionType) {
    switch (sessionType) {
        case 2: return 1;
        case 3: return 2;
        case 4:
        case 6:
        case 7:
        case 8: return 3;
        default: return 0;
    }
}

constexpr int32_t kSessionTalk = 3;
constexpr int32_t kConnectKindVip = 4;
}  // namespace

template <typename Collector>
std::shared_ptr<Collector> BizMediaPlayer::CollectorOf(int32_t dataID, bool enabled,
                                                       std::shared_ptr<Collector> DeviceMediaInstance::*member) {
    if (!enabled) return nullptr;
    std::lock_guard<std::mutex> lock(instanceMutex_);
    if (dataID == kTalkDataId && !talkInstance_) talkInstance_ = std::make_shared<DeviceMediaInstance>();
    std::shared_ptr<DeviceMediaInstance> instance = GetInstanceLocked(dataID);
    if (!instance) return nullptr;
    {
        std::shared_lock<std::shared_mutex> bindings(instance->bindingsLock);
        if (instance->isLocal) return nullptr;
    }
    std::shared_ptr<Collector>& collector = (*instance).*member;
    if (!collector) collector = std::make_shared<Collector>();
    return collector;
}

std::shared_ptr<KernelDataCollector> BizMediaPlayer::GetKernelDataCollector(int32_t dataID) {
    return CollectorOf(dataID, kernelStatistics_.load(), &DeviceMediaInstance::kernelCollector);
}

std::shared_ptr<LogDataCollect> BizMediaPlayer::GetLogDataCollect(int32_t dataID) {
    return CollectorOf(dataID, logStatistics_.load(), &DeviceMediaInstance::logCollector);
}

std::shared_ptr<LogDataCollect> BizMediaPlayer::GetLogDataCollectByRender(int64_t renderHandle) {
    std::lock_guard<std::mutex> lock(instanceMutex_);
    for (const auto& [dataID, instance] : instances_) {
        if (instance->hasBinding(renderHandle)) return instance->logCollector;
    }
    return nullptr;
}

void BizMediaPlayer::SetStatisticsType(int32_t dataID, int32_t kind) {
    if (auto kernel = GetKernelDataCollector(dataID)) kernel->setPlayType(kind);
}

int32_t BizMediaPlayer::GetTryType(const DeviceMediaInfo&, int32_t) { return 0; }

bool BizMediaPlayer::NeedRenderStatistics(int32_t) { return false; }

void BizMediaPlayer::onSourceFinished(int32_t dataID, int32_t reason) {
    if (dataID == kTalkDataId) ClearFlags(kFlagTalking);
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    if (!instance) return;
    if (NeedRenderStatistics(dataID)) {
        // Unregistered outside the bindings lock: a render thread's dispatch
        // holds the registry's lock while its callback looks the handle up
        // under the bindings lock.
        std::vector<int64_t> handles;
        {
            std::shared_lock<std::shared_mutex> lock(instance->bindingsLock);
            for (const auto& [handle, binding] : instance->bindings) handles.push_back(handle);
        }
        for (int64_t handle : handles) kmedia::render::RenderManagerWindows::instance().unregisterStatisticsCallback(handle);
    }
    int32_t result = reason;
    if (result == 0) {
        std::lock_guard<std::mutex> lock(statusMutex_);
        result = instance->finishReason;
    }
    if (result == 0) result = 1;
    if (auto kernel = GetKernelDataCollector(dataID)) kernel->end(result);
    if (auto log = GetLogDataCollect(dataID)) log->unregisterActivity(getReceivedBytes(dataID), result);
}

std::shared_ptr<kmedia::transport::SessionParam> BizMediaPlayer::BuildSessionParam(
    const std::vector<DeviceMediaID>& items, int32_t dataID, int32_t sessionType) {
    if (!delegate || items.empty()) return nullptr;
    auto session = std::make_shared<kmedia::transport::SessionParam>();
    session->detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>();
    session->devParam = std::make_shared<knet::npm::NPMDevParam>();
    std::vector<int32_t> channels;
    for (const DeviceMediaID& item : items) channels.push_back(item.channelID);
    session->detectArgs->channels = channels;

    const DeviceMediaID& first = items.front();
    DeviceMediaInfo info;
    info.flags[DeviceMediaInfo::kFlagIsLocal] = first.isLocal ? 1 : 0;
    info.extraFlags[0] = 1;
    delegate->fillDeviceMediaInfo(first, info);
    fillSessionFromPlayInfo(info, *session);

    if (auto kernel = GetKernelDataCollector(dataID)) {
        kernel->setVersions(info.texts[DeviceMediaInfo::kTextStunVersion],
                            info.texts[DeviceMediaInfo::kTextRelayVersion],
                            info.texts[DeviceMediaInfo::kTextTalkVersion],
                            info.texts[DeviceMediaInfo::kTextDeviceModel],
                            info.texts[DeviceMediaInfo::kTextFirmwareVersion]);
    }
    if (auto log = GetLogDataCollect(dataID)) {
        log->setDeviceTexts(info.texts[DeviceMediaInfo::kTextLogDeviceId],
                            info.texts[DeviceMediaInfo::kTextDeviceModel],
                            info.texts[DeviceMediaInfo::kTextFirmwareVersion]);
        log->setRole(info.flags[DeviceMediaInfo::kFlagLogDevice] != 0);
    }

    bool hasPermission = false;
    if (!first.isLocal) {
        AudioPermissionInfo permission;
        delegate->fillAudioPermission(info.texts[DeviceMediaInfo::kTextDeviceId], channels, permission);
        fillSessionPermission(permission, *session);
        if (permission.has) {
            kutil::Log::print(kutil::Log::Debug, kTag, "SetAudioPermission:: ifHas = %d\n",
                              permission.allowed ? 1 : 0);
            audioPermission_.store(permission.allowed);
        }
        hasPermission = permission.has;
    }
    if (auto talkLog = GetLogDataCollect(kTalkDataId)) talkLog->setTalk(hasPermission);

    FillSessionParam(sessionType, dataID, *session);
    session->devParam->useBusinessCloud = 1;
    session->devParam->tryType = GetTryType(info, sessionType);
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p], Session playType:%d, tryType:%d\n", static_cast<void*>(this),
                      session->sessionType, session->devParam->tryType);
    return session;
}

void BizMediaPlayer::FillSessionParam(int32_t sessionType, int32_t, kmedia::transport::SessionParam& session) {
    if (sessionType == kTalkSession) {
        session.sessionType = kSessionTalk;
        if (session.detectArgs) session.detectArgs->audioMode = talkMode_.load();
        if (!(Flags() & kFlagRecorderTalk)) session.talkNamesChannel = session.flag5;
    }
    if (session.detectArgs) {
        session.detectArgs->streamType = streamKindOfSessionType(session.sessionType);
        if (Flags() & kFlagConnectKind4) session.detectArgs->serviceLevel = kConnectKindVip;
    }
    if (sessionType != kPreview && session.devParam) session.devParam->preRelay = 0;
}

}  // namespace kbusiness::media
