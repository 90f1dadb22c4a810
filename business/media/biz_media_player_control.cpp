// Playback control: the playback parameters per device, the play block of
// a start, pause and resume, speed, restart, stream and channel changes.

#include "business/media/biz_media_error_codes.h"
#include "business/media/biz_media_player.h"
#include "util/log/log.h"

namespace kbusiness::media {

namespace {
constexpr const char* kTag = "BizMediaPlayer";
}  // namespace

// The first call for a device wins; later ones leave the stored object as it is. A later change of
// speed goes through SetSpeed, which edits that object in place.
void BizMediaPlayer::SetPlaybackParams(const std::string& deviceID, std::shared_ptr<PlaybackParams> params) {
    std::lock_guard<std::mutex> lock(playbackParamsMutex_);
    if (playbackParams_.count(deviceID) != 0) {
        kutil::Log::print(kutil::Log::Debug, kTag, "already set PlaybackParams for device: %s \n", deviceID.c_str());
        return;
    }
    playbackParams_[deviceID] = std::move(params);
}

// Hands out the stored object itself, not a copy, and null for an unknown device. The lock is
// released on return, so callers take playbackParamsMutex_ again before touching the fields. They
// must not hold it while calling, because std::mutex is not recursive.
std::shared_ptr<PlaybackParams> BizMediaPlayer::GetPlaybackParams(const std::string& deviceID) {
    std::lock_guard<std::mutex> lock(playbackParamsMutex_);
    auto it = playbackParams_.find(deviceID);
    return it == playbackParams_.end() ? nullptr : it->second;
}

kmedia::player::PlayParams BizMediaPlayer::BuildPlayParams(const std::string& deviceID) {
    kmedia::player::PlayParams params;
    params.flag = IsPlayEnabled(params, deviceID) ? 1 : 0;
    const int32_t playType = PlayType();
    // For any other play type only the flag is worked out; times and speed are not filled in here.
    if (playType != kDevicePlayback && playType != kCloudPlayback && playType != kOpenPlayback) return params;
    params.startTime = startTime();
    // Open playback gets -1 whatever endTime() holds; the other two playback types use the
    // player's own end time.
    params.endTime = playType == kOpenPlayback ? -1 : endTime();
    // Without stored parameters the speed fields keep the defaults of PlayParams.
    if (std::shared_ptr<PlaybackParams> stored = GetPlaybackParams(deviceID)) {
        std::lock_guard<std::mutex> lock(playbackParamsMutex_);
        params.speedNum = stored->speedNumerator;
        params.speedDen = stored->speedDenominator;
    }
    return params;
}

// Returns false when no data id is found, otherwise the result of pauseProgram. Only the recording
// of this window is stopped, and that happens before the pause.
bool BizMediaPlayer::Pause(const DeviceMediaID& id) {
    const int32_t dataID = FindDataId(id);
    if (dataID == -1) return false;
    // A paused window keeps no recording running.
    if (getRecordStatus(dataID, id.renderHandle).recording) stopRecord(id.renderHandle, dataID);
    return pauseProgram(id.renderHandle, dataID);
}

// Does not start again a recording that Pause stopped.
bool BizMediaPlayer::Resume(const DeviceMediaID& id) {
    const int32_t dataID = FindDataId(id);
    if (dataID == -1) return false;
    return resumeProgram(id.renderHandle, dataID);
}

// Needs an earlier SetPlaybackParams for the device, or it returns false. The speed is stored
// first and then applied to the running item. With no such item the result is false, but the
// stored speed stays and BuildPlayParams uses it for the next start.
bool BizMediaPlayer::SetSpeed(const std::string& deviceID, int32_t numerator, int32_t denominator) {
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p], setSpeed:: speedNumerator = %d, speedDenominator = %d\n",
                      static_cast<void*>(this), numerator, denominator);
    std::shared_ptr<PlaybackParams> stored = GetPlaybackParams(deviceID);
    if (!stored) return false;
    {
        std::lock_guard<std::mutex> lock(playbackParamsMutex_);
        // Compares the two numbers, not the ratio: going from 1/1 to 2/2 counts as a change and
        // stops the recordings. An identical pair returns early and leaves them running.
        if (stored->speedNumerator == numerator && stored->speedDenominator == denominator) return true;
        stored->speedNumerator = numerator;
        stored->speedDenominator = denominator;
    }
    DeviceMediaID any;
    any.deviceID = deviceID;
    const int32_t dataID = FindDataId(any);
    if (dataID == -1) return false;
    // A recording does not survive a change of speed.
    StopProgramRecords(dataID);
    kmedia::player::PlayOptions options;
    options.speedNum = numerator;
    options.speedDen = denominator;
    // Starts from the current play position, so the new speed carries on from there instead of
    // from the original start time.
    options.startTime = getPlayTime(dataID);
    options.endTime = -1;
    changePlayParams(options, dataID);
    return true;
}

// Rebuilds one item per bound window and passes them all to Start in a single call. A missing
// instance and an instance without windows both return kBizErrorMissing.
int32_t BizMediaPlayer::Restart(int32_t dataID) {
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    if (!instance) return kBizErrorMissing;
    std::vector<DeviceMediaID> items;
    {
        // The bindings are copied under the lock and Start runs after its release, because a
        // std::shared_mutex must not be locked again by a thread that already holds it.
        std::shared_lock<std::shared_mutex> lock(instance->bindingsLock);
        for (const auto& [handle, binding] : instance->bindings) {
            DeviceMediaID item;
            item.deviceID = instance->deviceID;
            item.isLocal = instance->isLocal;
            item.channelID = binding.channelID;
            item.renderHandle = handle;
            item.windowHandle = binding.windowHandle;
            items.push_back(std::move(item));
        }
    }
    if (items.empty()) return kBizErrorMissing;
    auto args = std::make_shared<PlaybackStartArgs>();
    // These are the player's overall times, so a restart begins at startTime() and not at the
    // position reached, unlike SetSpeed.
    args->startTime = startTime();
    args->endTime = endTime();
    return Start(items, args);
}

// Takes one of three paths: a stopped item is started as a preview with the new type, an item
// already on that type returns true untouched, and a running one has its recordings stopped before
// the switch.
bool BizMediaPlayer::ChangeStreamType(const DeviceMediaID& id, int32_t streamType) {
    const int32_t dataID = FindDataId(id);
    std::shared_ptr<DeviceMediaInstance> instance = dataID == -1 ? nullptr : GetInstance(dataID);
    if (!instance) return false;
    if (isStopped(dataID)) {
        auto args = std::make_shared<PreviewStartArgs>();
        args->streamType = streamType;
        // Start reports success as 0, which becomes true here. Only the window given by id is
        // started.
        return Start({id}, args) == 0;
    }
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        if (instance->streamType == streamType) return true;
    }
    // Handles are copied out first so that stopRecord runs without bindingsLock held.
    std::vector<int64_t> handles;
    {
        std::shared_lock<std::shared_mutex> lock(instance->bindingsLock);
        for (const auto& [handle, binding] : instance->bindings) handles.push_back(handle);
    }
    for (int64_t handle : handles) {
        if (!getRecordStatus(dataID, handle).recording) continue;
        stopRecord(handle, dataID);
        // Reached only if a recording was really stopped; it passes true when kFlagSynchronised is
        // not set.
        SetRecordInterrupted((Flags() & kFlagSynchronised) == 0);
    }
    // The instance's stream type follows when the device reports the new
    // resolution.
    return changeStreamType(streamType, dataID);
}

bool BizMediaPlayer::UpdateChannels(const DeviceMediaID& id, const std::vector<int32_t>& add,
                                    const std::vector<int32_t>& remove) {
    // Sent for a played item only: a message for data id -1 would make the
    // engine set up an instance that nothing plays.
    const int32_t dataID = FindDataId(id);
    if (dataID == -1) return false;
    return changeChannels(add, remove, dataID);
}

}  // namespace kbusiness::media
