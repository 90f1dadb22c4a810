#include <algorithm>
#include <mutex>
#include <string_view>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/device_applier_tables.h"
#include "business/device/single_capability_replies.h"
#include "util/string/url_coding.h"

namespace kbusiness::device {

namespace {

// Reads "%d" of the C library at `at`: white space, an optional sign and at
// least one digit, saturated at the 32-bit range. False, with nothing
// moved, when no number starts there.
bool readDecimal(std::string_view text, size_t& at, int32_t& value) {
    size_t i = at;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    value = json::leadingInt(text.substr(at, i - at));
    at = i;
    return true;
}

// "numerator/denominator"; a part that cannot be read stays 1.
SpeedScale parseSpeedScale(std::string_view text) {
    SpeedScale scale;
    size_t at = 0;
    if (!readDecimal(text, at, scale.numerator)) return scale;
    if (at < text.size() && text[at] == '/') {
        ++at;
        readDecimal(text, at, scale.denominator);
    }
    return scale;
}

// A percent-encoded scale text read. Most texts carry nothing that decoding
// changes (no '%', no '+', no zero byte, which ends the decoded text) and
// are read as they stand, without a decoded copy.
SpeedScale decodeSpeedScale(const std::string& text) {
    if (text.find_first_of(std::string_view("%+\0", 3)) == std::string::npos) return parseSpeedScale(text);
    return parseSpeedScale(kutil::string::urlDecode(text));
}

// At most BasicInfoDevComm::kMaxSpeedScales of the `count` texts `textAt(i)` stored as the
// device's scale list; nothing stored without a text.
template <class TextAt>
void storeSpeedScales(DeviceInfo& device, size_t count, TextAt textAt) {
    if (count == 0) return;
    auto list = std::make_shared<std::vector<SpeedScale>>();
    const size_t kept = std::min(count, BasicInfoDevComm::kMaxSpeedScales);
    list->reserve(kept);
    for (size_t i = 0; i < kept; ++i) list->push_back(decodeSpeedScale(textAt(i)));
    std::lock_guard<std::mutex> lock(device.getOperationMutex());
    device.setSpeedScaleList(std::move(list));
}

// Which element of ConnectUpdateInfo::flags marks a fresh access point.
constexpr size_t kDefaultApUpdatedFlag = 0;

}  // namespace

void BasicInfoDevComm::applyFactoryDefault(const RawSystemInfo& section, std::shared_ptr<DeviceInfo> device) const {
    if (!device) return;
    const std::string& text = section.basic.factoryDefault;
    if (text != "no" && text != "yes") return;
    const uint32_t factory = text == "yes" ? 1 : 0;
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->updateBaseInfo([&](DeviceBaseInfo& base) { base.factory = factory; });
}

void BasicInfoDevComm::applyPlaybackScales(const std::vector<std::string>& scales,
                                           std::shared_ptr<DeviceInfo> device) const {
    if (!device) return;
    storeSpeedScales(*device, scales.size(), [&](size_t i) -> const std::string& { return scales[i]; });
}

void BasicInfoDevComm::applyPlaybackScales(const RawPlaybackScaleCapability& playback,
                                           std::shared_ptr<DeviceInfo> device) const {
    if (!device) return;
    const std::vector<RawSpeedScale>& rows = playback.scaleCapability;
    storeSpeedScales(*device, rows.size(), [&](size_t i) -> const std::string& { return rows[i].value; });
}

void BasicInfoDevComm::applyPlaybackCapability(const RawPlaybackCapability& section,
                                               std::shared_ptr<DeviceInfo> device) const {
    if (!device || isBlankSection(section)) return;
    PlaybackCapability record;
    applyRows(applier::playback::kRows, section, record);
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setPlaybackCapability(record);
}

void BasicInfoDevComm::applySolarControllerCapability(const RawSolarControllerCapability& section,
                                                      std::shared_ptr<DeviceInfo> device) const {
    if (!device || isBlankSection(section)) return;
    auto record = std::make_shared<SolarControllerCapability>();
    applyRows(applier::solar_controller::kRows, section, *record);
    record->envNtcSensorAdded =
        std::find(section.senserAdded.begin(), section.senserAdded.end(), "env_ntc") != section.senserAdded.end();
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setSolarControllerCapability(std::move(record));
}

void BasicInfoDevComm::applyCloudStatus(const RawCloudCapability& section, std::shared_ptr<DeviceInfo> device) const {
    if (!device) return;
    if (section.cloudConnStatus.empty() && section.mpcsSupported.empty() && section.proxyUpgradeSupported.empty())
        return;
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->getCapabilityCache().cloudCapability.updateExisting(
        [&](CloudCapability& cloud) { applyRows(applier::cloud_status::kRows, section, cloud); });
}

void BasicInfoDevComm::applyDefaultAp(const RawDefaultAp& section, std::shared_ptr<DeviceInfo> device) const {
    if (!device || isBlankSection(section)) return;
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->updateConnectUpdateInfo([](ConnectUpdateInfo& info) { info.flags[kDefaultApUpdatedFlag] = true; });
    device->updateWlanApInfo([&](WlanApInfo& ap) { applyRows(applier::default_ap::kRows, section, ap); });
}

void BasicInfoDevComm::applyAiFirmwareUpgrade(const std::string& text, std::shared_ptr<DeviceInfo> device) const {
    if (!device || text.empty()) return;
    bool supported = false;
    json::FlagText::fromText(text, supported);
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setSupportAIPluginRemoteUpgrade(supported);
}

void BasicInfoDevComm::applyImageModuleSpecFlags(const RawImageCapabilityFlags& section,
                                                 std::shared_ptr<DeviceInfo> device, int channel) const {
    if (!device || isBlankSection(section)) return;
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    storeModuleSpec(device->getModuleSpecSlot(channel), [&](std::shared_ptr<DeviceModuleSpec> spec) {
        applyRows(applier::image_module_spec::kRows, section, *spec);
    });
}

}  // namespace kbusiness::device
