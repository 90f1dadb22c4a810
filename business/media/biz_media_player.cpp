// The business player's core: items to media instances, Start and Stop,
// the callbacks and the instance lookups.

#include "business/media/biz_media_player.h"

#include "business/media/biz_media_error_codes.h"
#include "util/log/log.h"

namespace kbusiness::media {

namespace {
constexpr const char* kTag = "BizMediaPlayer";
}  // namespace

using kmedia::player::MediaID;
using kmedia::player::StatusReport;

BizMediaPlayer::BizMediaPlayer(bool independentThread) : Player(independentThread) {
    setStatusCallback([this](StatusType type, const MediaID& key, void*) { PlayerStatusCallback(type, key); },
                      this);
}

BizMediaPlayer::~BizMediaPlayer() {
    // The thread and the engine go first, so that no callback reaches a
    // half-destroyed player. The player's own thread never holds it, so it
    // is never this thread.
    if (independentThread()) {
        stopThread();
        joinThread();
    }
    releaseEngine();
    StopEchoFeed();
    ClearStatusCallback();
    ClearFinishCallback();
    std::lock_guard<std::mutex> lock(instanceMutex_);
    instances_.clear();
    talkInstance_.reset();
}

int32_t BizMediaPlayer::ProgramIDForChannel(int32_t channelID, int32_t playType) {
    if (channelID < 0) return -1;
    if (playType == kCloudPlayback) return 1;
    if (playType == kDevicePlayback) return channelID + 1;
    return -1;
}

int32_t BizMediaPlayer::NextDataId() {
    for (;;) {
        const auto id = static_cast<int32_t>(dataIds_.next());
        if (id != 0 && id != kTalkDataId && id != kIncomingTalkDataId) return id;
    }
}

// Lookups.

std::shared_ptr<DeviceMediaInstance> BizMediaPlayer::GetInstanceLocked(int32_t dataID) {
    if (dataID == kTalkDataId) return talkInstance_;
    auto it = instances_.find(dataID);
    return it == instances_.end() ? nullptr : it->second;
}

std::shared_ptr<DeviceMediaInstance> BizMediaPlayer::GetInstance(int32_t dataID) {
    std::lock_guard<std::mutex> lock(instanceMutex_);
    return GetInstanceLocked(dataID);
}

void BizMediaPlayer::OnSessionPlayType(int32_t sessionType) {
    if (sessionType != 3) return;
    ReportInstanceStatus(kTalkDataId, 2, 0);
    ReportProgramStatus({kTalkDataId, 1, 0}, 2, 0);
}

std::vector<int32_t> BizMediaPlayer::DataIds() {
    std::lock_guard<std::mutex> lock(instanceMutex_);
    std::vector<int32_t> ids;
    ids.reserve(instances_.size());
    for (const auto& entry : instances_) ids.push_back(entry.first);
    return ids;
}

int32_t BizMediaPlayer::InstanceStreamType(int32_t dataID) {
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    if (!instance) return -1;
    std::lock_guard<std::mutex> lock(statusMutex_);
    return instance->streamType;
}

std::shared_ptr<DeviceMediaInstance> BizMediaPlayer::GetTalkInstance() {
    std::lock_guard<std::mutex> lock(instanceMutex_);
    if (!talkInstance_) talkInstance_ = std::make_shared<DeviceMediaInstance>();
    return talkInstance_;
}

int32_t BizMediaPlayer::FindDataId(const DeviceMediaID& item) {
    std::lock_guard<std::mutex> lock(instanceMutex_);
    for (const auto& [dataID, instance] : instances_) {
        if (instance->deviceID != item.deviceID) continue;
        if (item.renderHandle == 0 || instance->hasBinding(item.renderHandle)) return dataID;
    }
    return -1;
}

DeviceMediaID BizMediaPlayer::MakeDeviceMediaID(int32_t dataID, int64_t renderHandle) {
    DeviceMediaID id;
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    if (!instance) return id;
    std::shared_lock<std::shared_mutex> lock(instance->bindingsLock);
    id.deviceID = instance->deviceID;
    id.isLocal = instance->isLocal;
    auto it = instance->bindings.find(renderHandle);
    if (it != instance->bindings.end()) {
        id.renderHandle = renderHandle;
        id.channelID = it->second.channelID;
        id.windowHandle = it->second.windowHandle;
    }
    return id;
}

// Callbacks.

void BizMediaPlayer::SetStatusCallback(StatusCallback callback, void* user) {
    std::lock_guard<std::mutex> lock(statusCallbackMutex_);
    statusCallback_ = std::move(callback);
    statusUser_ = user;
}

void BizMediaPlayer::ClearStatusCallback() {
    std::lock_guard<std::mutex> lock(statusCallbackMutex_);
    statusCallback_ = nullptr;
    statusUser_ = nullptr;
}

void BizMediaPlayer::SetFinishCallback(FinishCallback callback) {
    std::lock_guard<std::mutex> lock(finishCallbackMutex_);
    finishCallback_ = std::move(callback);
}

void BizMediaPlayer::ClearFinishCallback() {
    std::lock_guard<std::mutex> lock(finishCallbackMutex_);
    finishCallback_ = nullptr;
}

// Preparing and starting.

bool BizMediaPlayer::PrepareInstance(const std::vector<DeviceMediaID>& items, int32_t playType, int32_t& dataID) {
    if (items.empty()) return false;
    if (dataID == -1) {
        auto instance = std::make_shared<DeviceMediaInstance>();
        instance->deviceID = items.front().deviceID;
        instance->isLocal = items.front().isLocal;
        for (const DeviceMediaID& item : items) {
            instance->bindings[item.renderHandle] = RenderBinding{item.channelID, false, 0.0f, item.windowHandle};
        }
        std::lock_guard<std::mutex> lock(instanceMutex_);
        dataID = NextDataId();
        instances_[dataID] = std::move(instance);
        return true;
    }
    const int32_t status = getStatus(dataID).status;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p], player status = %d\n", static_cast<void*>(this), status);
    if (status != 0) return false;
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    if (!instance) return true;  // Start reports the vanished instance
    std::unique_lock<std::shared_mutex> lock(instance->bindingsLock);
    for (const DeviceMediaID& item : items) {
        RenderBinding binding{item.channelID, false, 0.0f, item.windowHandle};
        for (auto it = instance->bindings.begin(); it != instance->bindings.end();) {
            if (it->second.channelID != item.channelID) {
                ++it;
                continue;
            }
            // The same render keeps its mute in any play type: the engine
            // still holds the mute's 0 as the program's volume, and a fresh
            // unmuted binding would later save that 0 as the volume to go
            // back to.
            if (playType == kDevicePlayback || it->first == item.renderHandle) {
                binding.muted = it->second.muted;
                binding.savedVolume = it->second.savedVolume;
            }
            it = instance->bindings.erase(it);
        }
        instance->bindings[item.renderHandle] = binding;
    }
    return true;
}

void BizMediaPlayer::ApplyStartArgs(int32_t dataID, int32_t playType, const std::shared_ptr<BizStartArgs>& startArgs) {
    if (playType == kPreview) {
        auto preview = std::dynamic_pointer_cast<PreviewStartArgs>(startArgs);
        if (preview && preview->streamType != -1) {
            if (auto instance = GetInstance(dataID)) {
                std::lock_guard<std::mutex> lock(statusMutex_);
                instance->streamType = preview->streamType;
            }
        }
        return;
    }
    if (playType != kDevicePlayback && playType != kCloudPlayback && playType != kOpenPlayback) return;
    if (auto playback = std::dynamic_pointer_cast<PlaybackStartArgs>(startArgs)) {
        if (playback->startTime > 0) startTime_.store(playback->startTime);
        if (playback->endTime > 0) endTime_.store(playback->endTime);
    }
    setPlayTime(dataID, startTime_.load(), 0);
}

void BizMediaPlayer::ReportInstanceStatus(int32_t dataID, int32_t status, int32_t reason) {
    notifyFinished(status, dataID, reason);
}

void BizMediaPlayer::ReportProgramStatus(const MediaID& key, int32_t status, int32_t reason) {
    notifyStatus(status, key, reason);
}

void BizMediaPlayer::BindPrograms(const std::vector<DeviceMediaID>& items, int32_t dataID, int32_t playType,
                                  const std::shared_ptr<Player>& self) {
    Bindings renders;
    Bindings windows;
    const bool synchronised = (Flags() & kFlagSynchronised) != 0;
    if (synchronised) {
        std::lock_guard<std::mutex> lock(instanceMutex_);
        if (syncMarker_.expired()) syncMarker_ = self;
    }
    for (const DeviceMediaID& item : items) {
        const int32_t programID = ProgramIDForChannel(item.channelID, playType);
        renders[programID] = item.renderHandle;
        windows[programID] = item.windowHandle;
        // The master channel of a synchronised play leads the others.
        if (synchronised && delegate &&
            delegate->syncMasterChannel(item, item.channelID, true) == item.channelID) {
            setAudioFocus({dataID, programID, item.renderHandle});
        }
    }
    setRenderBindings(dataID, renders);
    setAuxRenderBindings(dataID, windows);
}

int32_t BizMediaPlayer::Start(const std::vector<DeviceMediaID>& items, std::shared_ptr<BizStartArgs> startArgs) {
    if (items.empty()) return kBizErrorMissing;
    // The player runs on a thread that holds it by a shared pointer; one
    // not owned that way cannot be launched.
    std::shared_ptr<Player> self = weak_from_this().lock();
    if (!self) return kBizErrorMissing;
    int32_t dataID = FindDataId(items.front());
    const int32_t playType = PlayType();
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] start: playType: %d, dataID = %d\n", static_cast<void*>(this),
                      playType, dataID);
    if (!PrepareInstance(items, playType, dataID)) return kBizErrorBusy;
    SetStatisticsType(dataID, playType);
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    if (!instance) return kBizErrorMissing;

    if ((Flags() & kDevicePlayback) && !CheckPlaybackParams(instance->deviceID)) {
        for (const DeviceMediaID& item : items) {
            ReportProgramStatus({dataID, ProgramIDForChannel(item.channelID, playType), item.renderHandle}, 0, 1);
        }
        ReportInstanceStatus(dataID, 0, 1);
        return 0;
    }

    const int32_t playMode = playType == kPreview ? 1
                             : (playType == kDevicePlayback || playType == kCloudPlayback || playType == kOpenPlayback)
                                 ? 2
                                 : 0;
    setPlayMode(playMode, dataID);
    ApplyStartArgs(dataID, playType, startArgs);

    BindPrograms(items, dataID, playType, self);
    ReportInstanceStatus(dataID, 1, 0);
    CreateDataSource(items, dataID, playType);
    ApplyDisplayInfo(dataID, items);
    if (!AudioPermission()) setProgramFlag(true, dataID);
    if (playType == kPreview || playType == kDevicePlayback) {
        if (auto log = GetLogDataCollect(dataID)) log->registerActivity(playType);
        SetupRenderStatistics(dataID);
    }
    AfterStart(playType, items);
    for (const DeviceMediaID& item : items) {
        ReportProgramStatus({dataID, ProgramIDForChannel(item.channelID, playType), item.renderHandle}, 1, 0);
    }
    play(BuildPlayParams(instance->deviceID), dataID);
    launch(self);
    return 0;
}

void BizMediaPlayer::Stop(const std::vector<DeviceMediaID>& items, int32_t reason) {
    for (const DeviceMediaID& item : items) {
        const int32_t dataID = FindDataId(item);
        if (dataID == -1) continue;
        if (auto instance = GetInstance(dataID)) {
            std::lock_guard<std::mutex> lock(statusMutex_);
            instance->finishReason = reason;
        }
        stopDataId(dataID);
    }
}

void BizMediaPlayer::onMediaStatus(const StatusReport& report, const MediaID& key) {
    if (report.status == 0 && key.dataID == kTalkDataId && TakeTalkEnd()) {
        // The end of a talk stopped before the current one started: the
        // current talk's flag and status stay, and so does the thread that
        // drives it.
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] stopped talk ended, reason:%d\n", static_cast<void*>(this),
                          report.reason);
        return;
    }
    Player::onMediaStatus(report, key);
    if (report.status != 0 || key.dataID == kTalkDataId) return;
    if (getStatus(kTalkDataId).status != 0 && !isStopped(kTalkDataId)) stopDataId(kTalkDataId);
}

// Hooks with their common behaviour.

void BizMediaPlayer::SetPlaybackTime(int64_t start, int64_t end) {
    startTime_.store(start);
    endTime_.store(end);
}

bool BizMediaPlayer::UpdateEventTypes(const std::string&, const std::vector<int32_t>&, bool) { return true; }

bool BizMediaPlayer::CheckPlaybackParams(const std::string&) { return true; }

bool BizMediaPlayer::IsPlayEnabled(const kmedia::player::PlayParams&, const std::string&) { return true; }

}  // namespace kbusiness::media
