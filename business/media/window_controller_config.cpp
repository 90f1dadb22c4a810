// Applying window-configuration requests: the store merges a request into
// the remembered windows (a dry run first, to learn what goes and what
// comes), the controller stops the windows that lose their device, the store
// keeps the change, and the windows that got a device are played.

#include "business/media/window_controller.h"

namespace kbusiness::media {

uint32_t WindowController::ApplyWindowConfigOperation(uint32_t index, bool whole, bool apply, bool persist,
                                                      WindowConfigRecord& record) {
    if (!config_) return kNoWindow;
    const auto windowIndex = static_cast<int32_t>(index);
    if (windowType_ == kPreviewWindows) {
        if (whole) {
            config_->AddPreviewWindows(windowIndex, apply, persist, previewMode_, record);
            return index;
        }
        if (index < kWindowCount) {
            // A refused placement (no device requested) is no step.
            return config_->SetPreviewWindow(windowIndex, false, apply, persist, previewMode_, record) ? index
                                                                                                      : kNoWindow;
        }
        const int32_t chosen = config_->AddPreviewWindow(apply, persist, previewMode_, record);
        return chosen >= 0 && chosen < static_cast<int32_t>(kWindowCount) ? static_cast<uint32_t>(chosen) : kNoWindow;
    }
    if (windowType_ == kPlaybackWindows) {
        // Playback windows are never persisted.
        if (whole) {
            config_->AddPlaybackWindows(apply, false, record);
            return index;
        }
        if (index < kWindowCount) return config_->SetPlaybackWindow(windowIndex, apply, false, record) ? index : kNoWindow;
        return kNoWindow;
    }
    return kNoWindow;
}

bool WindowController::UpdateWindowConfig(uint32_t index, int64_t startTime, WindowConfigRecord& record) {
    logDebug("Update single window config");
    WindowConfigRecord copy = record;
    if (ApplyWindowConfigOperation(index, false, false, false, record) == kNoWindow) return false;
    // The real step must meet the windows the dry run met: with the removed
    // windows already emptied the store could choose one of them instead,
    // and the window played below would not be the one it keeps.
    const WindowSet removed = stopRemovedPlayers(record);
    const uint32_t chosen = ApplyWindowConfigOperation(index, false, true, true, copy);
    if (chosen == kNoWindow) {
        // Nothing kept: the removed windows stay stopped and are emptied.
        ClearWindows(removed);
        return false;
    }
    clearRemovedWindows(removed);
    WindowConfigOperationAdd(startTime, record);
    SetSelectedWindow(chosen);
    return true;
}

bool WindowController::AddWindowConfig(WindowConfigRecord& record) { return UpdateWindowConfig(kNoWindow, -1, record); }

uint32_t WindowController::ApplyWindowConfigAt(uint32_t index, int64_t startTime, WindowConfigRecord& record) {
    WindowConfigRecord copy = record;
    const auto startIndex = static_cast<int32_t>(index);
    if (config_ && windowType_ == kPreviewWindows) {
        config_->AddPreviewWindows(startIndex, false, false, previewMode_, record);
    } else if (config_ && windowType_ == kPlaybackWindows) {
        config_->AddPlaybackWindows(false, false, record);
    }
    // As in UpdateWindowConfig: the real step meets what the dry run met.
    const WindowSet removed = stopRemovedPlayers(record);
    if (config_ && windowType_ == kPreviewWindows) {
        config_->AddPreviewWindows(startIndex, true, true, previewMode_, copy);
    } else if (config_ && windowType_ == kPlaybackWindows) {
        config_->AddPlaybackWindows(true, false, copy);
    } else {
        index = kNoWindow;
    }
    clearRemovedWindows(removed);
    WindowConfigOperationAdd(startTime, record);
    SetSelectedWindow(index);
    return index;
}

uint32_t WindowController::ApplyWindowConfig(WindowConfigRecord& record) {
    return ApplyWindowConfigAt(kNoWindow, -1, record);
}

void WindowController::StopRemovedWindows(const WindowConfigRecord& record) {
    ClearWindows(stopRemovedPlayers(record));
}

WindowController::WindowSet WindowController::stopRemovedPlayers(const WindowConfigRecord& record) {
    if (record.removedWindows.empty()) return {};
    WindowSet removed;
    for (const WindowConfigEntry& entry : record.removedWindows) removed.insert(static_cast<uint32_t>(entry.WindowIndex));
    if (!isValidWindowSet(removed)) return {};
    Stop(removed, 0);
    return removed;
}

void WindowController::clearRemovedWindows(const WindowSet& removed) {
    for (uint32_t index : removed) {
        if (IsWindowOccupied(index)) {
            notifyWindow(index);
        } else {
            ClearWindows({index});
        }
    }
}

void WindowController::WindowConfigOperationAdd(int64_t startTime, WindowConfigRecord& record) {
    if (record.addedWindows.empty() || record.addedWindows.count() > WindowConfigList::kCapacity) return;
    WindowSet playSet;
    for (const WindowConfigEntry& entry : record.addedWindows) {
        if (!WindowConfigRecord::isWindowIndex(entry.WindowIndex)) continue;
        const auto w = static_cast<uint32_t>(entry.WindowIndex);
        record.windows[w] = entry;
        notifyWindow(w);
        if (windows_[w].foreground) {
            playSet.insert(w);
            logDebug("WindowConfigOperationAdd:: windowIndex = %u", w);
        }
    }
    Play(playSet, startTime, true);
}

bool WindowController::SwitchWindowQuality(const WindowSet& windows, int32_t quality) {
    if (!isValidWindowSet(windows)) return false;
    bool result = true;
    for (uint32_t c : windows) {
        if (config_) config_->SetWindowQuality(static_cast<int32_t>(c), quality, previewMode_);
        if (!IsWindowOccupied(c)) continue;
        if (windows_[c].player) {
            const bool ok = windows_[c].player->ChangeStreamType(mediaIdOf(c), quality);
            result = result && ok;
        } else {
            Play({c}, -1, true);
        }
    }
    return result;
}

}  // namespace kbusiness::media
