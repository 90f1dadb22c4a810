// Volume, muting and the audio permission per window, and the window
// requests (paint, size, zoom, mouse, cruise, scale mode, display
// parameters) passed to the item's render.

#include <chrono>
#include <thread>

#include "business/media/biz_media_player.h"
#include "util/log/log.h"

namespace kbusiness::media {

namespace {
constexpr const char* kTag = "BizMediaPlayer";
constexpr int32_t kNoRender = -1;
}  // namespace

bool BizMediaPlayer::SetVolume(const DeviceMediaID& id, float volume, bool renderOnly) {
    const int32_t dataID = FindDataId(id);
    if (dataID == -1 || !GetInstance(dataID)) return false;
    // The render-only form leaves the program's stored volume and reports nothing.
    return renderOnly ? setVolumeQuiet(volume, id.renderHandle, dataID) : setVolume(volume, id.renderHandle, dataID);
}

void BizMediaPlayer::SetRenderMuted(const DeviceMediaID& id, bool mute, float volume) {
    const int32_t dataID = FindDataId(id);
    std::shared_ptr<DeviceMediaInstance> instance = dataID == -1 ? nullptr : GetInstance(dataID);
    if (!instance) return;
    float applied = 0.0f;
    {
        std::unique_lock<std::shared_mutex> lock(instance->bindingsLock);
        auto it = instance->bindings.find(id.renderHandle);
        if (it == instance->bindings.end() || it->second.muted == mute) return;
        RenderBinding& binding = it->second;
        binding.muted = mute;
        if (mute) {
            binding.savedVolume = volume == -1.0f ? getVolume(dataID, id.renderHandle) : volume;
        } else {
            applied = binding.savedVolume;
        }
    }
    setVolume(applied, id.renderHandle, dataID);
}

void BizMediaPlayer::SetAudioPermission(bool allowed) {
    kutil::Log::print(kutil::Log::Debug, kTag, "SetAudioPermission:: ifHas = %d\n", allowed ? 1 : 0);
    audioPermission_.store(allowed);
}

int32_t BizMediaPlayer::OnWindowPaint(const DeviceMediaID& id) {
    if (FindDataId(id) == -1) return kNoRender;
    return paint(id.renderHandle) ? 1 : kNoRender;
}

int32_t BizMediaPlayer::OnWindowSize(const DeviceMediaID& id) {
    if (FindDataId(id) == -1) return kNoRender;
    return resize(id.renderHandle) ? 1 : kNoRender;
}

int32_t BizMediaPlayer::CancelZoom(const DeviceMediaID& id) {
    const int32_t dataID = FindDataId(id);
    if (dataID == -1) return kNoRender;
    return cancelZoom(id.renderHandle, dataID) ? 0 : kNoRender;
}

int32_t BizMediaPlayer::MouseEvent(const DeviceMediaID& id, const kmedia::render::MouseEventInfo& event) {
    const int32_t dataID = FindDataId(id);
    if (dataID == -1) return kNoRender;
    return mouseEvent(&event, id.renderHandle, dataID) ? 0 : kNoRender;
}

int32_t BizMediaPlayer::SetCruise(const DeviceMediaID& id, bool on) {
    if (FindDataId(id) == -1) return kNoRender;
    return setCruise(on, id.renderHandle) ? 0 : kNoRender;
}

int32_t BizMediaPlayer::SetRenderValue(const DeviceMediaID& id, int64_t value) {
    const int32_t dataID = FindDataId(id);
    if (dataID == -1) return kNoRender;
    return queryRender(value, id.renderHandle, dataID) ? 0 : kNoRender;
}

int32_t BizMediaPlayer::SetScaleMode(const DeviceMediaID& id, int32_t mode, double ratio) {
    const int32_t dataID = FindDataId(id);
    if (dataID == -1) return kNoRender;
    return setScaleMode(mode, ratio, id.renderHandle, dataID) ? 0 : kNoRender;
}

int32_t BizMediaPlayer::GetDisplayParam(const DeviceMediaID& id, kmedia::render::DisplayParam& out) {
    if (FindDataId(id) == -1) return kNoRender;
    return getDisplayParam(id.renderHandle, out) ? 0 : kNoRender;
}

int32_t BizMediaPlayer::SetDisplayParam(const DeviceMediaID& id, const kmedia::render::DisplayParam& param) {
    const int32_t dataID = FindDataId(id);
    if (dataID == -1) return kNoRender;
    return setDisplayMode(std::make_shared<kmedia::render::DisplayParam>(param), id.renderHandle, dataID) ? 0
                                                                                                       : kNoRender;
}

void BizMediaPlayer::ApplyDisplayInfo(int32_t dataID, const std::vector<DeviceMediaID>& items) {
    DeviceBizDelegate* owner = delegate;
    if (!owner || items.empty()) return;
    const int32_t playType = PlayType();
    for (const DeviceMediaID& item : items) {
        DeviceDisplayInfo info;
        owner->fillDisplayInfo(items.front(), item.channelID, info);
        auto param = std::make_shared<kmedia::render::DisplayParam>();
        if (info.fishEyeSupported) {
            // Playback from the device or the cloud always shows the fisheye view.
            param->displayMode = (playType == kDevicePlayback || playType == kCloudPlayback) ? 8 : info.fishEyeDisplayMode;
            setDisplayMode(param, item.renderHandle, dataID);
            if (info.fishEye) setDisplayModeEx(info.fishEye, item.renderHandle, dataID);
        } else {
            setDisplayMode(param, item.renderHandle, dataID);
        }
        const int32_t scale = info.corridorMode && info.imageSwitch != "off" ? 1 : 0;
        setScaleMode(scale, 0, item.renderHandle, dataID);
    }
}

bool BizMediaPlayer::OpenSound(const DeviceMediaID& id) {
    if (FindDataId(id) == -1) return false;
    SetRenderMuted(id, false, -1.0f);
    return true;
}

bool BizMediaPlayer::CloseSound(const DeviceMediaID& id) {
    if (FindDataId(id) == -1) return false;
    SetRenderMuted(id, true, -1.0f);
    return true;
}

bool BizMediaPlayer::WaitProgramGone(const DeviceMediaID& id) {
    // Instances go away on the engine's thread, which has no signal for it:
    // look again every few milliseconds, within the bound.
    constexpr auto kPoll = std::chrono::milliseconds(5);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProgramGoneWaitMs);
    while (FindDataId(id) != -1) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

}  // namespace kbusiness::media
