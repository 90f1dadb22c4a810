#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "business/device/channel_quota.h"
#include "business/device/channel_record_control.h"
#include "business/device/channel_record_plan.h"
#include "business/device/connect_update_info.h"
#include "business/device/device_base_info.h"
#include "business/device/device_capability_cache.h"
#include "business/device/device_channel_table.h"
#include "business/device/device_module_capabilities.h"
#include "business/device/device_records.h"
#include "business/device/device_sd_info.h"
#include "business/device/guarded_ptr.h"
#include "business/device/harddisk_eachday_storage.h"
#include "business/device/microphone_description.h"
#include "business/device/multi_sensor_linkage.h"
#include "business/device/nvr_channel_manager_state.h"
#include "business/device/nvr_storage_setting.h"
#include "business/device/shared_record.h"
#include "business/device/speaker_description.h"
#include "business/device/wlan_ap_info.h"

namespace kbusiness::device {

// Device kinds (DeviceBaseInfo::type).
enum DeviceKind : int {
    kKindCamera = 0,
    kKindRecorder = 1,
    kKindDecoder = 2,
    kKindSolarCamera = 5,
    kKindSpeaker = 15,
    kKindAccessControl = 16,
};

// Multi-sensor modes of DeviceInfo::multiSensorModes.
enum MultiSensorModeBit : int32_t {
    kModePanoramaCloseup = 0x1,
    kModePanoramaStitching = 0x2,
    kModeZoomDual = 0x4,
    kModePanoramaStitchCloseup = 0x8,
    kModeEntryLevelDual = 0x10,
};

// Positions of a recorder channel's capability text (1-based).
enum ChannelCapabilityPosition : int {
    kCapPtz = 8,
    kCapMicrophone = 9,
    kCapFlip1 = 14,
    kCapFlip2 = 15,  // also corridor mode
    kCapMotor = 16,
    kCapCalibrate = 18,
    kCapTargetTrack = 20,
    kCapPreset = 21,
    kCapSmartCodec = 23,
    kCapWhiteLamp = 26,
    kCapFishEye = 29,
    kCapSpeaker = 31,
};

// The one in-memory record of a camera or recorder: its base record, three
// guarded module-spec slots, its capability cache, its channel table and its
// device records, and the rules that answer capability questions per device
// and per channel. Always held by shared pointer. A negative channel (-1)
// means the device itself throughout.
//
// Threads. Device requests fill it on worker threads while pages and players
// read it from many threads:
//  - Every record member is a SharedRecord: loads and stores are atomic and
//    a published record is never changed in place, so getters take no lock
//    and hand out records that stay whole.
//  - Module-spec and fisheye slots are GuardedPtr: reads under the shared
//    lock, writes under the exclusive lock; no code holds two slot locks.
//  - The channel table has its own mutex (DeviceChannelTable).
//  - Writers that store a reply hold operationMutex around their setter
//    calls; the setters take no lock of their own beyond the slot locks.
//    Lock order: operationMutex, then one slot lock or the table mutex.
//  - The flag members are atomics.
class DeviceInfo {
public:
    explicit DeviceInfo(const std::string& deviceId);
    virtual ~DeviceInfo();
    DeviceInfo(const DeviceInfo&) = delete;
    // Copies the whole record of `other`, its device id included, under both
    // operation mutexes (taken together, so a=b and b=a at once cannot
    // deadlock), member by member, each under its own lock:
    //  - the capability cache and the recorder's simple mode get copies of
    //    the source's records (an empty source member empties the target's);
    //    the target never shares them with the source;
    //  - the module-spec and fisheye slots get copies taken under the
    //    source slot's shared lock and stored under the target's exclusive
    //    lock;
    //  - the other records, which are never changed once published, and the
    //    channels are shared with the source;
    //  - flags, lists and plain values are copied.
    // Readers of the target see each member either before or after the
    // copy. Channels the target held before stay alive as long as it does.
    // Assigning a device to itself changes nothing. The caller holds neither
    // device's operation mutex.
    DeviceInfo& operator=(const DeviceInfo& other);

    // For a recorder and a channel of 0 or more: the channel exists and is
    // the close-up sub-channel of a stitched camera.
    virtual bool isStitchCloseupChannel(int channel);

    // ---- identity, slots, channels (device_info.cpp) ----
    // A copy: the id changes when another device is assigned to this one.
    std::string getDeviceId() const;
    std::mutex& getOperationMutex() { return operationMutex_; }
    DeviceChannelTable& getChannelTable() { return channelTable_; }
    GuardedPtr<DeviceModuleSpec>& getMainModuleSpecSlot() { return mainModuleSpec_; }
    GuardedPtr<DeviceModuleSpec>& getMultiSensorModuleSpecSlot() { return multiSensorModuleSpec_; }
    GuardedPtr<DeviceModuleSpec>& getWholeDeviceModuleSpecSlot() { return wholeDeviceModuleSpec_; }
    DeviceCapabilityCache& getCapabilityCache() { return cache_; }
    DeviceRecords& records() { return records_; }
    bool isChannelStyleDevice() const { return supportMultiChannelRule_.load(); }
    int32_t getMultiSensorModes() const { return multiSensorModes_.load(); }
    // Read and written while operationMutex is held.
    std::vector<ChmDeviceInfo>& getNvrDeviceList() { return nvrChannelManager_.deviceList; }

    // The base record, created with its defaults on first use.
    std::shared_ptr<DeviceBaseInfo> getBaseInfo() { return baseInfo_.getOrCreate(); }

    // The slot that answers for `channel`: for a negative channel the third
    // slot under the multi-channel rule, else the second for a multi-sensor
    // device, else the main slot; for a channel of 0 or more the channel's
    // own slot, or the main slot when the channel does not exist.
    GuardedPtr<DeviceModuleSpec>& getModuleSpecSlot(int channel);

    // Grow the channel table to getMaxChannelNum / `count` channels; never
    // removes any. New channel p has id p.
    void initChannels();
    void ensureChannelCount(int count);
    int getDefaultChannel(int channel);
    int resolveChannelIndex(int channel);

    // Created on first use.
    std::shared_ptr<ConnectUpdateInfo> getConnectUpdateInfo() { return connectUpdateInfo_.getOrCreate(); }
    std::shared_ptr<WlanApInfo> getWlanApInfo() { return wlanApInfo_.getOrCreate(); }

    // Plain members, empty when nothing was stored.
    std::shared_ptr<ClockInfo> getClockInfo() const { return records_.clockInfo.load(); }
    std::shared_ptr<ExtraLongStorageInfo> getExtraLongStorageInfo() const { return records_.extraLongStorageInfo.load(); }
    std::shared_ptr<std::vector<SpeedScale>> getSpeedScaleList() const { return cache_.speedScales.load(); }
    std::shared_ptr<LowPowerCapability> getLowPowerCapability() const { return cache_.lowPowerCapability.load(); }
    std::shared_ptr<DetectionCapability> getDetectionCapability() const {
        return cache_.detectionCapability.load();
    }
    std::shared_ptr<HarddiskCapabilityInfo> getHarddiskCapability() const {
        return cache_.harddiskCapability.load();
    }
    std::shared_ptr<PirDetCapability> getPirDetCapability() const { return cache_.pirDetCapability.load(); }
    std::shared_ptr<BatteryCapability> getBatteryCapability() const { return cache_.batteryCapability.load(); }
    std::shared_ptr<CloudCapability> getCloudCapability() const { return cache_.cloudCapability.load(); }
    std::shared_ptr<SolarControllerCapability> getSolarControllerCapability() const {
        return cache_.solarControllerCapability.load();
    }
    std::shared_ptr<PlaybackCapability> getPlaybackCapability() const { return cache_.playbackCapability.load(); }
    std::shared_ptr<std::vector<DeviceSDInfo>> getSdCards() const { return sdCards_.load(); }
    std::shared_ptr<std::vector<MultiSensorLinkage>> getMultiSensorLinkages() const {
        return multiSensorLinkages_.load();
    }
    std::shared_ptr<LTEInfo> getLTEInfo() const { return records_.lteInfo.load(); }
    std::shared_ptr<LTEInfoData> getLTEInfoData() const { return records_.lteInfoData.load(); }
    std::shared_ptr<DevWanStatus> getWanStatus() const { return records_.wanStatus.load(); }
    std::shared_ptr<DevWanStatus> getSecondWanStatus() const { return records_.wanStatus2.load(); }
    std::shared_ptr<WifiConnectInfo> getWifiConnectInfo() const { return records_.wifiConnectInfo.load(); }
    std::shared_ptr<LumWSimpleMode> getSimpleMode() const { return nvrChannelManager_.simpleMode.load(); }
    std::shared_ptr<IpcActivationInfo> getIpcActivation() const { return nvrChannelManager_.ipcActivation.load(); }
    bool isEncodeAdaptEnabled() const { return nvrChannelManager_.encodeAdapt.load(); }
    bool isSmartCodecEnabled() const { return nvrChannelManager_.smartCodec.load(); }
    bool getCapabilityFlag() const { return capabilityFlag_.load(); }
    // The six mobile-network flags (DeviceCapabilityCache), read and written
    // as six consecutive bools while operationMutex is held.
    bool* getLteCapabilityFlags() { return cache_.lteCapabilityFlags.data(); }

    // Storage settings (empty or zero without a record).
    std::shared_ptr<NVRStorageSetting> getStorageSetting() const { return storageSetting_.load(); }
    std::shared_ptr<ChannelRecordPlan> getRecordPlan() const { return recordPlan_.load(); }
    std::shared_ptr<HarddiskEachdayStorage> getEachdayStorage() const;
    std::pair<int32_t, int32_t> getHarddiskExtend() const;
    int isHarddiskQuotaOpen() const;
    std::shared_ptr<std::vector<DeviceUSBDiskInfo>> getUsbDisks() const;

    // ---- base record (device_info_base.cpp) ----
    std::string getAlias() const;
    std::string getNameForNVD() const;
    std::string getAddress() const;
    std::string getMac() const;
    std::string getPassword() const;
    std::string getQrCode() const;
    std::string getFirmwareVersion() const;
    std::string getHardwareVersion() const;
    std::string getDeviceModel() const;
    uint32_t getPort() const;  // 80 without a base record
    // These create the base record.
    std::string getUsername();
    std::string getToken();
    int getDeviceType();
    int getDeviceSubType();
    // Whether the device is a recorder (device kind 1).
    bool isNvr() { return isRecorder(); }
    int getStatusFlag(int item);
    bool isStatusFlagSet(int item);

    bool isTrusteeDevice(int accessKind);
    bool isSharerDevice(int accessKind);
    bool isActivated();
    bool isModuleSpecUnsupported(int channel);
    int getChannelSubType(int channel);

    void setAlias(const std::string& value);
    void setNameForNVD(const std::string& value);
    void setAddress(const std::string& value);
    void setMac(const std::string& value);
    void setUsername(const std::string& value);
    void setPassword(const std::string& value);
    void setFirmwareVersion(const std::string& value);
    void setHardwareVersion(const std::string& value);
    void setDeviceModel(const std::string& value);
    void setToken(const std::string& value);
    void setDeviceType(int type);
    void setSubType(int subType);
    // Only when a base record exists.
    void setSupportAIPluginRemoteUpgrade(bool supported);
    void setStatusFlag(int value, int item);
    // Replaces the base record by a copy of `info`.
    void setBaseInfo(const DeviceBaseInfo& info);
    void setModuleSpecSupported(bool supported, int channel);
    void setChannelName(int channel, const std::string& name);

    // Publishes a copy of the base record (a new one when missing) with
    // `change` applied; `change` may run more than once.
    template <class F>
    void updateBaseInfo(F&& change) {
        baseInfo_.update(std::forward<F>(change));
    }
    // The same for the connection-update and access-point records.
    template <class F>
    void updateConnectUpdateInfo(F&& change) {
        connectUpdateInfo_.update(std::forward<F>(change));
    }
    template <class F>
    void updateWlanApInfo(F&& change) {
        wlanApInfo_.update(std::forward<F>(change));
    }

    void setSupportMultiChannelRule(bool on) { supportMultiChannelRule_.store(on); }
    // A recorder that can activate the cameras behind it: the capability
    // flag under the capability reader's name.
    bool supportsIpcActivate() const { return capabilityFlag_.load(); }
    void setSupportIpcActivate(bool on) { capabilityFlag_.store(on); }
    // Passwords are judged by the second strength rule: what makes a
    // recorder count as activated (isActivated), under the reader's name.
    bool isPasswordStrengthVersion2() const { return activated_.load(); }
    void setPasswordStrengthVersion2(bool on) { activated_.store(on); }
    // The device offers area compensation regions of its own.
    bool hasCustomAreaCompensation() const { return customAreaCompensation_.load(); }
    void setCustomAreaCompensation(bool on) { customAreaCompensation_.store(on); }
    // The flag that applies to a channel, by the rule of the stores below;
    // a channel the table does not hold has the device's own.
    std::atomic<bool>& customAreaCompensationFlag(int channel);
    // While set, the next basic-information reply is stored without the MAC
    // consistency check; getBasicInfo clears it when it stores, so one set
    // admits exactly one reply.
    bool isMacCheckSkipped() const { return skipMacCheck_.load(); }
    void setSkipMacCheck(bool skip) { skipMacCheck_.store(skip); }
    // Whether the activation-support question may be asked for `channel`
    // (-1 the device): supportSystemCapability of the slot that speaks for
    // it, read under that slot's shared lock; false for an empty slot or a
    // channel the table does not hold.
    bool supportsSystemCapability(int channel);
    void setMultiSensorModes(int32_t modes) { multiSensorModes_.store(modes); }
    void setCapabilityFlag(bool on) { capabilityFlag_.store(on); }
    void setActivated(bool on) { activated_.store(on); }
    void setEncodeAdaptEnabled(bool on) { nvrChannelManager_.encodeAdapt.store(on); }
    void setSmartCodecEnabled(bool on) { nvrChannelManager_.smartCodec.store(on); }
    void setSimpleMode(const LumWSimpleMode& mode);
    void setIpcActivation(const IpcActivationInfo& activation);
    void setSettingFlag(bool flag, int channel);
    void setLoopRecordEnabled(int value, int channel);

    // ---- classification and record getters (device_info_records.cpp) ----
    bool isMultiSensor(int channel);
    bool isChannelRequestable(int channel);
    bool hasChannelCapability(int channel, int position);
    int getMaxChannelNum();
    int getMultiSensorMode();
    int getFirstSmartDetectionChannel();
    bool supportsChannelTalkFor(int channel);
    bool supportsChannelTalk();
    bool supportsNvrAudioCapability();
    bool supportsNvrAudioBit0();

    std::shared_ptr<PTZCapability> getPTZCapability(int channel);
    std::shared_ptr<MotorCapability> getMotorCapability(int channel);
    std::shared_ptr<ImageCapability> getImageCommon(int channel);
    std::shared_ptr<ImageSwitch> getImageSwitch(int channel);
    std::shared_ptr<OSDCapability> getOsdConfig(int channel);
    std::shared_ptr<SmartDetectionCapability> getSmartDetectionCapability(int channel);
    std::shared_ptr<PeopleDetectionCapability> getPeopleDetectionCapability(int channel);
    std::shared_ptr<LinkageCapability> getLinkageCapability(int channel);
    std::shared_ptr<SmartMsgPushCapability> getSmartMsgPushCapability(int channel);
    std::shared_ptr<AlarmAudioTypeCapability> getAlarmAudioTypeCapability(int channel);
    std::shared_ptr<AIEnhanceCapability> getAIEnhanceCapability(int channel);
    std::shared_ptr<MicAudioConfig> getMicAudioConfig(int channel);
    std::shared_ptr<SpeakerAudioConfig> getSpeakerAudioConfig(int channel);
    std::shared_ptr<IPCAudioCapability> getAudioCapability(int channel);
    std::shared_ptr<DevVideoCapability> getMainStreamCapability(int channel);
    std::shared_ptr<DevVideoCapability> getMinorStreamCapability(int channel);
    std::shared_ptr<DevVideoInfo> getMainStreamInfo(int channel);
    std::shared_ptr<DevVideoInfo> getMinorStreamInfo(int channel);
    std::shared_ptr<IPCDeviceSetting> getSettingRecord(int channel);
    std::shared_ptr<FishEyeCapability> getFishEyeCapability(int channel);
    GuardedPtr<FishEyeCapability>& getFishEyeSlot(int channel);

    bool getSettingFlag(int channel);
    bool isLoopRecordEnabled(int channel);
    void getLoopRecordSettings(int32_t& loopRecord, int32_t& flag, int32_t& param) const;
    bool getAudioAec(int channel);
    bool hasAudioProcessing(int channel);
    bool getStorageCapabilityFlag() const;
    bool supportsSearchLogSubType() const;
    int getSdCardCount() const;
    int64_t getSdCardSpace(int index, bool total);

    // ---- capability queries (device_info_queries.cpp) ----
    int getFishEyeSupport(int channel);
    int getImageCapabilityFlag(int channel);
    int getImageList(int channel);
    int getMotorSupport(int channel);
    int getPtzSupport(int channel);
    int getSmartDetectionSupport(int channel);
    int getTargetTrackSupport(int channel);
    // 1 when motion, people and tamper sensitivity is set as a number, not a level.
    int supportsDigitalSensitivity(int channel);
    // 1 when back light, WDR and area compensation are separate settings of
    // the channel, 0 when they are one combined setting.
    int getBacklightCoexistence(int channel);
    bool supportsVideoDownload();
    bool supportsHardDiskCapability();
    bool supportsMsgAlarmSeparate(int channel);
    bool supportsMsgAlarmSeparate2(int channel);
    bool hasChannelTalkSpec(int channel);
    bool supportsMotor(int channel);
    bool supportsPtz(int channel);
    bool supportsFeature20(int channel);
    bool supportsSmartCodec(int channel);
    bool supportsCorridorMode(int channel);
    bool supportsGetByPage(int module);
    bool hasNewVersionCapability(int channel, const std::string& name);
    // The manual lens rows of the image settings: the device's own module
    // spec (channel -1) offers iris control; it offers image capabilities
    // with bit 0x20 of its image list and the device's image capability
    // record has focus.
    bool supportsIris();
    bool hasImageLensOption();
    // The module spec offers the linkage capability request, read from the
    // slot the channel-aware queries use (false without a spec).
    bool supportsLinkageCapability(int channel);
    bool hasNewImageVersion(int channel) { return hasNewVersionCapability(channel, "image"); }
    bool hasAudioFeature(int position, int bit, int channel);
    bool supportsAudioFeature1(int channel) { return hasAudioFeature(kCapSpeaker, 0x1, channel); }
    bool supportsAudioFeature2(int channel) { return hasAudioFeature(kCapMicrophone, 0x2, channel); }
    bool supportsTwoWayAudio(int channel) { return supportsAudioFeature2(channel) && supportsAudioFeature1(channel); }
    bool supportsStorageApi(int channel);
    bool getChannelCapabilityMatch(int channel);
    bool isFishEyeDevice(int channel);
    bool supportsChannelFeature(int channel);
    bool supportsFishEyeTop(int channel);
    bool supportsFishEyeWall(int channel);
    std::unordered_set<int32_t> getFishEyeTopModes(int channel);
    std::unordered_set<int32_t> getFishEyeWallModes(int channel);
    // mediaEncrypt and supportVerificationChangePwd of the module spec that
    // answers for `channel` by the channel-aware rule (0 when none).
    int readMediaEncryptCapability(int channel);
    int getVerificationChangePwdCapability(int channel);

    // ---- PTZ, motor and image feature rules (device_info_features.cpp) ----
    bool supportsZoom(int channel);
    bool supportsCalibrate(int channel);
    bool supportsPreset(int channel);
    bool supportsPathTour(int channel);
    bool supportsParkTour(int channel);
    bool supportsImageFlip(int accessKind, int channel);
    bool supportsWhiteLamp(int channel);
    bool supportsDualStitching(int channel);
    bool getChannelCapabilityEnabled(int channel);

    // ---- capability setters (device_info_capability_setters.cpp) ----
    void setAudioCapability(const MicrophoneDescription& microphone, const SpeakerDescription& speaker,
                            bool quickPlayUserDefine, bool quickPlaySystem, int64_t nvrAudioCapabilityValue,
                            int channel);
    void setAudioCapabilityObject(std::shared_ptr<IPCAudioCapability> capability, int channel);
    // The same as setAudioCapabilityObject: a negative channel makes it the
    // device's own record.
    void setAudioCapability(std::shared_ptr<IPCAudioCapability> capability, int channel) {
        setAudioCapabilityObject(std::move(capability), channel);
    }
    void setFishEyeCapability(std::shared_ptr<FishEyeCapability> capability, int channel);
    void setMainStreamCapability(const DevVideoCapability& capability, int channel);
    void setMinorStreamCapability(const DevVideoCapability& capability, int channel);
    void setMainStreamInfo(const DevVideoInfo& info, int channel);
    void setMinorStreamInfo(const DevVideoInfo& info, int channel);

    void setBatteryCapability(std::shared_ptr<BatteryCapability> capability);
    void setCloudCapability(std::shared_ptr<CloudCapability> capability);
    void setDetectionCapability(std::shared_ptr<DetectionCapability> capability);
    void setLowPowerCapability(std::shared_ptr<LowPowerCapability> capability);
    void setPirDetCapability(std::shared_ptr<PirDetCapability> capability);
    void setSolarControllerCapability(std::shared_ptr<SolarControllerCapability> capability);
    void setSpeedScaleList(std::shared_ptr<std::vector<SpeedScale>> speeds);
    void setFirstCapabilityList(std::shared_ptr<std::vector<SpeedScale>> speeds) {
        setSpeedScaleList(std::move(speeds));
    }
    void setExtraLongStorageInfo(std::shared_ptr<ExtraLongStorageInfo> info);
    // The port statuses and the connection kind replace the held records
    // with the given pointers (an empty one clears them).
    void setWanStatus(std::shared_ptr<DevWanStatus> status);
    void setSecondWanStatus(std::shared_ptr<DevWanStatus> status);
    void setWifiConnectInfo(std::shared_ptr<WifiConnectInfo> info);
    void setHarddiskCapability(const HarddiskCapabilityInfo& capability);
    void setPlaybackCapability(const PlaybackCapability& capability);
    void setLTEInfo(const LTEInfo& info);
    void setLTEInfoData(const LTEInfoData& data);
    void setClockInfo(const ClockInfo& clock);
    void setMultiSensorLinkages(const std::vector<MultiSensorLinkage>& linkages);
    void setPowerModeList(const std::vector<DayPlan>& plans);
    void setMultiSensorLinkageEnabled(int linkageType, int linkageNumber, bool enabled);

    // ---- capability stores (device_info_capability_store.cpp) ----
    // Each replaces a capability record whole by the channel store rule: a
    // negative channel, or a device that is neither multi-sensor nor a
    // recorder, stores at device level; otherwise the channel with that id
    // takes it, and without one the record is dropped. The caller holds
    // operationMutex.
    void setMotorCapability(std::shared_ptr<MotorCapability> capability, int channel);
    void setImageCapability(std::shared_ptr<ImageCapability> capability, int channel);
    void setImageSwitch(std::shared_ptr<ImageSwitch> capability, int channel);
    void setMicAudioConfig(std::shared_ptr<MicAudioConfig> config, int channel);
    void setSpeakerAudioConfig(std::shared_ptr<SpeakerAudioConfig> config, int channel);
    void setOsdCapability(std::shared_ptr<OSDCapability> capability, int channel);
    void setAIEnhanceCapability(std::shared_ptr<AIEnhanceCapability> capability, int channel);
    void setAlarmAudioTypeCapability(std::shared_ptr<AlarmAudioTypeCapability> capability, int channel);
    void setLinkageCapability(std::shared_ptr<LinkageCapability> capability, int channel);
    void setPtzCapability(std::shared_ptr<PTZCapability> capability, int channel);
    void setNewVideoCapability(std::shared_ptr<NewVideoCapability> capability, int channel);
    void setPeopleDetectionCapability(std::shared_ptr<PeopleDetectionCapability> capability, int channel);
    void setSmartDetectionCapability(std::shared_ptr<SmartDetectionCapability> capability, int channel);
    void setSmartMsgPushCapability(std::shared_ptr<SmartMsgPushCapability> capability, int channel);
    // The channel the store rule picks for `channel`: null for the device
    // level (`deviceLevel` true) or for a channel that does not exist.
    std::shared_ptr<ChannelInfo> channelForStore(int channel, bool& deviceLevel);

    // Stores `spec` into the main slot under its exclusive lock.
    void setMainModuleSpec(std::shared_ptr<DeviceModuleSpec> spec) { mainModuleSpec_.store(std::move(spec)); }
    // 1 when some supported stream version sorts after `version`, else 0
    // when one equals it, else -1 (ASCII case folded).
    int compareStreamSupportVersion(const std::string& version);
    bool supportsSmartWhiteLamp(int channel);
    bool supportsSupplementLamp(int channel);

    // ---- storage and recording settings (device_info_storage.cpp) ----
    void setChannelRecordPlans(const std::map<int32_t, ChannelRecordPlan>& plans);
    void setDiskManageModel(uint8_t model);
    void setAvailableGroups(const std::vector<int32_t>& groups);
    void setStorageState(int state);
    // Takes streamType and mode of each value.
    void setRecordModes(const std::map<int32_t, ChannelRecordControl>& modes);
    void setChannelQuotas(const std::map<int32_t, ChannelQuota>& quotas);
    void setChannelPack(int channel, int pack);
    void setChannelQuotaUsage(int channel, int quota, int quotaUsed);
    void setHdExtend(const std::pair<int32_t, int32_t>& extend);
    void setEachdayStorage(const HarddiskEachdayStorage& storage);
    void setPlanAdvance(int preRecord, int delayRecord);
    void setChannelRecordPlan(const ChannelRecordPlan& plan);
    void setSdCards(const std::vector<DeviceSDInfo>& cards);
    // The recorder's USB disks, as its disk list reply gives them.
    void setUsbDisks(const std::vector<DeviceUSBDiskInfo>& disks);
    void setDiskProperty(int disk, const std::string& property, const std::string& group);
    void setSdCardProperty(int card, const std::string& property, const std::string& group);

private:
    // The slot of rule D: the third slot under the multi-channel rule, else
    // the second for a multi-sensor device, else the main slot.
    GuardedPtr<DeviceModuleSpec>& deviceLevelSlot();
    // The slot of rule C, or null when the rule gives none.
    GuardedPtr<DeviceModuleSpec>* channelAwareSlot(int channel);
    int readChannelAware(int channel, bool DeviceModuleSpec::*field);
    bool mainSaysMultiSensor();
    // The channel of rule R (recorder or multi-sensor, channel exists).
    std::shared_ptr<ChannelInfo> channelForRuleR(int channel);
    // The channel of rule Q (requestable channel that exists).
    std::shared_ptr<ChannelInfo> channelForRuleQ(int channel);
    bool isRecorder() { return getDeviceType() == kKindRecorder; }
    // Applies `change` to a published copy of the storage settings and of
    // its RecordControl, creating both when missing.
    template <class F>
    void updateRecordControl(F&& change);
    template <class T>
    void storeByChannelRule(SharedRecord<T>& deviceSlot, SharedRecord<T> ChannelRecords::*channelSlot,
                            std::shared_ptr<T> record, int channel);

    // Taken by request writers around the setter calls of one reply and by
    // pages around one exchange with the device. It guards the plain members
    // that are neither atomic nor published whole: the six mobile-network
    // flags of cache_ and the two device lists of nvrChannelManager_.
    // Mutable so that the copy assignment can hold the source's as well.
    mutable std::mutex operationMutex_;
    // Taken alone, or after operationMutex (the copy assignment).
    mutable std::mutex deviceIdMutex_;
    std::string deviceId_;  // guarded by deviceIdMutex_
    // Channels that a copy assignment removed from channelTable_: callers
    // hold references into their slots (getModuleSpecSlot), so they live as
    // long as the device. Guarded by operationMutex_.
    std::vector<std::shared_ptr<ChannelInfo>> replacedChannels_;
    SharedRecord<DeviceBaseInfo> baseInfo_;
    GuardedPtr<DeviceModuleSpec> mainModuleSpec_;
    GuardedPtr<DeviceModuleSpec> multiSensorModuleSpec_;
    GuardedPtr<DeviceModuleSpec> wholeDeviceModuleSpec_;
    DeviceCapabilityCache cache_;
    DeviceChannelTable channelTable_;
    SharedRecord<ChannelRecordPlan> recordPlan_;
    SharedRecord<NVRStorageSetting> storageSetting_;
    SharedRecord<std::vector<DeviceSDInfo>> sdCards_;
    std::atomic<bool> supportMultiChannelRule_{false};
    std::atomic<bool> customAreaCompensation_{false};
    std::atomic<bool> skipMacCheck_{false};
    std::atomic<int32_t> multiSensorModes_{0};
    SharedRecord<std::vector<MultiSensorLinkage>> multiSensorLinkages_;
    SharedRecord<ConnectUpdateInfo> connectUpdateInfo_;
    std::atomic<bool> capabilityFlag_{false};
    std::atomic<bool> activated_{false};
    NvrChannelManagerState nvrChannelManager_;
    SharedRecord<WlanApInfo> wlanApInfo_;
    DeviceRecords records_;
};

}  // namespace kbusiness::device
