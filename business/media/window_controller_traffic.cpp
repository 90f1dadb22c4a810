// The traffic meter's side of the controller: received bytes counted on
// every traffic event, the once-a-second report, the pause when a metered
// network passes its limit, and the network-mode switch.

#include "business/media/window_controller.h"

namespace kbusiness::media {

// Without a listener this returns false even while the meter is paused.
bool WindowController::IsTrafficPaused() const {
    return listener() != nullptr && meter_->isMetered() && meter_->isPaused();
}

// Windows in a mode that is set but not metered keep `out` as it came in. In metered mode a local
// window is matched first, so it never receives error 17 or 18, whatever the meter's state.
void WindowController::applyTrafficRules(uint32_t index, PlayerAllStatus& out) {
    const int32_t mode = meter_->mode();
    if (mode == TrafficMeter::kModeNotSet) {
        out.errorCode = 16;
        return;
    }
    if (mode != TrafficMeter::kModeMetered) return;
    const int32_t state = meter_->state();
    if (mediaIdOf(index).isLocal) {
        out.state = 5;
    } else if (state == TrafficMeter::kPausedElsewhere) {
        out.state = 5;
        out.errorCode = 17;
    } else if (state == TrafficMeter::kPaused) {
        out.state = 5;
        out.statusBits = BizMediaPlayer::kBitProgramStatus;
        out.errorCode = 18;
    }
}

WindowController::WindowSet WindowController::occupiedForegroundWindows() {
    WindowSet set;
    for (uint32_t i = 0; i < kWindowCount; ++i) {
        if (windows_[i].foreground && IsWindowOccupied(i)) set.insert(i);
    }
    return set;
}

void WindowController::replayAfterTraffic() {
    const WindowSet set = occupiedForegroundWindows();
    // The stored time must be read here, before the next line clears it to -1, the value used when
    // there is no time to resume from. It is cleared even with no window to play, so an old
    // position cannot leak into a later resume.
    if (!set.empty()) Play(set, resumeTime_.load(), true);
    resumeTime_.store(-1);
}

void WindowController::ResumeAfterTrafficPause() {
    meter_->setState(TrafficMeter::kCounting);
    replayAfterTraffic();
}

void WindowController::ContinueWithoutTrafficLimit() {
    meter_->setState(TrafficMeter::kLimitLifted);
    replayAfterTraffic();
}

// Call with playersMutex_ held. In shared mode the windows use one player, so the first one found
// gives the whole rate; adding them up would count the same stream once per window.
double WindowController::trafficRateLocked() const {
    if (IsSharedPlayerMode()) {
        for (const auto& window : windows_) {
            if (window.player) return window.player->getDataRate();
        }
        return 0.0;
    }
    double rate = 0.0;
    for (const auto& window : windows_) {
        if (window.player) rate += window.player->getDataRate();
    }
    return rate;
}

double WindowController::GetTrafficRate() const {
    std::lock_guard<std::mutex> lock(playersMutex_);
    return trafficRateLocked();
}

void WindowController::onTrafficEvent(const DeviceMediaID& id, BizMediaPlayer* player) {
    meter_->add(static_cast<int64_t>(player->GetTransferValue(id)));
    StatusListener* l = listener();
    if (meter_->isMetered() && meter_->state() == TrafficMeter::kLimitReached) {
        // The position is read before the state changes; an event that loses the change simply
        // drops it.
        const int64_t playTime = player->GetCurrentPlayTime(id);
        // Only the event that moves the state on reports the pause.
        if (meter_->changeState(TrafficMeter::kLimitReached, TrafficMeter::kPaused)) {
            resumeTime_.store(playTime);
            if (l) l->onDataUsageLimit(1, {static_cast<uint64_t>(id.renderHandle)});
        }
    }
    const int64_t now = nowMs();
    int64_t last = lastTrafficReport_.load();
    if (now - last < kTrafficReportIntervalMs) return;
    // Two threads may both pass the interval check with the same `last`, and the exchange lets one
    // of them report. With an interval of 1000 and a last report at 5000, an event at 5999 stops
    // above and one at 6000 gets here. Bytes of events that stop early are already in the total.
    if (!lastTrafficReport_.compare_exchange_strong(last, now)) return;
    double rate = 0.0;
    {
        // The lock ends with this block, so a listener that calls GetTrafficRate from its callback
        // does not deadlock.
        std::lock_guard<std::mutex> lock(playersMutex_);
        rate = trafficRateLocked();
    }
    if (l) l->onTrafficStatistics(meter_->totalBytes(), rate);
}

void WindowController::ChangeNetworkMode(int32_t mode) {
    meter_->setMode(mode);
    const int32_t previous = dataUsageMode_;
    dataUsageMode_ = mode;
    const WindowSet set = occupiedForegroundWindows();
    // The new mode is already stored in the meter and in dataUsageMode_, so it holds for later
    // playback too.
    if (set.empty()) return;
    const uint32_t lowest = *set.begin();
    const bool lowestLocal = mediaIdOf(lowest).isLocal;
    auto startFromLowest = [&]() -> int64_t {
        if (windowType_ != kPlaybackWindows || !windows_[lowest].player) return -1;
        return windows_[lowest].player->GetCurrentPlayTime(mediaIdOf(lowest));
    };
    // Only a change from another mode into metered gets past this block. Of the remaining changes,
    // mode 2 replays the windows and other values leave them as they are.
    if (previous == TrafficMeter::kModeMetered || mode != TrafficMeter::kModeMetered) {
        if (mode == 2) Play(set, startFromLowest(), true);
        return;
    }
    StatusListener* l = listener();
    if (meter_->isPaused()) {
        if (!l) return;
        if (windowType_ == kPlaybackWindows) {
            if (lowestLocal) return;
            // The position has to be taken before Stop below, so that replayAfterTraffic can
            // continue from it.
            if (windows_[lowest].player) resumeTime_.store(startFromLowest());
            std::vector<uint64_t> handles;
            for (uint32_t index : set) handles.push_back(GetWindowRenderHandle(index));
            l->onDataUsageLimit(0, handles);
            Stop(set, 0);
        } else {
            bool any = false;
            // Each remote window gets its own call here, unlike the single call with all handles
            // for playback windows. If all windows are local, nothing is reported or stopped.
            for (uint32_t index : set) {
                if (mediaIdOf(index).isLocal) continue;
                any = true;
                l->onDataUsageLimit(0, {GetWindowRenderHandle(index)});
            }
            if (any) Stop(set, 0);
        }
        return;
    }
    if (windowType_ == kPreviewWindows) {
        WindowSet remote;
        for (uint32_t index : set) {
            if (!mediaIdOf(index).isLocal) remote.insert(index);
        }
        if (!remote.empty()) Play(remote, -1, true);
    } else if (windowType_ == kPlaybackWindows) {
        // The lowest window decides for the whole set: if it is local nothing restarts, otherwise
        // all start from its current time.
        if (!lowestLocal) Play(set, startFromLowest(), true);
    } else {
        Play(set, -1, true);
    }
}

}  // namespace kbusiness::media
