#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "business/device/channel_base_info.h"
#include "business/device/channel_records.h"
#include "business/device/device_module_capabilities.h"
#include "business/device/fish_eye_capability.h"
#include "business/device/guarded_ptr.h"
#include "business/device/microphone_description.h"
#include "business/device/shared_record.h"
#include "business/device/speaker_description.h"

namespace kbusiness::device {

// Brand words of the maker's own cameras; a recorder channel whose camera
// reports one of them (any case, whole word) is of the maker's brands.
inline constexpr std::string_view kOwnBrands[] = {"quorvex", "brevick", "kestra"};

// One channel of a device: a recorder's video input or a multi-sensor
// camera's sensor. Always held by shared pointer.
//
// Threads: any thread may read and write. The base record and every
// per-channel record are published atomically and never changed in place
// (SharedRecord), so readers take no lock; the module-spec and fisheye
// slots take their own reader-writer locks. Writers that fill channels from
// a reply hold the device's operation mutex.
class ChannelInfo {
public:
    ChannelInfo() = default;
    ChannelInfo(const ChannelInfo&) = delete;
    ChannelInfo& operator=(const ChannelInfo&) = delete;

    // The base record, created empty first when there is none.
    std::shared_ptr<ChannelBaseInfo> getBaseInfo() { return baseInfo_.getOrCreate(); }
    // The base record or an empty pointer; creates nothing.
    std::shared_ptr<ChannelBaseInfo> baseInfo() const { return baseInfo_.load(); }

    // Readers with their fallback when there is no base record.
    int getChannelId() const;             // -1
    std::string getName() const;          // empty
    std::string getNameForUI() const;     // empty
    std::string getCapabilityString() const;
    bool isActive() const;
    bool isOnline() const;                // state 1 or 2
    bool isSupportActive() const;
    bool supportsSmartWhiteLamp() const;
    bool supportsSupplementLamp() const;
    // These create the base record first.
    bool supportsPanoramaStitchCloseup();
    int getMainChannel();                 // -1 without stitch close-up support
    int getSubChannel();                  // -1 without stitch close-up support
    bool isStitchCloseupSubChannel() const;
    // True for the maker's brands and for a channel without a base record.
    bool isOwnBrand() const;

    GuardedPtr<DeviceModuleSpec>& getModuleSpecSlot() { return moduleSpec_; }
    GuardedPtr<FishEyeCapability>& getFishEyeSlot() { return fishEye_; }
    // A new copy of the fisheye record taken under its lock; empty when none.
    std::shared_ptr<FishEyeCapability> getFishEyeCapability() const { return fishEye_.copyShared(); }
    // The channel's setting record, created with its defaults on first use.
    std::shared_ptr<IPCDeviceSetting> getDeviceSetting() { return records_.deviceSetting.getOrCreate(); }
    std::shared_ptr<DevVideoCapability> getMainStreamCapability() const {
        return records_.mainStreamCapability.load();
    }
    std::shared_ptr<DevVideoCapability> getMinorStreamCapability() const {
        return records_.minorStreamCapability.load();
    }
    std::shared_ptr<DevVideoInfo> getMainStreamInfo() const { return records_.mainStreamInfo.load(); }
    std::shared_ptr<DevVideoInfo> getMinorStreamInfo() const { return records_.minorStreamInfo.load(); }
    // The image switch last stored for the channel; empty when none.
    std::shared_ptr<ImageSwitch> getImageSwitch() const { return records_.imageSwitch.load(); }

    ChannelRecords& records() { return records_; }
    const ChannelRecords& records() const { return records_; }

    // Field setters: each creates the base record when missing, except
    // setNameForUI, which does nothing on a channel without one.
    void setChannelId(int id);
    void setName(const std::string& name);
    void setNameForUI(const std::string& name);
    void setActive(bool active);
    void setState(int state);
    void setCapabilityString(const std::string& capability);
    void setBaseInfo(const ChannelBaseInfo& info);
    // Publishes a copy of the base record (a new one when missing) with
    // `change` applied; `change` may run more than once.
    template <class F>
    void updateBaseInfo(F&& change) {
        baseInfo_.update(std::forward<F>(change));
    }

    void setModuleSpec(std::shared_ptr<DeviceModuleSpec> spec) { moduleSpec_.store(std::move(spec)); }
    void setFishEyeCapability(std::shared_ptr<FishEyeCapability> capability) {
        fishEye_.store(std::move(capability));
    }
    void setAudioCapabilityObject(std::shared_ptr<IPCAudioCapability> capability) {
        records_.audioCapability.store(std::move(capability));
    }
    void setAudioCapability(const MicrophoneDescription& microphone, const SpeakerDescription& speaker,
                            bool quickPlayUserDefine, bool quickPlaySystem);
    // With `fillEmptyOnly`, only the lists still empty in the held record
    // are taken from `capability`.
    void setMainStreamCapability(const DevVideoCapability& capability, bool fillEmptyOnly);
    void setMinorStreamCapability(const DevVideoCapability& capability, bool fillEmptyOnly);
    void setMainStreamInfo(const DevVideoInfo& info);
    void setMinorStreamInfo(const DevVideoInfo& info);

    // The channel's capability slots, replaced whole; the caller holds the
    // device's operation mutex.
    void setMotorCapability(std::shared_ptr<MotorCapability> c) { records_.motorCapability.store(std::move(c)); }
    void setImageCapability(std::shared_ptr<ImageCapability> c) { records_.imageCapability.store(std::move(c)); }
    void setImageSwitch(std::shared_ptr<ImageSwitch> c) { records_.imageSwitch.store(std::move(c)); }
    void setMicAudioConfig(std::shared_ptr<MicAudioConfig> c) { records_.micAudioConfig.store(std::move(c)); }
    void setSpeakerAudioConfig(std::shared_ptr<SpeakerAudioConfig> c) {
        records_.speakerAudioConfig.store(std::move(c));
    }
    void setOsdCapability(std::shared_ptr<OSDCapability> c) { records_.osdCapability.store(std::move(c)); }
    void setAIEnhanceCapability(std::shared_ptr<AIEnhanceCapability> c) {
        records_.aiEnhanceCapability.store(std::move(c));
    }
    void setAlarmAudioTypeCapability(std::shared_ptr<AlarmAudioTypeCapability> c) {
        records_.alarmAudioTypeCapability.store(std::move(c));
    }
    void setLinkageCapability(std::shared_ptr<LinkageCapability> c) { records_.linkageCapability.store(std::move(c)); }
    void setPtzCapability(std::shared_ptr<PTZCapability> c) { records_.ptzCapability.store(std::move(c)); }
    void setNewVideoCapability(std::shared_ptr<NewVideoCapability> c) {
        records_.newVideoCapability.store(std::move(c));
    }
    void setPeopleDetectionCapability(std::shared_ptr<PeopleDetectionCapability> c) {
        records_.peopleDetectionCapability.store(std::move(c));
    }
    void setSmartDetectionCapability(std::shared_ptr<SmartDetectionCapability> c) {
        records_.smartDetectionCapability.store(std::move(c));
    }
    void setSmartMsgPushCapability(std::shared_ptr<SmartMsgPushCapability> c) {
        records_.smartMsgPushCapability.store(std::move(c));
    }

    // The channel offers area compensation regions of its own.
    bool hasCustomAreaCompensation() const { return customAreaCompensation_.load(); }
    void setCustomAreaCompensation(bool on) { customAreaCompensation_.store(on); }
    std::atomic<bool>& customAreaCompensationFlag() { return customAreaCompensation_; }

private:
    GuardedPtr<DeviceModuleSpec> moduleSpec_;
    SharedRecord<ChannelBaseInfo> baseInfo_;
    ChannelRecords records_;
    GuardedPtr<FishEyeCapability> fishEye_;
    std::atomic<bool> customAreaCompensation_{false};
};

}  // namespace kbusiness::device
