#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "business/media/window_config_entry.h"

namespace kbusiness::media {

// Up to 64 window entries with their count: the requested, removed and
// added windows of a WindowConfigRecord. An entry beyond the 64th is dropped,
// so no list ever names more windows than a page has.
class WindowConfigList {
public:
    static constexpr int32_t kCapacity = 64;

    int32_t count() const { return static_cast<int32_t>(entries_.size()); }
    bool empty() const { return entries_.empty(); }
    // False (and nothing stored) when the list is full.
    bool add(const WindowConfigEntry& entry);
    void clear() { entries_.clear(); }

    // index in 0..count()-1.
    const WindowConfigEntry& operator[](int32_t index) const { return entries_[static_cast<size_t>(index)]; }
    WindowConfigEntry& operator[](int32_t index) { return entries_[static_cast<size_t>(index)]; }
    std::vector<WindowConfigEntry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<WindowConfigEntry>::const_iterator end() const { return entries_.end(); }

private:
    std::vector<WindowConfigEntry> entries_;
};

}  // namespace kbusiness::media
