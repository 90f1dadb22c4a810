#include "business/device/device_channel_table.h"

#include <utility>

namespace kbusiness::device {

std::shared_ptr<ChannelInfo> DeviceChannelTable::findChannel(int channel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : channels_)
        if (entry && entry->getChannelId() == channel) return entry;
    return nullptr;
}

std::shared_ptr<ChannelInfo> DeviceChannelTable::channelAt(int position) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (position < 0 || size_t(position) >= channels_.size()) return nullptr;
    return channels_[size_t(position)];
}

int DeviceChannelTable::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(channels_.size());
}

void DeviceChannelTable::append(std::shared_ptr<ChannelInfo> channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    channels_.push_back(std::move(channel));
}

std::vector<std::shared_ptr<ChannelInfo>> DeviceChannelTable::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_;
}

std::vector<std::shared_ptr<ChannelInfo>> DeviceChannelTable::replaceAll(
    std::vector<std::shared_ptr<ChannelInfo>> channels) {
    std::lock_guard<std::mutex> lock(mutex_);
    channels_.swap(channels);
    return channels;
}

}  // namespace kbusiness::device
