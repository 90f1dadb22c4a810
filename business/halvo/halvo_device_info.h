#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "business/device/device_info.h"
#include "business/device/shared_record.h"

namespace kbusiness::HalvoBusiness {

// A device as the product layer knows it after a public-cloud login: a
// DeviceInfo that also knows its place in the platform's device tree. A
// camera on a recorder channel knows the recorder's id and the channel it
// occupies; a recorder knows, per channel, the id of the device record that
// stands for the camera on it (its channel-to-child table).
//
// Threads: any thread. The parent id is guarded by its own mutex, the
// channel number is atomic, and the channel-to-child table is published
// whole (never changed in place), so readers take no lock.
class HalvoDeviceInfo : public device::DeviceInfo {
public:
    using ChannelChildren = std::map<int32_t, std::string>;

    // A device of the platform's device list: its base record's raw type
    // code is `typeCode` and its kind the kind of that code.
    HalvoDeviceInfo(const std::string& deviceId, const std::string& parentId, int32_t channel, int32_t typeCode);
    // A device of its own (no parent, channel -1); the base record is left.
    explicit HalvoDeviceInfo(const std::string& deviceId);

    std::string getParentId() const;
    void setParentId(const std::string& parentId);
    int32_t getChannelId() const { return channelId_.load(); }
    void setChannelId(int32_t channel) { channelId_.store(channel); }

    // The child id of a recorder channel; empty when there is none.
    std::string getChannelChildId(int32_t channel) const;
    // Nothing for a negative channel; otherwise adds or replaces the entry.
    void setChannelChildId(int32_t channel, const std::string& childId);
    // The whole table; empty until the first entry or a stored table is set.
    std::shared_ptr<const ChannelChildren> getChannelChildren() const { return channelChildren_.load(); }
    void setChannelChildren(std::shared_ptr<ChannelChildren> children) {
        channelChildren_.store(std::move(children));
    }

private:
    mutable std::mutex parentMutex_;
    std::string parentId_;  // guarded by parentMutex_
    std::atomic<int32_t> channelId_;
    device::SharedRecord<ChannelChildren> channelChildren_;
};

}  // namespace kbusiness::HalvoBusiness
