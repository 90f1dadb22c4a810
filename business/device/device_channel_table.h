#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "business/device/channel_info.h"

namespace kbusiness::device {

// The channels of one device, in the order they were appended; entries are
// removed only by replaceAll (the copy of a whole device), whose caller keeps
// the removed channels alive. After growing by DeviceInfo::initChannels or
// ensureChannelCount, the entry at position p is channel p.
//
// Threads: any thread. Every operation takes the table's mutex, so a lookup
// never races an append that grows the list; callers get shared pointers
// that keep their channel alive. No operation calls out under the mutex.
class DeviceChannelTable {
public:
    // The first entry whose base record's index is `channel` (an entry
    // without a base record counts as -1); empty when none matches.
    std::shared_ptr<ChannelInfo> findChannel(int channel) const;
    // The entry at `position`; empty outside 0 .. size - 1.
    std::shared_ptr<ChannelInfo> channelAt(int position) const;
    int size() const;
    void append(std::shared_ptr<ChannelInfo> channel);
    // Every entry, in order, taken under the mutex.
    std::vector<std::shared_ptr<ChannelInfo>> entries() const;
    // Replaces every entry by `channels` and hands back the entries held
    // before, so that the caller decides how long they live.
    std::vector<std::shared_ptr<ChannelInfo>> replaceAll(std::vector<std::shared_ptr<ChannelInfo>> channels);

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ChannelInfo>> channels_;  // guarded by mutex_
};

}  // namespace kbusiness::device
