#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "business/device/device_info.h"
#include "business/device/shared_record.h"
#include "business/halvo/halvo_basic_channel_info.h"

namespace kbusiness::HalvoBusiness {

// A device as the product layer knows it after a public-cloud login: a
// DeviceInfo that also knows its place in the platform's device tree. A
// camera on a recorder channel knows the recorder's id and the channel it
// occupies; a recorder knows, per channel, the id of the device record that
// stands for the camera on it (its channel-to-child table).
//
// Threads: any thread. The parent id and the loaded flags are guarded by
// their own mutexes, the channel number and the SIP flag are atomic, and
// the channel-to-child table and the basic channel information are
// published whole (never changed in place), so GUI readers take no lock
// and get a record that stays whole. Writers that change several members
// together hold the operation mutex.
class HalvoDeviceInfo : public device::DeviceInfo {
public:
    using ChannelChildren = std::map<int32_t, std::string>;

    // A device of the platform's device list: its base record's raw type
    // code is `typeCode` and its kind the kind of that code.
    HalvoDeviceInfo(const std::string& deviceId, const std::string& parentId, int32_t channel, int32_t typeCode);
    // A device of its own (no parent, channel -1); the base record is left.
    explicit HalvoDeviceInfo(const std::string& deviceId);
    // Copies the place in the device tree (parent id, channel), fresh copies
    // of the channel-to-child table and of the basic channel info (or none
    // when `other` has none), then the DeviceInfo part. The SIP flag and the
    // loaded flags stay this record's own.
    HalvoDeviceInfo& operator=(const HalvoDeviceInfo& other);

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

    bool isSipDevice() const { return sipDevice_.load(); }
    void setSipDevice(bool sip) { sipDevice_.store(sip); }
    // A camera whose parent id is neither empty nor "0".
    bool isChildOfParent();
    // False only for a channel camera of another maker (or one whose
    // recorder channel was never read).
    bool isOwnBrand();
    // Whether the loader has loaded this device for the purpose; false for
    // a purpose never recorded.
    bool isLoadedFor(int32_t purpose) const;
    void setLoadedFor(int32_t purpose, bool loaded);

    // The basic channel information, created with its defaults on first
    // use (once, whichever thread asks first). The record is a snapshot:
    // change it with updateBasicChannelInfo.
    std::shared_ptr<HalvoBasicChannelInfo> getBasicChannelInfo() { return basicChannelInfo_.getOrCreate(); }
    template <class F>
    void updateBasicChannelInfo(F&& change) {
        basicChannelInfo_.update(std::forward<F>(change));
    }
    bool supportsPanoramaStitchCloseup() const;
    bool isStitchCloseupChannel(int channel) override;

    // What this channel camera takes from its recorder's entry for its
    // channel: 0 the module spec, 1 the basic channel information, 2 the
    // capability records, 3 the channel's capability text applied to the
    // module spec. Nothing for a null parent, a parent without the channel
    // or another part; takes the operation mutex otherwise.
    void copyFromParentChannel(const std::shared_ptr<device::DeviceInfo>& parent, int part);

private:
    mutable std::mutex parentMutex_;
    std::string parentId_;  // guarded by parentMutex_
    std::atomic<int32_t> channelId_;
    device::SharedRecord<ChannelChildren> channelChildren_;
    std::atomic<bool> sipDevice_{false};
    mutable std::mutex loadedMutex_;
    std::map<int32_t, bool> loadedFor_;  // guarded by loadedMutex_
    device::SharedRecord<HalvoBasicChannelInfo> basicChannelInfo_;
};

}  // namespace kbusiness::HalvoBusiness
