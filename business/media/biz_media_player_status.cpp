// The status snapshots of a render target and of the talk.

#include "business/media/biz_media_player.h"
#include "util/log/log.h"

namespace kbusiness::media {

namespace {
constexpr const char* kTag = "BizMediaPlayer";

int32_t loadProgressOf(int32_t sourceState) {
    switch (sourceState) {
        case 1: return 9;
        case 2:
        case 8: return 73;
        case 3:
        case 9: return 96;
        case 4: return 100;
        case 6: return 5;
        case 7: return 32;
        default: return 0;
    }
}
}  // namespace

bool BizMediaPlayer::DeviceOffline(const DeviceMediaID& item) {
    return delegate && delegate->isDeviceOffline(item, item.channelID, item.isLocal);
}

// The window state of a program status, and for a finished program its
// reason and, for the ends that are not failures, the error key.
int32_t BizMediaPlayer::StateFromProgram(int32_t programStatus, int32_t reason, int32_t playType,
                                         PlayerAllStatus& out) const {
    if (programStatus >= 1 && programStatus <= 4) return programStatus;
    if (programStatus != 0) return 0;
    out.finishReason = reason;
    if (reason == 0) return 6;
    if (reason != 1) return 5;
    if (playType == kCloudPlayback) {
        out.errorCode = 42;
        return 4;
    }
    if (playType == kDevicePlayback || playType == kOpenPlayback) return 4;
    if (Flags() & kFlagTalking) return 6;
    out.errorCode = 2;
    return 5;
}

PlayerAllStatus BizMediaPlayer::GetPlayerAllStatus(const DeviceMediaID& item, bool clearBits) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    PlayerAllStatus out;
    const int32_t dataID = FindDataId(item);
    std::shared_ptr<DeviceMediaInstance> instance = dataID == -1 ? nullptr : GetInstance(dataID);
    if (!instance) return out;
    const kmedia::player::AllStatus all = getAllStatus(dataID, item.renderHandle);
    kutil::Log::print(kutil::Log::Verbose, kTag,
                      "[%p], GetPlayerAllStatus:: devID = %s, channelID = %d, renderHandle = %lld, dataID:%d\n",
                      static_cast<void*>(this), item.deviceID.c_str(), item.channelID,
                      static_cast<long long>(item.renderHandle), dataID);
    auto word = instance->statusWords.find(item.renderHandle);
    out.statusBits = word == instance->statusWords.end() ? 0 : word->second;

    const kmedia::player::ProgramStatus& program = all.program;
    // A source whose frames carry no time of their own (a local file)
    // reports only the time played since its start.
    out.playTime = all.playTime == -1 && all.playTimeValue > 0 ? all.playTimeValue : all.playTime;
    out.programTime = program.recordProgress;
    out.audioValue = static_cast<int32_t>(program.encodeVolume);
    {
        std::shared_lock<std::shared_mutex> bindingsLock(instance->bindingsLock);
        auto binding = instance->bindings.find(item.renderHandle);
        if (binding != instance->bindings.end()) {
            const float volume = binding->second.muted ? binding->second.savedVolume : program.volume;
            out.volume = static_cast<int32_t>(volume * 10.0f);
        }
    }
    out.snapshotStatus = program.snapshotStatus;
    out.snapshotPath = program.snapshotPath;
    out.snapshotError = snapshotStatusFromError(program.snapshotError);
    out.snapshotKind = program.snapshotKind;
    out.recordStatus = program.recording ? 1 : 0;
    out.recordPath = program.recordPath;
    out.recordError = recordStatusFromError(program.recordError);
    out.lensMask = instance->lensMask;
    out.displayValue = instance->displayValue;
    out.connectKind = instance->connectKind;
    out.detectionRegion = instance->detectionRegion;
    out.motorStatus = instance->motorStatus;
    out.streamType = instance->streamType;
    out.programValue = program.renderResult;

    const int32_t playType = PlayType();
    if (program.status != 2) {
        kutil::Log::print(kutil::Log::Verbose, kTag,
                          "[%p], getPlayerAllStatus:: programStatus = %d, programfinsinReason = %d\n",
                          static_cast<void*>(this), program.status, program.reason);
    }
    out.state = StateFromProgram(program.status, program.reason, playType, out);
    if (all.status != 2) {
        kutil::Log::print(kutil::Log::Verbose, kTag, "[%p], GetPlayerAllStatus:: playerStatus = %d, iFinishReason = %d\n",
                          static_cast<void*>(this), all.status, all.reason);
    }
    switch (all.status) {
        case 0: out.playerStatus = 6; break;
        case 1:
            out.playerStatus = 1;
            out.state = 1;
            break;
        case 2:
        case 3: out.playerStatus = all.status; break;
        default: break;
    }
    if (all.status != 1 && out.state == 5) {
        out.errorCode = finishReasonFromError(out.finishReason, DeviceOffline(item));
    }
    out.loadProgress = loadProgressOf(all.sourceState);
    if (clearBits) {
        if (playType == kPreview || playType == kOpenPlayback || item.channelID < 0) {
            instance->statusWords.clear();
        } else {
            instance->statusWords.erase(item.renderHandle);
        }
        // A program's end is reported before its instance's (a refused
        // stream address ends both, in that order). Read between the two,
        // the end shows as the starting instance's state, and the owner,
        // which acts on the program bit alone, would never hear of it
        // again: the bit stays set until a read gives the program's state.
        const bool endMaskedByStart = all.status == 1 && program.status == 0 && program.reason != 0;
        if (endMaskedByStart && (out.statusBits & kBitProgramStatus)) {
            instance->statusWords[item.renderHandle] |= kBitProgramStatus;
        }
    }
    return out;
}

TalkStatus BizMediaPlayer::GetTalkStatus(bool clearBits) {
    std::shared_ptr<DeviceMediaInstance> talk = GetTalkInstance();
    std::lock_guard<std::mutex> lock(statusMutex_);
    TalkStatus out;
    if (clearBits && !talk->statusWords.empty()) {
        out.statusBits = talk->statusWords.begin()->second;
        talk->statusWords.clear();
    }
    const kmedia::player::AllStatus all = getAllStatus(kTalkDataId, 0);
    out.audioValue = static_cast<int32_t>(all.program.encodeVolume);
    const int32_t programStatus = all.program.status;
    if (programStatus >= 1 && programStatus <= 4) {
        out.state = programStatus;
    } else if (programStatus == 0) {
        out.finishReason = all.program.reason;
        if (out.finishReason == 0) {
            out.state = 6;
        } else if (out.finishReason == 1) {
            if (Flags() & kFlagTalking) {
                out.state = 6;
            } else {
                out.state = 5;
                out.errorCode = 2;
            }
        } else {
            out.state = 5;
        }
    }
    if (all.status == 1) out.state = 1;
    if (all.status != 1 && out.state == 5) {
        DeviceMediaID item;
        {
            std::shared_lock<std::shared_mutex> lock(talk->bindingsLock);
            item.deviceID = talk->deviceID;
            item.isLocal = talk->isLocal;
        }
        out.errorCode = finishReasonFromError(out.finishReason, DeviceOffline(item));
    }
    return out;
}

int64_t BizMediaPlayer::GetCurrentPlayTime(const DeviceMediaID& item) {
    const int32_t dataID = FindDataId(item);
    return dataID == -1 ? -1 : getPlayTime(dataID);
}

intptr_t BizMediaPlayer::GetTransferValue(const DeviceMediaID& item) {
    const int32_t dataID = FindDataId(item);
    return dataID == -1 ? 0 : static_cast<intptr_t>(getReceivedBytesDelta(dataID));
}

}  // namespace kbusiness::media
