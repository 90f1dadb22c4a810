#include <algorithm>
#include <mutex>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/capability_applier_tables.h"
#include "business/device/capability_code_tables.h"
#include "business/device/capability_set_reply.h"

namespace kbusiness::device {

namespace {

// Night-vision modes a supplement-lamp section may list.
constexpr json::NameCode kNightVisionModes[] = {
    {"inf_night_vision", 1}, {"md_night_vision", 2}, {"wtl_night_vision", 4}, {"auto", 8}};

// Devices offer at most this many alarm sounds; more are not kept.
constexpr size_t kMaxAlarmAudioTypes = 13;

// The second sensor of a multi-sensor camera answers in its own sections.
bool usesSecondSensor(DeviceInfo& device, int channel) { return channel > 0 && device.isMultiSensor(-1); }

}  // namespace

void BasicInfoDevComm::applyMotorCapability(const RawMotorCapability& section, std::shared_ptr<DeviceInfo> device,
                                            int channel) const {
    if (!device || isBlankSection(section)) return;
    auto motor = std::make_shared<MotorCapability>();
    applyRows(applier::motor::kRows, section, *motor);
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setMotorCapability(std::move(motor), channel);
}

void BasicInfoDevComm::applyImageCapability(const RawImageCapability& section, std::shared_ptr<DeviceInfo> device,
                                            int channel) const {
    if (!device || isBlankSection(section)) return;
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    const bool second = usesSecondSensor(*device, channel);
    const RawSupplementLamp& lamp = second ? section.chn2SupplementLamp : section.supplementLamp;
    const RawSmartWhiteLamp& smartLamp = second ? section.chn2SmartWhiteLamp : section.smartWhiteLamp;
    const RawFocusCapability& focus = second ? section.chn2Focus : section.focus;

    auto image = std::make_shared<ImageCapability>();
    if (device->supportsSupplementLamp(channel)) {
        for (const std::string& type : lamp.supplementLampType) {
            if (type == "infrared_lamp") image->supportInfraredLamp = true;
            if (type == "white_lamp") image->supportWhiteLamp = true;
        }
        // An infrared lamp alone adds no mode of its own.
        if (image->supportWhiteLamp) image->supportedNightVisionMode |= image->supportInfraredLamp ? 7 : 4;
    }
    image->supportFullColorPeople = json::leadingInt(lamp.fullColorPeopleSupport) == 1;
    if (!lamp.nightVisionModeRange.empty()) {
        image->supportedNightVisionMode = 0;
        json::BitMask<kNightVisionModes>::fromText(lamp.nightVisionModeRange, image->supportedNightVisionMode);
    }
    if (device->supportsSmartWhiteLamp(channel)) applyRows(applier::image_smart_white_lamp::kRows, smartLamp, *image);
    applyRows(applier::image_scene_mode::kRows, section.imageSceneMode, *image);
    applyRows(applier::image_stitch::kRows, section.stitch, *image);
    applyRows(applier::image_focus::kRows, focus, *image);
    device->setImageCapability(std::move(image), channel);
}

void BasicInfoDevComm::applyImageListCapability(const ChannelImageReply& reply, std::shared_ptr<DeviceInfo> device,
                                                int channel) const {
    if (!device || isBlankSection(reply.image)) return;
    const RawChannelImage& image = reply.image;
    auto record = std::make_shared<ImageCapability>();
    applyRows(applier::image_list::kRows, image.chnImageList, *record);
    applyRows(applier::image_list_smart_white_lamp::kRows, image.chnSmartWhiteLamp, *record);
    applyRows(applier::image_list_supplement_lamp::kRows, image.chnSupplementLamp, *record);
    bool independent = false;
    json::FlagText::fromText(image.chnImageSceneMode.sceneParaIndependent, independent);
    record->sceneParaIndependent = independent ? 1 : 0;
    applyRows(applier::image_list_scene_mode::kRows, image.chnImageSceneMode, *record);
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setImageCapability(std::move(record), channel);
}

void BasicInfoDevComm::applyImageSwitch(const RawImageSwitchPair& section, std::shared_ptr<DeviceInfo> device,
                                        int channel) const {
    if (!device) return;
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    const RawImageSwitch& chosen = usesSecondSensor(*device, channel) ? section.chn2Switch : section.imageSwitch;
    if (isBlankSection(chosen)) return;
    auto record = std::make_shared<ImageSwitch>();
    applyRows(applier::image_switch::kRows, chosen, *record);
    device->setImageSwitch(std::move(record), channel);
}

void BasicInfoDevComm::applyFishEyeCapability(const RawFishEyeCapability& section, std::shared_ptr<DeviceInfo> device,
                                              int channel) const {
    if (!device || isBlankSection(section)) return;
    auto fishEye = std::make_shared<FishEyeCapability>();
    for (const std::string& mode : section.setMode) {
        if (mode == "top") fishEye->supportTopMode = true;
        if (mode == "wall") fishEye->supportWallMode = true;
    }
    // Modes without a code are left out of the list but still counted.
    fishEye->topDisplayNum = int32_t(section.topDisplayMode.size());
    json::CodeList<kTopDisplayModeCodes>::fromText(section.topDisplayMode, fishEye->topDisplayMode);
    fishEye->wallDisplayNum = int32_t(section.wallDisplayMode.size());
    json::CodeList<kWallDisplayModeCodes>::fromText(section.wallDisplayMode, fishEye->wallDisplayMode);
    applyRows(applier::fish_eye::kRows, section, *fishEye);
    fishEye->centerCalibration = section.centerCalibration.empty() ? 1 : json::leadingInt(section.centerCalibration);
    // The lens circle comes in ten-thousandths of the picture: either as the
    // share of pixels outside it (calibrated at the centre) or as its centre
    // and radius.
    constexpr float kScale = 10000.0f;
    if (fishEye->centerCalibration != 0) {
        fishEye->invalidPixelRatio = parseFloat(section.invalidPixel) / kScale;
    } else {
        fishEye->circleCenterX = parseFloat(section.circleCenterX) / kScale;
        fishEye->circleCenterY = parseFloat(section.circleCenterY) / kScale;
        fishEye->radius = parseFloat(section.radius) / kScale;
    }
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setFishEyeCapability(std::move(fishEye), channel);
}

void BasicInfoDevComm::applyAIEnhanceCapability(const RawAIEnhanceCapability& section,
                                                std::shared_ptr<DeviceInfo> device, int channel) const {
    if (!device || isBlankSection(section.traditionalEnhance)) return;
    auto record = std::make_shared<AIEnhanceCapability>();
    applyRows(applier::ai_enhance::kRows, section.traditionalEnhance, *record);
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setAIEnhanceCapability(std::move(record), channel);
}

void BasicInfoDevComm::applyAlarmAudioTypeCapability(const RawAlarmAudioTypeCapability& section,
                                                     std::shared_ptr<DeviceInfo> device, int channel) const {
    if (!device || isBlankSection(section)) return;
    auto record = std::make_shared<AlarmAudioTypeCapability>();
    const size_t count = std::min(section.alarmType.size(), kMaxAlarmAudioTypes);
    record->alarmAudioTypeNum = int32_t(count);
    record->alarmAudioTypes.reserve(count);
    for (size_t i = 0; i < count; ++i) record->alarmAudioTypes.push_back(json::leadingInt(section.alarmType[i]));
    applyRows(applier::alarm_audio_type::kRows, section, *record);
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setAlarmAudioTypeCapability(std::move(record), channel);
}

}  // namespace kbusiness::device
