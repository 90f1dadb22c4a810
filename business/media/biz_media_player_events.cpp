// Engine events to status bits, the status words and the render statistics.

#include "business/media/biz_media_player.h"
#include "media/render/render_manager.h"
#include "util/log/log.h"

namespace kbusiness::media {

namespace {
constexpr const char* kTag = "BizMediaPlayer";

// The engine's event codes as the status callback receives them.
enum EngineEvent : int32_t {
    kEvInstanceStatus = 1,
    kEvProgramStatus = 2,
    kEvRecordStatus = 3,
    kEvSnapshotStatus = 4,
    kEvPlayTime = 5,
    kEvProgramTime = 6,
    kEvVolume = 7,
    kEvSourceState = 10,
    kEvTransfer = 11,
    kEvRenderInfo = 13,
    kEvEngineNotice = 14,
    kEvInstanceMessage = 15,
    kEvRenderStatus = 16,
};
}  // namespace

using kmedia::player::MediaID;

void BizMediaPlayer::PlayerStatusCallback(int32_t event, const MediaID& key) {
    kutil::Log::print(kutil::Log::Verbose, kTag,
                      "[%p] PlayerStatusCallback:: statusType = %d, dataID = %d, programID = %d, pRenderHandle = %lld\n",
                      static_cast<void*>(this), event, key.dataID, key.programID,
                      static_cast<long long>(key.pRenderHandle));
    const bool talk = key.dataID == kTalkDataId;
    uint32_t bit = 0;
    switch (event) {
        case kEvInstanceStatus:
            bit = kBitInstanceStatus;
            break;
        case kEvProgramStatus: {
            bit = kBitProgramStatus;
            const int32_t status = findProgram(key).status;
            if (talk && status == 2) {
                // Once per talk: a second play would start the running
                // microphone again, which refuses, and end the talk.
                if (!talkPlaying_.exchange(true)) {
                    play(kmedia::player::PlayParams(), kTalkDataId);
                    if (TalkMode() == 2) EnableTalkEchoCancel();
                }
            } else if (talk && status == 0) {
                talkPlaying_.store(false);
                if (TalkMode() == 2) DisableTalkEchoCancel();
            } else if (!talk && status == 2) {
                // The window's volume read at the engine's turn: read here,
                // it could be older than a volume the caller has just set.
                reapplyVolume(key.pRenderHandle, key.dataID);
            }
            break;
        }
        case kEvRecordStatus:
            OnRecordEvent(key);
            return;
        case kEvSnapshotStatus:
            OnSnapshotEvent(key);
            return;
        case kEvPlayTime:
            bit = kBitPlayTime;
            break;
        case kEvProgramTime:
            bit = kBitProgramTime;
            break;
        case kEvVolume:
            bit = talk ? kBitTalkVolume : kBitVolume;
            break;
        case kEvSourceState: {
            bit = kBitSourceState;
            const int32_t state = getSourceState(key.dataID);
            if (auto kernel = GetKernelDataCollector(key.dataID)) {
                kernel->start();
                kernel->trace(state, 0);
                if (state == 4) kernel->end(0);
            }
            if (state == 4) {
                if (auto log = GetLogDataCollect(key.dataID)) log->sendFirstPlayTime(KernelDataCollector::steadyNowMs());
            }
            if (state == 10) OnSourceState10(key.dataID);
            break;
        }
        case kEvTransfer:
            bit = kBitTransfer;
            break;
        case kEvRenderInfo:
            bit = kBitRenderInfo;
            KeepDisplayValue(key.dataID, key.pRenderHandle);
            break;
        case kEvEngineNotice:
            bit = kBitEngineNotice;
            break;
        case kEvInstanceMessage:
            bit = kBitInstanceMessage;
            break;
        case kEvRenderStatus:
            bit = kBitRenderStatus;
            break;
        default:
            return;  // 8, 9, 12 and others stay in the engine's cache only
    }
    PostProgramEvent(key.dataID, key.pRenderHandle, bit);
}

void BizMediaPlayer::KeepDisplayValue(int32_t dataID, int64_t renderHandle) {
    // The render's parameters carry the display mode it was set to, with the
    // display's view state filled in; the display alone knows only the view.
    // A handle without a render, or whose display gives nothing, gives 0.
    kmedia::render::DisplayParam param;
    kmedia::render::RenderManagerWindows::instance().getDisplayParam(renderHandle, param);
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    if (!instance) return;
    std::lock_guard<std::mutex> lock(statusMutex_);
    instance->displayValue = param.displayMode;
}

void BizMediaPlayer::PostProgramEvent(int32_t dataID, int64_t renderHandle, uint32_t bit) {
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    int32_t motorStatus = 1;
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        if (instance) {
            // Bit 0 only tells the owner; it makes no word.
            if (bit != 0) instance->statusWords[renderHandle] |= bit;
            motorStatus = instance->motorStatus;
        }
    }
    if (bit == kBitMotorStatus) setProcessParams(1, motorStatus == 0 ? 1 : 0, {dataID, -1, renderHandle});
    std::lock_guard<std::mutex> lock(statusCallbackMutex_);
    if (!statusCallback_) return;
    const DeviceMediaID item = MakeDeviceMediaID(dataID, renderHandle);
    statusCallback_(static_cast<int32_t>(bit), dataID == kTalkDataId, item, this, statusUser_);
}

void BizMediaPlayer::SetupRenderStatistics(int32_t dataID) {
    if (!NeedRenderStatistics(dataID)) return;
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    if (!instance) return;
    auto rule = std::make_shared<kmedia::player::PlayRateRule>();
    rule->beginSeconds = 5;
    rule->endSeconds = 67;
    setPlayRateRule(true, rule, dataID);
    std::vector<int64_t> handles;
    {
        std::shared_lock<std::shared_mutex> lock(instance->bindingsLock);
        for (const auto& [handle, binding] : instance->bindings) handles.push_back(handle);
    }
    // The render threads call these; the player may be gone by then.
    std::weak_ptr<Player> weak = weak_from_this();
    for (int64_t handle : handles) {
        kmedia::render::StatisticsCB callbacks;
        callbacks.onFrameRate = [weak](int64_t h, int32_t rate) {
            auto self = std::static_pointer_cast<BizMediaPlayer>(weak.lock());
            if (!self) return;
            if (auto log = self->GetLogDataCollectByRender(h)) log->addFpsSample(rate);
        };
        callbacks.onAbnormalRatio = [weak](int64_t h, double ratio) {
            auto self = std::static_pointer_cast<BizMediaPlayer>(weak.lock());
            if (!self) return;
            if (auto log = self->GetLogDataCollectByRender(h)) log->fillLowFPSToEvent(ratio);
        };
        callbacks.onStatus = [weak](int64_t h, int32_t code) {
            auto self = std::static_pointer_cast<BizMediaPlayer>(weak.lock());
            if (!self) return;
            if (code == 0) {
                self->switchToRelay(h);
            } else if (code == 1) {
                int32_t owner = -1;
                {
                    std::lock_guard<std::mutex> lock(self->instanceMutex_);
                    for (const auto& [id, inst] : self->instances_) {
                        if (inst->hasBinding(h)) {
                            owner = id;
                            break;
                        }
                    }
                }
                if (owner != -1) self->PlayerStatusCallback(kEvRenderStatus, {owner, -1, h});
            }
        };
        kmedia::render::RenderManagerWindows::instance().registerStatisticsCallback(handle, callbacks);
    }
}

}  // namespace kbusiness::media
