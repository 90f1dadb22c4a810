// Per-window operations of the controller: playback control, files, sound,
// render requests, the selection, the status queries and talk.

#include "business/media/window_controller.h"

namespace kbusiness::media {

namespace {
// States 5 and 6 are also the ones GetWindowStatus makes up for a window without a player.
// IsWindowPlaying takes 1, 2 and 3 as playing, so state 4 falls in neither group.
bool isEnded(int32_t programState) { return programState == 0 || programState == 5 || programState == 6; }
}  // namespace

// ---- playback control ----

void WindowController::Pause(const WindowSet& windows) {
    if (!isValidWindowSet(windows)) return;
    for (uint32_t index : windows) {
        // A reference to the slot is enough, without playersMutex_: the players are written on the
        // GUI thread, which is also the thread of this call. The mutex matters to the
        // engine-thread callbacks that read the same slots.
        const std::shared_ptr<BizMediaPlayer>& player = windows_[index].player;
        if (!player) continue;
        // The id carries the window's render handle, which is how a player tells this window's
        // program from others it may hold.
        const DeviceMediaID id = mediaIdOf(index);
        logDebug("Pause:: windowIndex[%u], deviceID[%s], renderHandle[%lld]", index, id.deviceID.c_str(),
                 static_cast<long long>(id.renderHandle));
        player->Pause(id);
    }
}

void WindowController::Resume(const WindowSet& windows) {
    if (!isValidWindowSet(windows)) return;
    for (uint32_t index : windows) {
        const std::shared_ptr<BizMediaPlayer>& player = windows_[index].player;
        if (!player) continue;
        const DeviceMediaID id = mediaIdOf(index);
        logDebug("Resume:: windowIndex[%u], deviceID[%s], renderHandle[%lld]", index, id.deviceID.c_str(),
                 static_cast<long long>(id.renderHandle));
        player->Resume(id);
    }
}

void WindowController::Seek(const WindowSet& windows, int64_t time) {
    if (!isValidWindowSet(windows)) return;
    for (uint32_t index : windows) {
        // Seek takes no window id, so it addresses the whole player. If several windows of the set
        // hold the same player, it gets the same seek once for each of them; SeekSharedPlayer is
        // the way to send it a single time.
        if (windows_[index].player) windows_[index].player->Seek(time);
    }
}

void WindowController::SeekSharedPlayer(int64_t time) {
    if (std::shared_ptr<BizMediaPlayer> player = GetFirstPlayer()) player->Seek(time);
}

// Returns the combined result of the players that were asked. Windows without a player are skipped
// and do not count as failures, so a valid set in which no window has a player gives true.
bool WindowController::SetSpeed(const WindowSet& windows, uint32_t numerator, uint32_t denominator) {
    if (!isValidWindowSet(windows)) return false;
    bool result = true;
    for (uint32_t index : windows) {
        const std::shared_ptr<BizMediaPlayer>& player = windows_[index].player;
        if (!player) continue;
        // The call is made before its result is combined, so one refusal does not keep the later
        // windows from getting the speed. With answers true, false, true, all three players are
        // called and the result is false.
        const bool ok = player->SetSpeed(mediaIdOf(index).deviceID, static_cast<int32_t>(numerator),
                                         static_cast<int32_t>(denominator));
        result = result && ok;
    }
    return result;
}

void WindowController::UpdateWindowEventTypes(uint32_t index, const std::vector<int32_t>& eventTypes,
                                              bool exclude) {
    if (index >= kWindowCount) {
        logError("[%p] Invalid window index: %d", static_cast<void*>(this), static_cast<int>(index));
        return;
    }
    // A background window is ignored even if it has a player; the new event types are not
    // remembered here for when it comes to the front.
    if (!windows_[index].foreground || !windows_[index].player) return;
    windows_[index].player->UpdateEventTypes(mediaIdOf(index).deviceID, eventTypes, exclude);
}

void WindowController::UpdateSharedPlayerEventTypes(const std::string& deviceID,
                                                    const std::vector<int32_t>& eventTypes, bool exclude) {
    if (std::shared_ptr<BizMediaPlayer> player = GetFirstPlayer()) player->UpdateEventTypes(deviceID, eventTypes, exclude);
}

// ---- files ----

bool WindowController::SnapshotWindow(uint32_t index, const std::string& path) {
    if (index >= kWindowCount) return false;
    // A window without a player has nothing to capture and counts as success, as in StartRecord
    // and StopRecord. True therefore does not prove that a file was written; false means a bad
    // index or a refusal by the player.
    if (!windows_[index].player) return true;
    SnapshotArgs args;
    args.path = path;
    return windows_[index].player->Snapshot(mediaIdOf(index), args);
}

bool WindowController::StartRecord(uint32_t index, uint32_t recordOption) {
    if (index >= kWindowCount) return false;
    if (!windows_[index].player) return true;
    return windows_[index].player->StartRecord(mediaIdOf(index), static_cast<int32_t>(recordOption));
}

bool WindowController::StopRecord(uint32_t index) {
    if (index >= kWindowCount) return false;
    if (!windows_[index].player) return true;
    return windows_[index].player->StopRecord(mediaIdOf(index));
}

// ---- sound ----

bool WindowController::SetWindowVolume(uint32_t index, float volume, bool quiet) {
    if (index >= kWindowCount || !windows_[index].player) return false;
    // The store keeps just on or off, not the level: a volume of 0.3 is stored as 1 and 0.0 as 0.
    // It is written before the player is asked, so the choice stays even if the player then
    // refuses. A quiet change, or one on playback windows, leaves the store alone.
    if (!quiet && windowType_ == kPreviewWindows && config_) {
        config_->SetWindowVoice(static_cast<int32_t>(index), volume != 0.0f ? 1 : 0, previewMode_);
    }
    return windows_[index].player->SetVolume(mediaIdOf(index), volume, quiet);
}

void WindowController::SetWindowsMute(const WindowSet& windows, bool mute) {
    if (!isValidWindowSet(windows)) return;
    for (uint32_t index : windows) {
        if (windows_[index].player) windows_[index].player->SetRenderMuted(mediaIdOf(index), mute, -1.0f);
    }
}

// While a recorder-talk player exists it wins for every index, so callers get it even when they
// pass a window other than the talk window. Callers check the range of the index first, because it
// is used here unchecked.
std::shared_ptr<BizMediaPlayer> WindowController::talkTarget(uint32_t index) const {
    if (talkPlayer_) return talkPlayer_;
    return windows_[index].player;
}

bool WindowController::OpenWindowSound(uint32_t index) {
    if (index >= kWindowCount) return false;
    std::shared_ptr<BizMediaPlayer> target = talkTarget(index);
    if (!target) return false;
    DeviceMediaID id = mediaIdOf(index);
    // The recorder-talk program was started under talkRenderHandle_, not under the window's own
    // handle, so the id has to be switched to it for the talk player to find its program.
    if (separateTalkPlayer_.load()) id.renderHandle = talkRenderHandle_.load();
    return target->OpenSound(id);
}

bool WindowController::CloseWindowSound(uint32_t index) {
    if (index >= kWindowCount) return false;
    std::shared_ptr<BizMediaPlayer> target = talkTarget(index);
    if (!target) return false;
    DeviceMediaID id = mediaIdOf(index);
    if (separateTalkPlayer_.load()) id.renderHandle = talkRenderHandle_.load();
    return target->CloseSound(id);
}

// ---- render and display ----

void WindowController::OnWindowSize(uint32_t index) {
    // This and the forwarding calls below ignore an index out of range or a window without a
    // player. The range test has to stay first, since it keeps the array access behind it within
    // bounds.
    if (index < kWindowCount && windows_[index].player) windows_[index].player->OnWindowSize(mediaIdOf(index));
}

void WindowController::OnWindowPaint(uint32_t index) {
    if (index < kWindowCount && windows_[index].player) windows_[index].player->OnWindowPaint(mediaIdOf(index));
}

void WindowController::ResetWindowZoom(uint32_t index) {
    if (index < kWindowCount && windows_[index].player) windows_[index].player->CancelZoom(mediaIdOf(index));
}

void WindowController::ForwardWindowMouseEvent(uint32_t index, const kmedia::render::MouseEventInfo& event) {
    if (index < kWindowCount && windows_[index].player) windows_[index].player->MouseEvent(mediaIdOf(index), event);
}

void WindowController::SetWindowPtzControlMode(uint32_t index, int32_t on) {
    if (index < kWindowCount && windows_[index].player) windows_[index].player->SetCruise(mediaIdOf(index), on != 0);
}

void WindowController::SetWindowRenderOption(uint32_t index, int64_t value) {
    if (index < kWindowCount && windows_[index].player) windows_[index].player->SetRenderValue(mediaIdOf(index), value);
}

int32_t WindowController::SetWindowScaleMode(uint32_t index, int32_t mode, double ratio) {
    if (index >= kWindowCount || !windows_[index].player) return 0;
    return windows_[index].player->SetScaleMode(mediaIdOf(index), mode, ratio);
}

int32_t WindowController::GetWindowDisplayParam(uint32_t index, kmedia::render::DisplayParam& out) {
    // Without a player the result is 0 and out is left untouched, so the caller should fill it
    // beforehand if it reads it regardless.
    if (index >= kWindowCount || !windows_[index].player) return 0;
    return windows_[index].player->GetDisplayParam(mediaIdOf(index), out);
}

int32_t WindowController::SetWindowDisplayParam(uint32_t index, const kmedia::render::DisplayParam& param) {
    if (index >= kWindowCount || !windows_[index].player) return 0;
    return windows_[index].player->SetDisplayParam(mediaIdOf(index), param);
}

bool WindowController::QueryWindowPlayer(uint32_t index) {
    if (index >= kWindowCount || !windows_[index].player) return false;
    return windows_[index].player->QueryProgramState();
}

bool WindowController::WaitWindowProgramGone(uint32_t index, bool /*flag*/) {
    if (index >= kWindowCount || !windows_[index].player) return false;
    windows_[index].player->WaitProgramGone(mediaIdOf(index));
    return false;
}

// ---- selection and queries ----

void WindowController::SetSelectedWindow(uint32_t index) {
    logDebug("Set SelectedWindow Index = %d", static_cast<int>(index));
    if (index >= kWindowCount) {
        {
            std::lock_guard<std::mutex> lock(windowMutex_);
            for (auto& window : windows_) window.selected = false;
        }
        // The store keeps "none" as -1.
        if (windowType_ == kPreviewWindows && config_) config_->SetSelectedIndex(-1, previewMode_);
        return;
    }
    // Selecting the selected window again does nothing: no store write and no mute calls. Code
    // that needs the mute states set anew cannot get that by repeating the selection.
    if (windows_[index].selected) return;
    WindowSet others;
    for (uint32_t i = 0; i < kWindowCount; ++i) {
        if (i == index) {
            {
                // The lock ends with this block because GetWindowStatus below takes windowMutex_
                // itself, and a std::mutex locked twice by one thread would deadlock.
                std::lock_guard<std::mutex> lock(windowMutex_);
                windows_[i].selected = true;
                if (windowType_ == kPreviewWindows && config_) {
                    config_->SetSelectedIndex(static_cast<int32_t>(index), previewMode_);
                }
            }
            PlayerAllStatus status;
            GetWindowStatus(i, 0, status);
            if (status.state != 0) SetWindowsMute({i}, false);
        } else {
            windows_[i].selected = false;
            // The foreground windows are gathered here and muted in one call after the loop. With
            // windows 0 to 3 in the foreground and 2 being selected, others becomes {0, 1, 3}.
            if (windows_[i].foreground) others.insert(i);
        }
    }
    if (!others.empty()) SetWindowsMute(others, true);
}

uint32_t WindowController::GetLastActiveWindowIndex() {
    std::lock_guard<std::mutex> lock(windowMutex_);
    // Counts down from 63 to 0. The test compares before it decrements, which keeps the unsigned
    // index from wrapping inside the body.
    for (uint32_t i = kWindowCount; i-- > 0;) {
        if (windows_[i].selected) return i;
    }
    // With nothing selected the answer is also 0, so a caller cannot tell that case from window 0
    // being selected.
    return 0;
}

// The result tells whether a player answered, not whether out was filled. A window without a
// player gives false with a made-up status in out; an index out of range gives false and leaves
// out as it was.
bool WindowController::GetWindowStatus(uint32_t index, int32_t flag, PlayerAllStatus& out) {
    if (index >= kWindowCount) return false;
    std::lock_guard<std::mutex> lock(windowMutex_);
    // mediaIdOf must work without windowMutex_, as it is called here with the mutex held.
    const DeviceMediaID id = mediaIdOf(index);
    bool result = false;
    const WindowEntry& window = windows_[index];
    if (window.player) {
        out = window.player->GetPlayerAllStatus(id, flag != 0);
        result = true;
    } else {
        out = PlayerAllStatus();
        out.streamType = config_ ? config_->GetWindowQuality(static_cast<int32_t>(index), previewMode_) : -1;
        out.playerStatus = 6;
        // The stop code left on the window decides the state. A code of 0 gives state 6 and finish
        // reason 0; a code of 7 would give state 5 and finish reason 7.
        out.state = window.stopCode != 0 ? 5 : 6;
        out.finishReason = window.stopCode;
        out.errorCode = BizMediaPlayer::finishReasonFromError(window.stopCode, false);
        out.statusBits = BizMediaPlayer::kBitProgramStatus;
    }
    // Both made-up states count as ended, so a window without a player comes through here as well.
    // windowMutex_ is still held, so applyTrafficRules must not call queries that lock it, such as
    // IsWindowOccupied.
    if (isEnded(out.state)) applyTrafficRules(index, out);
    return result;
}

bool WindowController::IsWindowPlaying(uint32_t index) {
    PlayerAllStatus status;
    GetWindowStatus(index, 0, status);
    return status.state == 1 || status.state == 2 || status.state == 3;
}

bool WindowController::GetWindowTalkStatus(uint32_t index, int32_t flag, TalkStatus& out) {
    if (index >= kWindowCount) return false;
    // Once a recorder talk has its own player, the talk status comes from that player whatever the
    // index is; otherwise the window's player reports its own talk.
    std::shared_ptr<BizMediaPlayer> player = separateTalkPlayer_.load() ? talkPlayer_ : windows_[index].player;
    if (!player) {
        out.state = 0;
        out.statusBits = BizMediaPlayer::kBitProgramStatus;
        return false;
    }
    out = player->GetTalkStatus(flag != 0);
    return true;
}

// For callers that already hold windowMutex_; others use IsWindowOccupied, which takes it. A
// window without a configuration entry counts as free.
bool WindowController::isOccupiedUnlocked(uint32_t index) {
    const WindowConfigEntry* entry = configEntry(index);
    return entry && entry->isOccupied();
}

bool WindowController::IsWindowOccupied(uint32_t index) {
    if (index >= kWindowCount) return false;
    std::lock_guard<std::mutex> lock(windowMutex_);
    return isOccupiedUnlocked(index);
}

bool WindowController::HasOccupiedWindow() {
    // The mutex is taken anew for each window inside IsWindowOccupied. Holding it around the loop
    // would deadlock.
    for (uint32_t i = 0; i < kWindowCount; ++i) {
        if (IsWindowOccupied(i)) return true;
    }
    return false;
}

std::string WindowController::GetWindowDeviceID(uint32_t index) {
    const WindowConfigEntry* entry = configEntry(index);
    return entry ? entry->DeviceID : std::string();
}

int32_t WindowController::GetWindowChannelID(uint32_t index) {
    const WindowConfigEntry* entry = configEntry(index);
    return entry ? entry->ChannelID : -1;
}

std::string WindowController::GetWindowGroupID(uint32_t index) {
    const WindowConfigEntry* entry = configEntry(index);
    return entry ? entry->GroupID : std::string();
}

int32_t WindowController::GetWindowQuality(uint32_t index) {
    return config_ ? config_->GetWindowQuality(static_cast<int32_t>(index), previewMode_) : -1;
}

int32_t WindowController::GetForegroundWindowIndex() {
    WindowConfigRecord* record = currentConfig();
    // Without a configuration record this gives 64, the value of kNoWindow, while
    // GetPageLayoutIndex gives -1. Callers have to test for the right one.
    const int32_t value = record ? record->ForeIndex : static_cast<int32_t>(kNoWindow);
    logDebug("GetForegroundWindowIndex:: foreIndex = %d", value);
    return value;
}

int32_t WindowController::GetForegroundWindowNum() {
    WindowConfigRecord* record = currentConfig();
    const int32_t value = record ? record->ForeNum : static_cast<int32_t>(kNoWindow);
    logDebug("GetForegroundWindowNum:: foreNum = %d", value);
    return value;
}

int32_t WindowController::GetPageLayoutIndex() {
    WindowConfigRecord* record = currentConfig();
    return record ? record->PageLayoutIndex : -1;
}

void WindowController::SetPageLayoutIndex(int32_t value) {
    WindowConfigRecord* record = currentConfig();
    if (!record) return;
    if (windowType_ == kPreviewWindows) {
        // Preview layouts go through the store, which is told the preview mode they belong to; a
        // playback layout is just set in the current record.
        config_->SetPageLayout(value, previewMode_);
    } else {
        record->PageLayoutIndex = value;
    }
}

WindowConfigRecord* WindowController::GetWindowConfigTable() { return currentConfig(); }

// ---- talk ----

bool WindowController::StartMicrophone(uint32_t index, int32_t talkMode, int32_t talkType, bool flag) {
    if (index >= kWindowCount) return false;
    // Even a recorder talk, which gets a player of its own, requires the window to have a player
    // already.
    std::shared_ptr<BizMediaPlayer> windowPlayer = windows_[index].player;
    if (!windowPlayer) {
        logError("Start microphone failed, no preview player:%u", index);
        return false;
    }
    // One talk at a time: the controller keeps one talk window and one
    // recorder-talk player, so a talk still running when another starts
    // would go on sending the microphone to its camera, its window muted,
    // with nothing left to stop it.
    const uint32_t running = talkWindowIndex_.load();
    // StopMicrophone leaves talkWindowIndex_ naming the last talk window, so an index in range
    // does not prove that a talk is running. A talk player that still exists is stopped whatever
    // its state; a talk through the window's player is stopped unless its state is 0, 5 or 6.
    if (running < kWindowCount) {
        std::shared_ptr<BizMediaPlayer> talking = talkTarget(running);
        const int32_t state = talking ? talking->GetTalkStatus(false).state : 0;
        if (talkPlayer_ || (state != 0 && state != 5 && state != 6)) StopMicrophone(running);
    }
    DeviceMediaID id = mediaIdOf(index);
    // The callbacks read the talk window index on engine threads, so it is stored before StartTalk
    // can cause any of them.
    talkWindowIndex_.store(index);
    separateTalkPlayer_.store(false);
    std::shared_ptr<BizMediaPlayer> target = windowPlayer;
    if (talkType == kRecorderTalk) {
        // The window's own sound is silenced during a recorder talk, and StopMicrophone turns it
        // on again. This must come before the id is changed below, while it still carries the
        // window's render handle.
        windowPlayer->SetRenderMuted(id, true, -1.0f);
        std::shared_ptr<BizMediaPlayer> created = CreatePlayer(index, true);
        if (created && !created->IsNVRTalkPlayer()) {
            // Not a recorder-talk player: it must not call back.
            created->ClearStatusCallback();
            created.reset();
        }
        if (!created) {
            logError("Start microphone failed, create nvr player failed: %u", index);
            return false;
        }
        created->SetStatusCallback(&WindowController::NVRTalkPlayerCallback, this);
        // A fresh handle gives the talk program a name apart from the window's program. It is kept
        // in the member so that the sound switches can address the same program later.
        talkRenderHandle_.store(NewRenderHandle());
        id.renderHandle = talkRenderHandle_.load();
        id.channelID = -1;
        // Without a provider the id keeps the native window that mediaIdOf gave it.
        if (windowHandleProvider_) id.windowHandle = static_cast<int64_t>(windowHandleProvider_(index, true));
        // The replaced player comes back from setTalkPlayer and is released when previous goes out
        // of scope, outside playersMutex_. Its callback is cleared first so that it cannot report
        // as the current talk.
        std::shared_ptr<BizMediaPlayer> previous = setTalkPlayer(created);
        if (previous) previous->ClearStatusCallback();
        target = created;
        separateTalkPlayer_.store(true);
    } else if (std::shared_ptr<BizMediaPlayer> previous = setTalkPlayer(nullptr)) {
        // A leftover talk player has to go before a talk through the window's player, because
        // talkTarget would keep preferring it and later stop and sound calls would miss the new
        // talk.
        previous->ClearStatusCallback();
    }
    // The true below means that the start was requested. How the talk fares is read through
    // GetWindowTalkStatus.
    target->StartTalk(id, talkMode, flag);
    return true;
}

bool WindowController::StopMicrophone(uint32_t index) {
    if (index >= kWindowCount) return false;
    // With a recorder talk running, any valid index stops it, but the index also picks the window
    // that is reported and unmuted below. It should therefore be the one the talk was started
    // with.
    std::shared_ptr<BizMediaPlayer> target = talkTarget(index);
    if (!target) return false;
    target->StopTalk(0);
    if (separateTalkPlayer_.load() && talkPlayer_) {
        // Taking the player out of the member first makes talkTarget fall back to the window's
        // player, while the local pointer keeps it alive until its callback is cleared.
        std::shared_ptr<BizMediaPlayer> talk = setTalkPlayer(nullptr);
        talk->ClearStatusCallback();
        // With its callback cleared the talk player can no longer report its end, so the listener
        // is told here, under the window's render handle and not the talk's.
        if (StatusListener* l = listener()) l->onWindowStatus(GetWindowRenderHandle(index), true);
        if (windows_[index].player) windows_[index].player->SetRenderMuted(mediaIdOf(index), false, -1.0f);
    }
    return true;
}

// Voice processing in talk is the echo canceller; voice enhancement is the
// noise suppression and gain control of the talk program.
bool WindowController::EnableTalkVoiceProcessing(uint32_t index) {
    if (index >= kWindowCount) return false;
    std::shared_ptr<BizMediaPlayer> target = talkTarget(index);
    if (!target) return false;
    // Echo cancelling is switched just for the talk window of a recorder talk. In other cases
    // nothing changes and the result is still true, which means no more than that a player was
    // found.
    if (index == talkWindowIndex_.load() && separateTalkPlayer_.load()) target->EnableTalkEchoCancel();
    return true;
}

bool WindowController::DisableTalkVoiceProcessing(uint32_t index) {
    if (index >= kWindowCount) return false;
    std::shared_ptr<BizMediaPlayer> target = talkTarget(index);
    if (!target) return false;
    if (index == talkWindowIndex_.load() && separateTalkPlayer_.load()) target->DisableTalkEchoCancel();
    return true;
}

bool WindowController::SetTalkVoiceEnhance(uint32_t index, int32_t on) {
    if (index >= kWindowCount) return false;
    std::shared_ptr<BizMediaPlayer> target = talkTarget(index);
    if (!target) return false;
    // Unlike the echo canceller, this switch reaches the target for any window, including a talk
    // that runs through the window's own player.
    if (on != 0) {
        target->EnableTalkNoiseControl();
    } else {
        target->DisableTalkNoiseControl();
    }
    return true;
}

bool WindowController::CloseChannelWindows(const WindowSet& windows) {
    if (!isValidWindowSet(windows)) return false;
    std::vector<int32_t> channels;
    for (uint32_t index : windows) {
        const WindowConfigEntry* entry = configEntry(index);
        // The channels are read before the loop below clears the windows. A window without an
        // entry adds -1, so the list keeps one item per window in ascending window order.
        channels.push_back(entry ? entry->ChannelID : -1);
    }
    const uint32_t first = *windows.begin();
    // Just the player of the lowest window in the set is told about the channels, and it must
    // happen before ReleaseWindowPlayer drops that player.
    if (windows_[first].player) windows_[first].player->UpdateChannels(mediaIdOf(first), {}, channels);
    for (uint32_t index : windows) {
        ReleaseWindowPlayer(index, 0);
        ClearWindows({index});
    }
    return true;
}

}  // namespace kbusiness::media
