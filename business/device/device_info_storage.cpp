#include "business/device/device_info.h"

#include "business/device/device_util.h"

namespace kbusiness::device {

// Every write publishes a new NVRStorageSetting whose changed part is a new
// copy too, so holders of the previous records never see them change.
template <class F>
void DeviceInfo::updateRecordControl(F&& change) {
    storageSetting_.update([&](NVRStorageSetting& s) {
        auto control = s.recordControl ? std::make_shared<RecordControl>(*s.recordControl)
                                       : std::make_shared<RecordControl>();
        change(*control);
        s.recordControl = std::move(control);
    });
}

void DeviceInfo::setChannelRecordPlans(const std::map<int32_t, ChannelRecordPlan>& plans) {
    storageSetting_.update([&](NVRStorageSetting& s) {
        s.recordPlans = std::make_shared<std::map<int32_t, ChannelRecordPlan>>(plans);
    });
}

void DeviceInfo::setDiskManageModel(uint8_t model) {
    updateRecordControl([&](RecordControl& c) { c.diskManageModel = model; });
}

void DeviceInfo::setAvailableGroups(const std::vector<int32_t>& groups) {
    updateRecordControl([&](RecordControl& c) { c.availableGroups = groups; });
}

void DeviceInfo::setStorageState(int state) {
    updateRecordControl([&](RecordControl& c) { c.storageState = state; });
}

void DeviceInfo::setRecordModes(const std::map<int32_t, ChannelRecordControl>& modes) {
    updateRecordControl([&](RecordControl& c) {
        for (const auto& [channel, value] : modes) {
            ChannelRecordControl& entry = c.channels[channel];
            entry.streamType = value.streamType;
            entry.mode = value.mode;
        }
    });
}

void DeviceInfo::setChannelQuotas(const std::map<int32_t, ChannelQuota>& quotas) {
    updateRecordControl([&](RecordControl& c) {
        for (const auto& [channel, value] : quotas) c.channels[channel].quota = value.videoQuota;
    });
}

void DeviceInfo::setChannelPack(int channel, int pack) {
    updateRecordControl([&](RecordControl& c) { c.channels[channel].pack = pack; });
}

void DeviceInfo::setChannelQuotaUsage(int channel, int quota, int quotaUsed) {
    updateRecordControl([&](RecordControl& c) {
        ChannelRecordControl& entry = c.channels[channel];
        entry.quota = quota;
        entry.quotaUsed = quotaUsed;
    });
}

void DeviceInfo::setHdExtend(const std::pair<int32_t, int32_t>& extend) {
    storageSetting_.update([&](NVRStorageSetting& s) { s.hdExtend = extend; });
}

void DeviceInfo::setEachdayStorage(const HarddiskEachdayStorage& storage) {
    storageSetting_.update([&](NVRStorageSetting& s) { s.eachdayStorage = std::make_shared<HarddiskEachdayStorage>(storage); });
}

void DeviceInfo::setPlanAdvance(int preRecord, int delayRecord) {
    storageSetting_.update([&](NVRStorageSetting& s) {
        auto advance = std::make_shared<DevicePlanAdvance>();
        advance->preRecord = preRecord;
        advance->delayRecord = delayRecord;
        s.planAdvance = std::move(advance);
    });
}

void DeviceInfo::setChannelRecordPlan(const ChannelRecordPlan& plan) {
    recordPlan_.store(std::make_shared<ChannelRecordPlan>(plan));
}

void DeviceInfo::setSdCards(const std::vector<DeviceSDInfo>& cards) {
    sdCards_.store(std::make_shared<std::vector<DeviceSDInfo>>(cards));
}

void DeviceInfo::setUsbDisks(const std::vector<DeviceUSBDiskInfo>& disks) {
    storageSetting_.update([&](NVRStorageSetting& s) {
        s.usbDisks = std::make_shared<std::vector<DeviceUSBDiskInfo>>(disks);
    });
}

void DeviceInfo::setDiskProperty(int disk, const std::string& property, const std::string& group) {
    auto current = storageSetting_.load();
    if (!current || !current->usbDisks) return;
    storageSetting_.updateExisting([&](NVRStorageSetting& s) {
        if (!s.usbDisks) return;
        auto disks = std::make_shared<std::vector<DeviceUSBDiskInfo>>(*s.usbDisks);
        for (DeviceUSBDiskInfo& d : *disks)
            if (d.diskId == disk) DeviceUtil::parseDiskProperty(property, group, d.rwAttr, d.packId);
        s.usbDisks = std::move(disks);
    });
}

void DeviceInfo::setSdCardProperty(int card, const std::string& property, const std::string& group) {
    sdCards_.updateExisting([&](std::vector<DeviceSDInfo>& cards) {
        for (DeviceSDInfo& c : cards)
            if (c.id == card) DeviceUtil::parseDiskProperty(property, group, c.rwAttr, c.group);
    });
}

}  // namespace kbusiness::device
