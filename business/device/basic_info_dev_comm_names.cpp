// The name lists that capability queries send, from the module spec.
#include <string>
#include <vector>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/device_request_error.h"
#include "business/device/device_util.h"

namespace kbusiness::device {

namespace {

// The audio mask's bits.
constexpr int32_t kAudioSpeaker = 1;
constexpr int32_t kAudioMicrophone = 2;

// The image list's bits that ask for image capability sections.
constexpr int32_t kImageSupplementLamp = 4;
constexpr int32_t kImageSmartWhiteLamp = 8;
constexpr int32_t kImageSceneMode = 16;
constexpr int32_t kImageFocus = 32;

void writeNames(json::Json& query, const char* module, const std::vector<std::string>& names) {
    json::Json& member = query[module];
    if (!member.is_object()) member = json::Json::object();
    member["name"] = names;
}

}  // namespace

void BasicInfoDevComm::addAIEnhanceNames(json::Json& query, const DeviceModuleSpec& spec) {
    if (!spec.supportAIEnhance) return;
    std::vector<std::string> names{"traditional_enhance"};
    if (spec.supportFaceEnhance) names.emplace_back("face_enhance");
    if (spec.supportPeopleGallery) names.emplace_back("people_gallery");
    if (spec.supportPeopleCapture) names.emplace_back("people_enhance");
    writeNames(query, "ai_enhance_capability", names);
}

void BasicInfoDevComm::addAudioCapabilityNames(json::Json& query, const DeviceModuleSpec& spec, bool recorder) {
    const bool microphone = (spec.audio & kAudioMicrophone) != 0;
    const bool speaker = (spec.audio & kAudioSpeaker) != 0;
    if (!microphone && !speaker && !spec.supportQuickAudioPlay) return;
    std::vector<std::string> names;
    if (microphone) names.emplace_back("device_microphone");
    if (speaker) names.emplace_back("device_speaker");
    if (spec.supportQuickAudioPlay && !recorder) names.emplace_back("quick_audio_play");
    if (spec.supportNVRAudioCapability) names.emplace_back("capability");
    writeNames(query, "audio_capability", names);
}

void BasicInfoDevComm::addImageCapabilityNames(json::Json& query, const std::string& channelPrefix,
                                               const DeviceModuleSpec& spec) {
    struct Section {
        int32_t bit;
        const char* name;
    };
    static constexpr Section kSections[] = {{kImageSmartWhiteLamp, "smart_white_lamp"},
                                            {kImageSupplementLamp, "supplement_lamp"},
                                            {kImageSceneMode, "image_scene_mode"},
                                            {kImageFocus, "focus"}};
    if (!spec.imageCapability) return;
    std::vector<std::string> names;
    for (const Section& section : kSections)
        if ((spec.imageList & section.bit) != 0) names.push_back(channelPrefix + section.name);
    if (spec.stitch) names.emplace_back("stitch");
    if (names.empty()) return;
    writeNames(query, "image_capability", names);
}

int BasicInfoDevComm::addChannelImageNames(json::Json& query, const std::shared_ptr<DeviceRequest>& request) {
    const std::shared_ptr<DeviceCommParam> param = request ? request->getCommParam() : nullptr;
    if (!param) return error::kChannelMissing;
    const int channel = param->channel > 0 ? DeviceUtil::toProtocolChannel(param->channel) : 1;
    const std::string prefix = "chn" + std::to_string(channel) + "_";
    writeNames(query, "image", {prefix + "image_list", prefix + "smart_white_lamp", prefix + "supplement_lamp"});
    return 0;
}

}  // namespace kbusiness::device
