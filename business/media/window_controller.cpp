// The controller's windows: construction, set-up, play and stop, the
// foreground switch, window exchange and the players' status callbacks.

#include "business/media/window_controller.h"

#include <chrono>
#include <cstdarg>

#include "util/id_generator.h"
#include "util/log/log.h"

namespace kbusiness::media {

namespace {
constexpr const char* kTag = "WindowController";

// Player kind flags.
constexpr uint32_t kKindPreview = 0x1;
constexpr uint32_t kKindPlayback = 0x2;
constexpr uint32_t kKindOpenPlayback = 0x10;
constexpr uint32_t kKindSecondLayout = 0x2000;
constexpr uint32_t kKindShared = 0x4000;

bool isActive(int32_t programState) { return programState == 1 || programState == 2 || programState == 3; }

kutil::IdGenerator& renderHandles() {
    static kutil::IdGenerator generator(0);
    return generator;
}
}  // namespace

void WindowController::logDebug(const char* format, ...) {
    va_list args;
    va_start(args, format);
    kutil::Log::printv(kutil::Log::Debug, kTag, format, args);
    va_end(args);
}

void WindowController::logError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    kutil::Log::printv(kutil::Log::Error, kTag, format, args);
    va_end(args);
}

WindowController::WindowController(PlayerFactory factory, TrafficMeter* meter, SteadyClock clock)
    : factory_(std::move(factory)),
      meter_(meter ? meter : &TrafficMeter::instance()),
      dataUsageMode_(meter_->mode()),
      clock_(std::move(clock)) {}

WindowController::~WindowController() {
    // The players may outlive the controller (the page stops the windows
    // first, but other owners may hold them): none may call back into it.
    std::array<std::shared_ptr<BizMediaPlayer>, kWindowCount + 1> players;
    {
        std::lock_guard<std::mutex> lock(playersMutex_);
        for (uint32_t i = 0; i < kWindowCount; ++i) players[i] = std::move(windows_[i].player);
        players[kWindowCount] = std::move(talkPlayer_);
    }
    for (auto& player : players) {
        if (player) player->ClearStatusCallback();
    }
}

int64_t WindowController::NewRenderHandle() {
    // 0 means "no handle", and the generator's first id is 0.
    int64_t handle = 0;
    while (handle == 0) handle = renderHandles().next();
    return handle;
}

bool WindowController::isValidWindowSet(const WindowSet& windows) {
    return !windows.empty() && *windows.rbegin() < kWindowCount;
}

// ---- set-up ----

void WindowController::SetPreviewMode(int32_t mode) {
    windowType_ = kPreviewWindows;
    previewMode_ = mode;
}

void WindowController::SetPlaybackMode(int32_t mode) {
    windowType_ = kPlaybackWindows;
    playbackMode_ = mode;
}

void WindowController::SetWindowConfigDelegate(WindowConfigDelegate* config) {
    config_ = config;
    ReloadWindowConfig();
}

void WindowController::ReloadWindowConfig() {
    if (!config_) return;
    if (windowType_ == kPreviewWindows) {
        ReloadPreviewConfig();
    } else if (windowType_ == kPlaybackWindows) {
        if (WindowConfigRecord* record = config_->GetPlaybackConfig()) config_->ResetConfig(false, *record);
    }
}

void WindowController::ReloadPreviewConfig() {
    if (!config_) return;
    config_->ReloadPreviewConfig(previewMode_);
    WindowConfigRecord* record = config_->GetPreviewConfig(previewMode_);
    if (record) SetSelectedWindow(static_cast<uint32_t>(record->SelectedWindowIndex));
}

void WindowController::SetPlaybackTimeRange(int64_t begin, int64_t end) {
    playbackStart_ = begin;
    playbackEnd_ = end;
    for (auto& window : windows_) {
        if (!window.player) continue;
        window.player->SetPlaybackContext(playbackContext_);
        window.player->SetPlaybackTime(begin, end);
    }
}

void WindowController::SetWindowPlaybackEndTime(uint32_t index, int64_t end) {
    if (index >= kWindowCount) return;
    windows_[index].playbackEnd = end;
    if (windows_[index].player) windows_[index].player->SetPlaybackTime(playbackStart_, end);
}

// ---- windows and handles ----

WindowConfigRecord* WindowController::currentConfig() {
    if (!config_) return nullptr;
    if (windowType_ == kPreviewWindows) return config_->GetPreviewConfig(previewMode_);
    if (windowType_ == kPlaybackWindows) return config_->GetPlaybackConfig();
    return nullptr;
}

const WindowConfigEntry* WindowController::configEntry(uint32_t index) {
    if (index >= kWindowCount) return nullptr;
    WindowConfigRecord* record = currentConfig();
    return record ? &record->windows[index] : nullptr;
}

DeviceMediaID WindowController::mediaIdOf(uint32_t index) {
    DeviceMediaID id;
    const WindowConfigEntry* entry = configEntry(index);
    if (!entry) return id;
    id.deviceID = entry->DeviceID;
    id.channelID = entry->ChannelID;
    id.isLocal = entry->IsLocal;
    id.renderHandle = windows_[index].renderHandle.load();
    id.windowHandle = static_cast<int64_t>(windows_[index].windowHandle);
    return id;
}

DeviceMediaID WindowController::GetWindowMediaID(uint32_t index) { return mediaIdOf(index); }

uint32_t WindowController::GetWindowIndexByHandle(uint64_t handle) const {
    if (handle == 0) return kNoWindow;
    if (static_cast<int64_t>(handle) == talkRenderHandle_.load()) return talkWindowIndex_.load();
    for (uint32_t i = 0; i < kWindowCount; ++i) {
        if (windows_[i].renderHandle.load() == static_cast<int64_t>(handle)) return i;
    }
    return kNoWindow;
}

uint64_t WindowController::GetWindowRenderHandle(uint32_t index) const {
    return index < kWindowCount ? static_cast<uint64_t>(windows_[index].renderHandle.load()) : 0;
}

uint64_t WindowController::GetWindowNativeHandle(uint32_t index) const {
    return index < kWindowCount ? windows_[index].windowHandle : 0;
}

std::shared_ptr<BizMediaPlayer> WindowController::GetWindowPlayer(uint32_t index) const {
    return index < kWindowCount ? windows_[index].player : nullptr;
}

std::shared_ptr<BizMediaPlayer> WindowController::GetFirstPlayer() const {
    for (const auto& window : windows_) {
        if (window.player) return window.player;
    }
    return nullptr;
}

bool WindowController::HasAnyPlayer() const { return GetFirstPlayer() != nullptr; }

bool WindowController::IsSharedPlayerMode() const { return windowType_ == kPreviewWindows && previewMode_ == 2; }

bool WindowController::IsWindowForeground(uint32_t index) const {
    return index < kWindowCount && windows_[index].foreground;
}

void WindowController::notifyWindow(uint32_t index) {
    if (StatusListener* l = listener()) l->onWindowStatus(GetWindowRenderHandle(index), false);
}

std::shared_ptr<BizMediaPlayer> WindowController::setWindowPlayer(uint32_t index,
                                                                  std::shared_ptr<BizMediaPlayer> player) {
    std::lock_guard<std::mutex> lock(playersMutex_);
    windows_[index].player.swap(player);
    return player;
}

std::shared_ptr<BizMediaPlayer> WindowController::setTalkPlayer(std::shared_ptr<BizMediaPlayer> player) {
    std::lock_guard<std::mutex> lock(playersMutex_);
    talkPlayer_.swap(player);
    return player;
}

void WindowController::PrepareWindowHandle(uint32_t index) {
    if (index >= kWindowCount) return;
    WindowEntry& window = windows_[index];
    if (window.renderHandle.load() != 0 && !window.renewRenderHandle) return;
    window.renderHandle.store(NewRenderHandle());
    if (windowHandleProvider_) window.windowHandle = windowHandleProvider_(index, false);
    window.renewRenderHandle = false;
}

std::shared_ptr<BizMediaPlayer> WindowController::CreatePlayer(uint32_t index, bool talk) {
    std::string deviceID;
    int32_t channelID = -1;
    if (const WindowConfigEntry* entry = configEntry(index)) {
        deviceID = entry->DeviceID;
        channelID = entry->ChannelID;
    }
    std::shared_ptr<BizMediaPlayer> player = factory_ ? factory_(deviceID, channelID, talk) : nullptr;
    if (!player) return nullptr;
    player->setDecodeMode(hardwareDecode_, -1);
    player->SetPlaybackContext(playbackContext_);
    player->SetStatusCallback(&WindowController::OnPlayerStatus, this);
    uint32_t flags = 0;
    if (windowType_ == kPreviewWindows) {
        flags = kKindPreview;
        if (previewMode_ == 2) flags |= kKindShared;
        if (previewMode_ == 1) flags |= kKindSecondLayout;
    } else if (windowType_ == kPlaybackWindows) {
        if (playbackMode_ == 3) {
            flags = kKindOpenPlayback;
        } else {
            flags = kKindPlayback;
            if (playbackMode_ == 2) flags |= kKindShared;
            if (playbackMode_ == 1) flags |= kKindSecondLayout;
        }
    }
    if (flags != 0) player->SetFlags(flags);
    return player;
}

void WindowController::releaseWindowPlayer(uint32_t index, int32_t stopCode, bool clearWhenLast) {
    if (index >= kWindowCount) return;
    std::shared_ptr<BizMediaPlayer> old = setWindowPlayer(index, nullptr);
    if (old && clearWhenLast) {
        bool held = false;
        for (const auto& window : windows_) held = held || window.player == old;
        if (!held) old->ClearStatusCallback();
    }
    windows_[index].renewRenderHandle = true;
    windows_[index].stopCode = stopCode;
    notifyWindow(index);
}

void WindowController::ReleaseWindowPlayer(uint32_t index, int32_t stopCode) {
    releaseWindowPlayer(index, stopCode, true);
}

// ---- play ----

bool WindowController::playPreviewWindow(uint32_t m, bool collectStatistics, bool& failed) {
    PlayerAllStatus status;
    GetWindowStatus(m, 0, status);
    if (!isActive(status.state)) {
        StatusListener* l = listener();
        if (l && l->onBeforePlay(m)) return false;
    }
    WindowEntry& window = windows_[m];
    if (IsSharedPlayerMode()) {
        logDebug("Play:: preview use exited player for windowIndex[%u]", m);
        setWindowPlayer(m, GetFirstPlayer());
    }
    if (!window.player) {
        logDebug("Play:: preview create player for windowIndex[%u]", m);
        std::shared_ptr<BizMediaPlayer> player = CreatePlayer(m, false);
        if (!player) {
            failed = true;
            return false;
        }
        player->SetKernelStatistics(collectStatistics);
        setWindowPlayer(m, player);
    }
    PrepareWindowHandle(m);
    if (IsTrafficPaused()) return true;
    const DeviceMediaID id = mediaIdOf(m);
    auto args = std::make_shared<PreviewStartArgs>();
    args->streamType = config_ ? config_->GetWindowQuality(static_cast<int32_t>(m), previewMode_) : -1;
    window.player->Start({id}, args);
    logDebug("Play:: Start Preview for deviceID[%s] in window[%u]", id.deviceID.c_str(), m);
    return true;
}

bool WindowController::playPlaybackWindow(uint32_t h, int64_t startTime, bool collectStatistics, bool& failed) {
    WindowEntry& window = windows_[h];
    const int64_t endTime = window.playbackEnd == -1 ? playbackEnd_ : window.playbackEnd;
    if (!window.player) {
        logDebug("Play:: playback create player for windowIndex[%d]", static_cast<int>(h));
        std::shared_ptr<BizMediaPlayer> player = CreatePlayer(h, false);
        if (!player) {
            failed = true;
            return false;
        }
        player->SetKernelStatistics(collectStatistics);
        player->SetPlaybackTime(playbackStart_, endTime);
        setWindowPlayer(h, player);
    }
    PrepareWindowHandle(h);
    if (IsTrafficPaused()) return true;
    const DeviceMediaID id = mediaIdOf(h);
    if (id.deviceID.empty()) return true;
    logDebug("Play:: start playback for deviceID[%s] in window[%u], startTime = %lld", id.deviceID.c_str(), h,
             static_cast<long long>(startTime));
    window.player->SetPlaybackContext(playbackContext_);
    auto args = std::make_shared<PlaybackStartArgs>();
    args->startTime = startTime;
    args->endTime = endTime;
    window.player->Start({id}, args);
    return true;
}

void WindowController::applyHearing(const WindowSet& windows) {
    const uint32_t selected = GetLastActiveWindowIndex();
    for (uint32_t g : windows) {
        float volume = -1.0f;
        if (windowType_ == kPreviewWindows && config_) {
            const int32_t voice = config_->GetWindowVoice(static_cast<int32_t>(g), previewMode_);
            volume = voice == -1 ? -1.0f : (voice == 1 ? 1.0f : 0.0f);
        }
        const std::shared_ptr<BizMediaPlayer>& player = windows_[g].player;
        if (!player) continue;
        if (g == selected) {
            if (volume != -1.0f) player->SetVolume(mediaIdOf(g), volume, false);
        } else {
            player->SetRenderMuted(mediaIdOf(g), true, volume);
        }
    }
}

bool WindowController::Play(const WindowSet& windows, int64_t startTime, bool collectStatistics) {
    if (!isValidWindowSet(windows)) return false;
    if (windowType_ != kPreviewWindows && windowType_ != kPlaybackWindows) return false;
    for (uint32_t index : windows) {
        bool failed = false;
        if (windowType_ == kPreviewWindows) {
            playPreviewWindow(index, collectStatistics, failed);
        } else {
            playPlaybackWindow(index, startTime, collectStatistics, failed);
        }
        if (failed) return false;
    }
    if (!IsTrafficPaused()) {
        applyHearing(windows);
        return true;
    }
    resumeTime_.store(startTime);
    if (StatusListener* l = listener()) {
        std::vector<uint64_t> handles;
        for (uint32_t index : windows) handles.push_back(GetWindowRenderHandle(index));
        l->onDataUsageLimit(0, handles);
    }
    Stop(windows, 0);
    return false;
}

bool WindowController::PlayWindow(uint32_t index, int64_t startTime) { return Play({index}, startTime, true); }

bool WindowController::PlayAllWindows() {
    WindowSet all;
    for (uint32_t i = 0; i < kWindowCount; ++i) all.insert(i);
    return Play(all, -1, true);
}

// ---- stop and close ----

void WindowController::stopPreviewWindows(const WindowSet& windows, int32_t stopCode) {
    const bool shared = IsSharedPlayerMode();
    std::shared_ptr<BizMediaPlayer> sharedPlayer;
    for (uint32_t index : windows) {
        if (index == talkWindowIndex_.load()) StopMicrophone(index);
        std::shared_ptr<BizMediaPlayer> player = windows_[index].player;
        if (!player) continue;
        logDebug("Stop:: [preview]window[%u].pMediaPlayer exist, so stop and delete it", index);
        player->Stop({mediaIdOf(index)}, 0);
        if (!shared) {
            player->ClearStatusCallback();
        } else if (!sharedPlayer) {
            sharedPlayer = player;
        }
        releaseWindowPlayer(index, stopCode, false);
    }
    if (sharedPlayer && !HasAnyPlayer()) sharedPlayer->ClearStatusCallback();
}

void WindowController::stopPlaybackWindows(const WindowSet& windows, int32_t stopCode) {
    logDebug("Stop:: [playback]");
    for (uint32_t index : windows) {
        std::shared_ptr<BizMediaPlayer> player = windows_[index].player;
        if (!player) continue;
        player->ClearStatusCallback();
        player->Stop({mediaIdOf(index)}, 0);
        logDebug("Stop:: [playback]window[%u].pMediaPlayer exist, so delete it", index);
        releaseWindowPlayer(index, stopCode, false);
    }
}

void WindowController::Stop(const WindowSet& windows, int32_t stopCode) {
    if (!isValidWindowSet(windows)) return;
    if (windowType_ == kPreviewWindows) {
        stopPreviewWindows(windows, stopCode);
    } else if (windowType_ == kPlaybackWindows) {
        stopPlaybackWindows(windows, stopCode);
    }
}

void WindowController::StopWindow(uint32_t index) { Stop({index}, 0); }

void WindowController::StopAllWindows() {
    WindowSet all;
    for (uint32_t i = 0; i < kWindowCount; ++i) all.insert(i);
    Stop(all, 0);
}

int32_t WindowController::CloseWindows(const WindowSet& windows) {
    if (!isValidWindowSet(windows)) return 0;
    Stop(windows, 0);
    ClearWindows(windows);
    return 0;
}

int32_t WindowController::CloseAllWindows() {
    WindowSet occupied;
    for (uint32_t i = 0; i < kWindowCount; ++i) {
        if (IsWindowOccupied(i)) occupied.insert(i);
    }
    if (!occupied.empty()) {
        Stop(occupied, 0);
        ClearWindows(occupied);
    }
    return 0;
}

void WindowController::ClearWindows(const WindowSet& windows) {
    for (uint32_t index : windows) {
        if (index >= kWindowCount) continue;
        if (config_) {
            if (windowType_ == kPreviewWindows) {
                config_->ClearPreviewWindow(static_cast<int32_t>(index), previewMode_);
            } else {
                config_->ClearPlaybackWindow(static_cast<int32_t>(index));
            }
        }
        notifyWindow(index);
    }
}

// ---- foreground and exchange ----

void WindowController::SetForeground(WindowSet windows, int64_t startTime) {
    uint64_t mask = 0;
    for (uint32_t index : windows) {
        if (index >= kWindowCount) continue;
        logDebug("SetForeground:: set foreground %u", index);
        mask |= uint64_t{1} << index;
    }
    WindowSet stopSet;
    WindowSet playSet;
    int32_t foregroundCount = 0;
    uint32_t lastOccupied = 0;
    for (uint32_t i = 0; i < kWindowCount; ++i) {
        const bool in = (mask >> i) & 1u;
        windows_[i].foreground = in;
        if (!in) {
            stopSet.insert(i);
            continue;
        }
        ++foregroundCount;
        if (IsWindowOccupied(i)) {
            playSet.insert(i);
            lastOccupied = i;
        }
    }
    logDebug("SetForeground:: foregroundNum = %d", foregroundCount);
    if (!stopSet.empty()) {
        logDebug("SetForeground:: stopWindowNum = %d", static_cast<int>(stopSet.size()));
        Stop(stopSet, 0);
    }
    if (!playSet.empty()) {
        logDebug("SetForeground:: playWindowNum = %d", static_cast<int>(playSet.size()));
        Play(playSet, startTime, true);
    }
    if (foregroundCount > 0 && windowType_ == kPreviewWindows && config_) {
        config_->SetForegroundRange(foregroundCount, static_cast<int32_t>(lastOccupied), previewMode_);
    }
}

void WindowController::ExchangeWindow(uint32_t a, uint32_t b) {
    if (!config_) return;
    std::lock_guard<std::mutex> lock(windowMutex_);
    if (a >= kWindowCount || b >= kWindowCount) return;
    if (windowType_ == kPreviewWindows) {
        config_->SwapPreviewWindows(static_cast<int32_t>(a), static_cast<int32_t>(b), previewMode_);
    } else if (windowType_ == kPlaybackWindows) {
        config_->SwapPlaybackWindows(static_cast<int32_t>(a), static_cast<int32_t>(b));
    } else {
        return;
    }
    WindowEntry& x = windows_[a];
    WindowEntry& y = windows_[b];
    std::swap(x.selected, y.selected);
    std::swap(x.foreground, y.foreground);
    std::swap(x.renewRenderHandle, y.renewRenderHandle);
    std::swap(x.stopCode, y.stopCode);
    {
        std::lock_guard<std::mutex> players(playersMutex_);
        x.player.swap(y.player);
        const int64_t handle = x.renderHandle.load();
        x.renderHandle.store(y.renderHandle.load());
        y.renderHandle.store(handle);
    }
    std::swap(x.playbackEnd, y.playbackEnd);
    std::swap(x.windowHandle, y.windowHandle);
    uint32_t talk = talkWindowIndex_.load();
    if (talk == a) {
        talkWindowIndex_.store(b);
    } else if (talk == b) {
        talkWindowIndex_.store(a);
    }
}

// ---- the players' callbacks ----

void WindowController::OnPlayerStatus(int32_t flags, bool isTalk, const DeviceMediaID& id, BizMediaPlayer* player,
                                      void* user) {
    auto* self = static_cast<WindowController*>(user);
    StatusListener* l = self->listener();
    if (!l) return;
    if (isTalk) {
        const uint32_t talkIndex = self->talkWindowIndex_.load();
        const uint64_t handle = talkIndex < kWindowCount ? self->GetWindowRenderHandle(talkIndex)
                                                         : static_cast<uint64_t>(self->talkRenderHandle_.load());
        if ((flags & BizMediaPlayer::kBitProgramStatus) && talkIndex < kWindowCount) {
            bool ended = true;
            {
                std::lock_guard<std::mutex> lock(self->playersMutex_);
                const std::shared_ptr<BizMediaPlayer>& talking =
                    self->separateTalkPlayer_.load() ? self->talkPlayer_ : self->windows_[talkIndex].player;
                if (talking) {
                    const int32_t state = talking->GetTalkStatus(false).state;
                    ended = state == 0 || state == 5 || state == 6;
                }
            }
            if (ended) {
                uint32_t expected = talkIndex;
                self->talkWindowIndex_.compare_exchange_strong(expected, kNoWindow);
            }
        }
        l->onWindowStatus(handle, true);
        return;
    }
    if (flags & kTrafficEvent) {
        self->onTrafficEvent(id, player);
        return;
    }
    if (id.renderHandle == 0) {
        // An instance's own report names no window: each window its player
        // shows hears of it. A window that read its status between a
        // program's end and its instance's (a refused stream address ends
        // both, in that order) saw the end masked by the starting instance;
        // this report is the one that tells it to look again.
        std::vector<uint64_t> handles;
        {
            std::lock_guard<std::mutex> lock(self->playersMutex_);
            for (uint32_t index = 0; index < kWindowCount; ++index) {
                if (self->windows_[index].player.get() == player) {
                    handles.push_back(self->GetWindowRenderHandle(index));
                }
            }
        }
        for (uint64_t handle : handles) {
            if (handle != 0) l->onWindowStatus(handle, false);
        }
        return;
    }
    l->onWindowStatus(static_cast<uint64_t>(id.renderHandle), false);
}

void WindowController::NVRTalkPlayerCallback(int32_t flags, bool /*isTalk*/, const DeviceMediaID& /*id*/,
                                             BizMediaPlayer* /*player*/, void* user) {
    auto* self = static_cast<WindowController*>(user);
    StatusListener* l = self->listener();
    if (self->talkWindowIndex_.load() >= kWindowCount || !l || (flags & 0x182) == 0) return;
    const int64_t handle = self->talkRenderHandle_.load();
    logDebug("NVRTalkPlayerCallback: NVRTalkHandle:%lld, ChangeModule:%d", static_cast<long long>(handle), flags);
    l->onWindowStatus(static_cast<uint64_t>(handle), true);
}

int64_t WindowController::nowMs() const {
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace kbusiness::media
