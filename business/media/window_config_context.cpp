/*
 * Keeps which device each window shows, in one record for preview, one for VIP preview and one for
 * playback, and mirrors them in a store when one is open. The placing calls all go through
 * place(), which runs a change on the record, collects the removed and added windows, and then
 * either keeps the outcome, saving it if asked, or undoes it for a dry run; the caller gets the
 * outcome in its request either way. The smaller setters change the record in memory first and
 * then write to the store. Without a store the records live in memory alone.
 */
#include "business/media/window_config_context.h"

#include <array>
#include <utility>
#include <vector>

namespace kbusiness::media {

namespace {

constexpr int32_t kMaxWindows = WindowConfigRecord::kMaxWindows;
// "No window" of the single-window placement.
constexpr int32_t kNoWindow = 64;

size_t at(int32_t index) { return static_cast<size_t>(index); }

// Puts a copy of window `index`, as it is now, on `list`.
void listWindow(WindowConfigList& list, const WindowConfigRecord& record, int32_t index) {
    // The stored entry may still carry the WindowIndex of its request or of its place before a
    // swap, so the copy gets the real one.
    WindowConfigEntry copy = record.windows[at(index)];
    copy.WindowIndex = index;
    list.add(copy);
}

// Fills window `index` with `entry` and lists it as added.
void fillWindow(WindowConfigRecord& record, int32_t index, const WindowConfigEntry& entry) {
    record.windows[at(index)] = entry;
    listWindow(record.addedWindows, record, index);
}

// Lists window `index` as removed and fills it with `entry`.
void replaceWindow(WindowConfigRecord& record, int32_t index, const WindowConfigEntry& entry) {
    // Has to come before the fill, which overwrites the entry being listed.
    listWindow(record.removedWindows, record, index);
    fillWindow(record, index, entry);
}

// The first window (other than `except`) that shows the device and channel of `entry`; -1 when none.
int32_t findShowing(const WindowConfigRecord& record, const WindowConfigEntry& entry, int32_t except = -1) {
    // All windows are searched, not just those within the capacity, so a device in a window beyond
    // it is found too.
    for (int32_t w = 0; w < kMaxWindows; ++w) {
        const WindowConfigEntry& window = record.windows[at(w)];
        if (w != except && window.isOccupied() && window.showsSameAs(entry)) return w;
    }
    return -1;
}

// The header, the windows and the result lists; the caller's own request
// list stays as the caller made it.
void copyResult(const WindowConfigRecord& from, WindowConfigRecord& to) {
    if (&from == &to) return;
    to.windowCount = from.windowCount;
    to.ForeNum = from.ForeNum;
    to.ForeIndex = from.ForeIndex;
    to.SelectedWindowIndex = from.SelectedWindowIndex;
    to.PageLayoutIndex = from.PageLayoutIndex;
    to.TourRoundRate = from.TourRoundRate;
    to.windows = from.windows;
    to.removedWindows = from.removedWindows;
    to.addedWindows = from.addedWindows;
}

// The single-window operations place the first requested entry; none, or
// one without a device, requests nothing.
const WindowConfigEntry* firstRequested(const WindowConfigRecord& request) {
    if (request.requestedWindows.empty() || !request.requestedWindows[0].isOccupied()) return nullptr;
    return &request.requestedWindows[0];
}

}  // namespace

WindowConfigContext::WindowConfigContext(const std::string& databasePath, const std::string& tablePrefix) {
    // A failed open leaves persistent_ false, and from then on the store is skipped.
    if (!databasePath.empty()) persistent_ = store_.open(databasePath, tablePrefix);
}

WindowConfigContext::~WindowConfigContext() {
    if (persistent_) store_.close();
}

const char* WindowConfigContext::previewTypeName(int32_t type) {
    return type == 1 ? WindowConfigStore::kPreviewVipType : WindowConfigStore::kPreviewType;
}

// Type 1 alone has a record of its own; 0, 2 and any other value share the ordinary preview
// record.
WindowConfigRecord& WindowConfigContext::previewRecord(int32_t type) { return type == 1 ? previewVip_ : preview_; }

// This is the live record, not a copy: changes made through the pointer do not reach the store by
// themselves.
WindowConfigRecord* WindowConfigContext::GetPreviewConfig(int32_t type) { return &previewRecord(type); }

WindowConfigRecord* WindowConfigContext::GetPlaybackConfig() { return &playback_; }

// Runs change on the stored record and returns what change returns. The result lists are emptied
// first, so they describe this step alone. With apply the record stays changed and is saved if
// asked; without it the old record is put back. In both cases the request receives the windows and
// lists as they are after the change, so a caller can look at a step before taking it.
template <typename Change>
auto WindowConfigContext::place(WindowConfigRecord& record, const char* typeName, bool apply, bool save,
                                WindowConfigRecord& request, Change change) {
    // Taken first: the request may be the stored record itself.
    const WindowConfigList requested = request.requestedWindows;
    WindowConfigRecord before;
    if (!apply) before = record;
    record.removedWindows.clear();
    record.addedWindows.clear();
    const auto result = change(record, requested);
    if (apply) {
        // A dry run writes nothing: the file must keep matching the records.
        if (save && persistent_) store_.saveAll(typeName, record);
        copyResult(record, request);
    } else {
        // The outcome is moved out before the old record is moved back in, since that assignment
        // would destroy it.
        WindowConfigRecord outcome = std::move(record);
        record = std::move(before);
        copyResult(outcome, request);
    }
    return result;
}

// Brings the record in line with the whole requested list in three passes: windows that already
// show a requested device are kept, the remaining entries are given windows by the rule, and
// windows in neither group are cleared. kept and taken mark windows, placed marks entries. An
// entry that finds no usable window is skipped and does not appear in addedWindows.
void WindowConfigContext::placeBatch(WindowConfigRecord& record, const WindowConfigList& requested,
                                     const BatchRule& rule) {
    const int32_t capacity = record.capacity();
    std::array<bool, kMaxWindows> kept{};
    std::array<bool, kMaxWindows> taken{};
    std::vector<bool> placed(at(requested.count()), false);

    // Windows already showing a requested device keep it.
    for (int32_t i = 0; i < requested.count(); ++i) {
        const WindowConfigEntry& entry = requested[i];
        if (!entry.isOccupied()) {
            placed[at(i)] = true;  // asks for nothing
            continue;
        }
        for (int32_t w = 0; w < kMaxWindows; ++w) {
            const WindowConfigEntry& window = record.windows[at(w)];
            if (window.isOccupied() && window.showsSameAs(entry)) {
                // No break here: every window that shows the device is kept, even one beyond the
                // capacity.
                kept[at(w)] = true;
                placed[at(i)] = true;
            }
        }
    }

    // The others take the first usable window from the start on.
    const int32_t start = rule.startIndex >= 0 && rule.startIndex < capacity ? rule.startIndex : 0;
    for (int32_t i = 0; i < requested.count(); ++i) {
        if (placed[at(i)]) continue;
        for (int32_t k = 0; k < capacity; ++k) {
            // With capacity 4 and start 2, wrapping tries windows 2, 3, 0, 1; without wrapping it
            // tries 2 and 3, then k = 2 gives 4 and the loop ends.
            const int32_t w = rule.wrap ? (start + k) % capacity : start + k;
            if (w >= capacity) break;
            if (kept[at(w)] || taken[at(w)]) continue;
            const WindowConfigEntry& window = record.windows[at(w)];
            // An occupied window is skipped unless the rule overwrites. A free one is skipped when
            // only VIP windows count and it is not one; the VIP test does not apply to occupied
            // windows.
            if (window.isOccupied() ? !rule.overwrite : rule.vipWindowsOnly && window.IsVIP != 1) continue;
            if (window.isOccupied()) listWindow(record.removedWindows, record, w);
            fillWindow(record, w, requested[i]);
            taken[at(w)] = true;
            break;
        }
    }

    // What is no longer requested goes.
    for (int32_t w = 0; w < kMaxWindows; ++w) {
        if (!record.windows[at(w)].isOccupied() || kept[at(w)] || taken[at(w)]) continue;
        listWindow(record.removedWindows, record, w);
        record.windows[at(w)].clear();
    }
}

bool WindowConfigContext::AddPreviewWindows(int32_t startIndex, bool apply, bool save, int32_t type,
                                            WindowConfigRecord& request) {
    WindowConfigRecord& record = previewRecord(type);
    // A start outside the page (64 from the controller) has no preferred
    // window: the scan starts at 0, and from 0 it never overwrites.
    const int32_t start = startIndex >= 0 && startIndex < record.capacity() ? startIndex : 0;
    BatchRule rule;
    rule.startIndex = start;
    rule.wrap = start != 0;
    rule.overwrite = start != 0;
    rule.vipWindowsOnly = type == 1;
    return place(record, previewTypeName(type), apply, save, request,
                 [&](WindowConfigRecord& r, const WindowConfigList& requested) {
                     placeBatch(r, requested, rule);
                     return true;
                 });
}

bool WindowConfigContext::AddPlaybackWindows(bool apply, bool save, WindowConfigRecord& request) {
    BatchRule rule;
    rule.overwrite = true;
    return place(playback_, WindowConfigStore::kPlaybackType, apply, save, request,
                 [&](WindowConfigRecord& r, const WindowConfigList& requested) {
                     placeBatch(r, requested, rule);
                     return true;
                 });
}

bool WindowConfigContext::SetPreviewWindow(int32_t windowIndex, bool moveExisting, bool apply, bool save,
                                           int32_t type, WindowConfigRecord& request) {
    // Checked before place(), so a refused call leaves the records and the request untouched, and
    // the change can rely on requested[0] and the index.
    if (!WindowConfigRecord::isWindowIndex(windowIndex) || !firstRequested(request)) return false;
    const char* typeName = previewTypeName(type);
    return place(previewRecord(type), typeName, apply, save, request,
                 [&](WindowConfigRecord& r, const WindowConfigList& requested) {
                     return placeInto(r, typeName, windowIndex, requested[0], moveExisting, apply);
                 });
}

bool WindowConfigContext::placeInto(WindowConfigRecord& record, const char* typeName, int32_t windowIndex,
                                    const WindowConfigEntry& requested, bool moveExisting, bool apply) {
    const WindowConfigEntry& target = record.windows[at(windowIndex)];
    // The same device and channel in another group, or with another IsLocal, counts as different
    // and is placed anew.
    const bool same = target.isOccupied() && target.showsSameAs(requested) && target.GroupID == requested.GroupID &&
                      target.IsLocal == requested.IsLocal;
    bool replace = !same;
    WindowConfigEntry entry = requested;

    // The target itself is left out of the search; otherwise a device already in place would be
    // found as its own old window and cleared.
    const int32_t other = findShowing(record, requested, windowIndex);
    if (other >= 0) {
        if (moveExisting) {
            // The device moves with the settings it had in its old window.
            const WindowConfigEntry& old = record.windows[at(other)];
            entry.Quality = old.Quality;
            entry.QualityGiven = old.QualityGiven;
            entry.DisplayMode = old.DisplayMode;
            entry.VoiceEnable = old.VoiceEnable;
            entry.IsVIP = old.IsVIP;
            entry.displayParam = old.displayParam ? std::make_shared<kmedia::render::DisplayParam>(*old.displayParam)
                                                  : nullptr;
            // old is a reference into the record, so the settings are read and the window listed
            // before it is cleared.
            listWindow(record.removedWindows, record, other);
            record.windows[at(other)].clear();
            // Only a real step touches the file; a dry run is undone in memory.
            if (apply && persistent_) store_.deleteWindowInfo(typeName, other);
        } else {
            // The device stays where it is and the target keeps its content; the call still
            // returns true, with both result lists empty.
            replace = false;
        }
    }
    if (replace) {
        if (target.isOccupied()) listWindow(record.removedWindows, record, windowIndex);
        fillWindow(record, windowIndex, entry);
    }
    return true;
}

int32_t WindowConfigContext::AddPreviewWindow(bool apply, bool save, int32_t type, WindowConfigRecord& request) {
    if (!firstRequested(request)) return kNoWindow;
    return place(previewRecord(type), previewTypeName(type), apply, save, request,
                 [](WindowConfigRecord& r, const WindowConfigList& requested) {
                     return placeAnywhere(r, requested[0]);
                 });
}

// Picks a window in three steps: one that already shows the device, else the first free one within
// the capacity, else the one after the selection. The return value is the window the device ends
// up in.
int32_t WindowConfigContext::placeAnywhere(WindowConfigRecord& record, const WindowConfigEntry& requested) {
    const int32_t shown = findShowing(record, requested);
    if (shown >= 0) {
        WindowConfigEntry& window = record.windows[at(shown)];
        if (window.GroupID != requested.GroupID || window.IsLocal != requested.IsLocal) {
            replaceWindow(record, shown, requested);
        } else if (requested.QualityGiven != 0 && requested.Quality != window.Quality) {
            // A quality change alone is not a replacement, so it appears in windows but not in the
            // removed or added lists.
            window.Quality = requested.Quality;
        }
        return shown;
    }
    const int32_t capacity = record.capacity();
    for (int32_t w = 0; w < capacity; ++w) {
        if (!record.windows[at(w)].isOccupied()) {
            fillWindow(record, w, requested);
            return w;
        }
    }
    // All full: the window after the selected one gives way.
    const int32_t selected = record.SelectedWindowIndex;
    // With capacity 4, selected 1 gives window 2, selected 3 wraps to 0, and -1 gives 0. A
    // selection outside the capacity falls back to 0 as well.
    const int32_t w = selected >= -1 && selected < capacity ? (selected + 1) % capacity : 0;
    replaceWindow(record, w, requested);
    return w;
}

bool WindowConfigContext::SetPlaybackWindow(int32_t windowIndex, bool apply, bool save, WindowConfigRecord& request) {
    if (!WindowConfigRecord::isWindowIndex(windowIndex) || !firstRequested(request)) return false;
    return place(playback_, WindowConfigStore::kPlaybackType, apply, save, request,
                 [&](WindowConfigRecord& r, const WindowConfigList& requested) {
                     return placePlayback(r, windowIndex, requested[0]);
                 });
}

bool WindowConfigContext::placePlayback(WindowConfigRecord& record, int32_t windowIndex,
                                        const WindowConfigEntry& requested) {
    const WindowConfigEntry& window = record.windows[at(windowIndex)];
    if (!window.isOccupied()) {
        fillWindow(record, windowIndex, requested);
    } else if (!window.showsSameAs(requested)) {
        // Reached when showsSameAs fails: unlike in placeInto, a different GroupID or IsLocal is
        // not compared here and replaces nothing by itself.
        replaceWindow(record, windowIndex, requested);
    }
    return true;
}

// False means the index is out of range, the window was already empty, or the store's delete
// failed; in the last case the window is already cleared in memory.
bool WindowConfigContext::clearWindow(WindowConfigRecord& record, const char* typeName, int32_t windowIndex) {
    if (!WindowConfigRecord::isWindowIndex(windowIndex) || !record.windows[at(windowIndex)].isOccupied())
        return false;
    record.removedWindows.clear();
    record.addedWindows.clear();
    listWindow(record.removedWindows, record, windowIndex);
    record.windows[at(windowIndex)].clear();
    return !persistent_ || store_.deleteWindowInfo(typeName, windowIndex);
}

bool WindowConfigContext::ClearPreviewWindow(int32_t windowIndex, int32_t type) {
    return clearWindow(previewRecord(type), previewTypeName(type), windowIndex);
}

bool WindowConfigContext::ClearPlaybackWindow(int32_t windowIndex) {
    return clearWindow(playback_, WindowConfigStore::kPlaybackType, windowIndex);
}

bool WindowConfigContext::saveHeader(const char* typeName, const WindowConfigRecord& record) {
    return !persistent_ || store_.saveWindowConfig(typeName, record);
}

bool WindowConfigContext::saveAll(const char* typeName, const WindowConfigRecord& record) {
    return !persistent_ || store_.saveAll(typeName, record);
}

bool WindowConfigContext::SetForegroundRange(int32_t foreNum, int32_t foreIndex, int32_t type) {
    if (foreIndex < -1 || foreIndex >= kMaxWindows) return false;
    WindowConfigRecord& record = previewRecord(type);
    record.ForeNum = foreNum;
    record.ForeIndex = foreIndex;
    return saveHeader(previewTypeName(type), record);
}

// The column both picks the field in memory and names what the store updates. Any column other
// than Quality lands in VoiceEnable, so a new column needs a case of its own here.
bool WindowConfigContext::setWindowValue(int32_t windowIndex, int32_t type, WindowConfigStore::Column column,
                                         int32_t value) {
    if (!WindowConfigRecord::isWindowIndex(windowIndex)) return false;
    WindowConfigEntry& window = previewRecord(type).windows[at(windowIndex)];
    (column == WindowConfigStore::Column::Quality ? window.Quality : window.VoiceEnable) = value;
    return !persistent_ || store_.updateWindowInfoColumn(previewTypeName(type), windowIndex, column, value);
}

bool WindowConfigContext::SetWindowQuality(int32_t windowIndex, int32_t quality, int32_t type) {
    return setWindowValue(windowIndex, type, WindowConfigStore::Column::Quality, quality);
}

int32_t WindowConfigContext::GetWindowQuality(int32_t windowIndex, int32_t type) {
    return WindowConfigRecord::isWindowIndex(windowIndex) ? previewRecord(type).windows[at(windowIndex)].Quality : -1;
}

int32_t WindowConfigContext::FindDeviceQuality(const std::string& deviceID, int32_t channelID, int32_t type) {
    WindowConfigEntry wanted;
    wanted.DeviceID = deviceID;
    wanted.ChannelID = channelID;
    const WindowConfigRecord& record = previewRecord(type);
    // An empty id finds nothing, and when several windows show the device the lowest one decides.
    const int32_t w = deviceID.empty() ? -1 : findShowing(record, wanted);
    return w >= 0 ? record.windows[at(w)].Quality : -1;
}

bool WindowConfigContext::SetWindowVoice(int32_t windowIndex, int32_t voiceEnable, int32_t type) {
    return setWindowValue(windowIndex, type, WindowConfigStore::Column::VoiceEnable, voiceEnable);
}

int32_t WindowConfigContext::GetWindowVoice(int32_t windowIndex, int32_t type) {
    return WindowConfigRecord::isWindowIndex(windowIndex) ? previewRecord(type).windows[at(windowIndex)].VoiceEnable
                                                          : -1;
}

bool WindowConfigContext::SetSelectedIndex(int32_t selectedIndex, int32_t type) {
    if (selectedIndex < -1 || selectedIndex >= kMaxWindows) return false;
    WindowConfigRecord& record = previewRecord(type);
    record.SelectedWindowIndex = selectedIndex;
    return saveHeader(previewTypeName(type), record);
}

// PageLayoutIndex, TourRoundRate and windowCount are kept even with resetHeader. This touches
// memory only, not the store.
void WindowConfigContext::ResetConfig(bool resetHeader, WindowConfigRecord& record) {
    record.requestedWindows.clear();
    if (resetHeader) {
        record.ForeNum = 0;
        record.ForeIndex = 0;
        record.SelectedWindowIndex = -1;
    }
    for (WindowConfigEntry& window : record.windows) window.clear();
    record.removedWindows.clear();
    record.addedWindows.clear();
}

void WindowConfigContext::CopyPreviewConfig(int32_t type, WindowConfigRecord& out) {
    // previewRecord would map an unknown type to the ordinary preview; here it leaves out
    // unchanged.
    if (type != 0 && type != 1 && type != 2) return;
    const WindowConfigRecord& record = previewRecord(type);
    if (&record != &out) out = record;
}

bool WindowConfigContext::ReloadPreviewConfig(int32_t type) {
    WindowConfigRecord& record = previewRecord(type);
    // Cleared first, so nothing of the old windows stays beside what load() reads; without a store
    // the record is left reset and the result is true.
    ResetConfig(true, record);
    return !persistent_ || store_.load(previewTypeName(type), record);
}

bool WindowConfigContext::SwapPreviewWindows(int32_t indexA, int32_t indexB, int32_t type) {
    if (!WindowConfigRecord::isWindowIndex(indexA) || !WindowConfigRecord::isWindowIndex(indexB)) return false;
    WindowConfigRecord& record = previewRecord(type);
    std::swap(record.windows[at(indexA)], record.windows[at(indexB)]);
    // The shown page and the selection follow the windows they named.
    for (int32_t* index : {&record.ForeIndex, &record.SelectedWindowIndex}) {
        // Swapping 2 and 5 with window 2 selected makes the selection 5; the else keeps the second
        // test from turning it straight back to 2.
        if (*index == indexA) *index = indexB;
        else if (*index == indexB) *index = indexA;
    }
    return saveAll(previewTypeName(type), record);
}

bool WindowConfigContext::SwapPlaybackWindows(int32_t indexA, int32_t indexB) {
    if (!WindowConfigRecord::isWindowIndex(indexA) || !WindowConfigRecord::isWindowIndex(indexB)) return false;
    // Unlike the preview swap, only the windows change places; ForeIndex and SelectedWindowIndex
    // stay as they are.
    std::swap(playback_.windows[at(indexA)], playback_.windows[at(indexB)]);
    return saveAll(WindowConfigStore::kPlaybackType, playback_);
}

bool WindowConfigContext::SetPageLayout(int32_t pageLayoutIndex, int32_t type) {
    WindowConfigRecord& record = previewRecord(type);
    record.PageLayoutIndex = pageLayoutIndex;
    return saveHeader(previewTypeName(type), record);
}

}  // namespace kbusiness::media
