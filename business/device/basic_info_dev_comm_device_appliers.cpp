#include <algorithm>
#include <mutex>

#include "business/device/audio_capability_reply.h"
#include "business/device/basic_info_dev_comm.h"
#include "business/device/device_applier_tables.h"

namespace kbusiness::device {

namespace {

// Devices list more sample rates than the record keeps; the count stays
// the device's.
constexpr size_t kMaxSampleRates = 5;

// The kHz figures of a sample-rate list, at most kMaxSampleRates of them.
void readRates(const std::vector<std::string>& texts, int32_t& count, std::vector<float>& rates) {
    count = int32_t(texts.size());
    const size_t kept = std::min(texts.size(), kMaxSampleRates);
    rates.clear();
    rates.reserve(kept);
    for (size_t i = 0; i < kept; ++i) rates.push_back(parseFloat(texts[i]));
}

// A quick-play capability text offers the feature when its next-to-last
// character is '1'.
bool offersQuickPlay(const std::string& text) { return text.size() >= 2 && text[text.size() - 2] == '1'; }

// The default capability value of a device that does not give one.
constexpr int64_t kDefaultAudioCapabilityValue = 15;

// Which element of ConnectUpdateInfo::flags marks a fresh audio capability.
constexpr size_t kAudioUpdatedFlag = 1;

}  // namespace

void BasicInfoDevComm::applyAudioCapability(const RawAudioCapability& section, std::shared_ptr<DeviceInfo> device,
                                            int channel) const {
    if (!device || isBlankSection(section)) return;
    // Held throughout: the feature gates read the module specs (their slot
    // locks come second) and the setters write the device and its channels.
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    SpeakerDescription speaker;
    if (device->supportsAudioFeature1(channel)) {
        readRates(section.deviceSpeaker.samplingRate, speaker.rateCount, speaker.rates);
        applyRows(applier::speaker::kRows, section.deviceSpeaker, speaker);
    }
    MicrophoneDescription microphone;
    if (device->supportsAudioFeature2(channel)) {
        readRates(section.deviceMicrophone.samplingRate, microphone.rateCount, microphone.rates);
        microphone.encodeTypeCount = int32_t(section.deviceMicrophone.encodeType.size());
        applyRows(applier::microphone::kRows, section.deviceMicrophone, microphone);
    }
    bool quickPlayUserDefine = false;
    bool quickPlaySystem = false;
    if (device->hasChannelTalkSpec(channel)) {
        quickPlayUserDefine = offersQuickPlay(section.quickAudioPlay.usrdefineCapability);
        quickPlaySystem = offersQuickPlay(section.quickAudioPlay.sysaudioLocation);
    }
    int64_t value = kDefaultAudioCapabilityValue;
    if (device->supportsNvrAudioCapability() && !section.capability.capabilityValue.empty())
        json::TextInt64::fromText(section.capability.capabilityValue, value);

    if (device->getDeviceType() != kKindRecorder || channel < 0) {
        device->updateConnectUpdateInfo([](ConnectUpdateInfo& info) { info.flags[kAudioUpdatedFlag] = true; });
        device->setAudioCapability(microphone, speaker, quickPlayUserDefine, quickPlaySystem, value, channel);
        return;
    }
    if (auto ch = device->getChannelTable().findChannel(channel))
        ch->setAudioCapability(microphone, speaker, quickPlayUserDefine, quickPlaySystem);
}

void BasicInfoDevComm::applyBatteryCapability(const RawBatteryCapability& section,
                                              std::shared_ptr<DeviceInfo> device) const {
    if (!device || isBlankSection(section)) return;
    auto record = std::make_shared<BatteryCapability>();
    applyRows(applier::battery::kRows, section, *record);
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setBatteryCapability(std::move(record));
}

void BasicInfoDevComm::applyLowPowerCapability(const RawLowPowerCapability& section,
                                               std::shared_ptr<DeviceInfo> device) const {
    if (!device || isBlankSection(section)) return;
    auto record = std::make_shared<LowPowerCapability>();
    applyRows(applier::low_power::kRows, section, *record);
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    // The weekly plan comes from its own request; a new capability keeps it.
    if (auto held = device->getLowPowerCapability()) record->powerModeList = held->powerModeList;
    device->setLowPowerCapability(std::move(record));
}

void BasicInfoDevComm::applyDetectionCapability(const RawDetectionCapability& section,
                                                std::shared_ptr<DeviceInfo> device) const {
    if (!device || isBlankSection(section)) return;
    auto record = std::make_shared<DetectionCapability>();
    applyRows(applier::detection::kRows, section, *record);
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setDetectionCapability(std::move(record));
}

void BasicInfoDevComm::applyCloudCapability(const RawCloudCapability& section,
                                            std::shared_ptr<DeviceInfo> device) const {
    if (!device) return;
    if (section.lowpowerCloud.empty() && section.proxyUpgrade.empty() && section.msgPictureCloudStorage.empty())
        return;
    auto record = std::make_shared<CloudCapability>();
    applyRows(applier::cloud::kRows, section, *record);
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setCloudCapability(std::move(record));
}

void BasicInfoDevComm::applyLteCapability(const RawLTECapability& section, std::shared_ptr<DeviceInfo> device) const {
    if (!device || isBlankSection(section)) return;
    applier::LteCapabilityFlags flags;
    applyRows(applier::lte::kRows, section, flags);
    const std::array<bool, 6> values = flags.asArray();
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    std::copy(values.begin(), values.end(), device->getLteCapabilityFlags());
}

void BasicInfoDevComm::applyMediaEncrypt(const RawMediaEncrypt& section, std::shared_ptr<DeviceInfo> device) const {
    if (!device || section.enabled.empty()) return;
    bool on = false;
    json::FlagOn::fromText(section.enabled, on);
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setSettingFlag(on, -1);
}

void BasicInfoDevComm::applyChmCapability(const RawChmCapability& section, std::shared_ptr<DeviceInfo> device) const {
    if (!device || (section.supportIpcActivate.empty() && section.passwordStrengthVersion.empty())) return;
    applier::ChmCapabilityFlags flags;
    applyRows(applier::chm::kRows, section, flags);
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setSupportIpcActivate(flags.supportIpcActivate);
    device->setPasswordStrengthVersion2(flags.passwordStrengthVersion2);
}

void BasicInfoDevComm::applyAreaCompensation(const RawAreaCompensation& section, std::shared_ptr<DeviceInfo> device,
                                             int channel) const {
    if (!device || section.customAreaCompensation.empty()) return;
    bool on = false;
    json::NonZero::fromText(section.customAreaCompensation, on);
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    bool deviceLevel = false;
    // A channel the table does not hold falls back to the device's flag.
    if (auto ch = device->channelForStore(channel, deviceLevel)) {
        ch->setCustomAreaCompensation(on);
        return;
    }
    device->setCustomAreaCompensation(on);
}

}  // namespace kbusiness::device
