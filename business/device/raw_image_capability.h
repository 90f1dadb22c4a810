#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"
#include "business/device/raw_smart_white_lamp.h"

namespace kbusiness::device {

// An "image_scene_mode" section: whether scene parameters are per mode (a
// decimal text) and the scene modes offered per day/night setting.
struct RawImageSceneMode {
    std::string sceneParaIndependent;
    std::vector<std::string> imageSceneModeRange;
    std::vector<std::string> commonSceneRange;
    std::vector<std::string> sheddaySceneRange;
    std::vector<std::string> shednightSceneRange;
    std::vector<std::string> autodaySceneRange;
    std::vector<std::string> autonightSceneRange;

    static constexpr auto fields = json::fieldList(
        json::field("scene_para_independent", &RawImageSceneMode::sceneParaIndependent),
        json::field("image_scene_mode_range", &RawImageSceneMode::imageSceneModeRange),
        json::field("common_scene_range", &RawImageSceneMode::commonSceneRange),
        json::field("shedday_scene_range", &RawImageSceneMode::sheddaySceneRange),
        json::field("shednight_scene_range", &RawImageSceneMode::shednightSceneRange),
        json::field("autoday_scene_range", &RawImageSceneMode::autodaySceneRange),
        json::field("autonight_scene_range", &RawImageSceneMode::autonightSceneRange));
};

// A "focus" section: a decimal flag.
struct RawFocusCapability {
    std::string focusSupported;

    static constexpr auto fields = json::fieldList(json::field("focus_supported", &RawFocusCapability::focusSupported));
};

// The "image_capability" module object: per-sensor lamp, scene and focus
// sections (unprefixed for the first sensor, "chn2_" for the second) and
// the camera's one stitch section. Declared by kind, read in the
// protocol's order.
struct RawImageCapability {
    RawSupplementLamp supplementLamp;
    RawSupplementLamp chn2SupplementLamp;
    RawSmartWhiteLamp smartWhiteLamp;
    RawSmartWhiteLamp chn2SmartWhiteLamp;
    RawImageSceneMode imageSceneMode;
    RawImageSceneMode chn2ImageSceneMode;
    RawFocusCapability focus;
    RawFocusCapability chn2Focus;
    RawStitchCapability stitch;

    static constexpr auto fields =
        json::fieldList(json::field("supplement_lamp", &RawImageCapability::supplementLamp),
                        json::field("smart_white_lamp", &RawImageCapability::smartWhiteLamp),
                        json::field("stitch", &RawImageCapability::stitch),
                        json::field("image_scene_mode", &RawImageCapability::imageSceneMode),
                        json::field("chn2_supplement_lamp", &RawImageCapability::chn2SupplementLamp),
                        json::field("chn2_smart_white_lamp", &RawImageCapability::chn2SmartWhiteLamp),
                        json::field("chn2_image_scene_mode", &RawImageCapability::chn2ImageSceneMode),
                        json::field("focus", &RawImageCapability::focus),
                        json::field("chn2_focus", &RawImageCapability::chn2Focus));
};

// The reply to an image capability query that names sections. Its code is
// never read from the body (the reply check takes it), so it stays 0.
struct ImageCapabilitySectionsReply {
    int32_t errorCode = 0;
    RawImageCapability imageCapability;

    static constexpr auto fields =
        json::fieldList(json::field("image_capability", &ImageCapabilitySectionsReply::imageCapability));
};

// The image list of one recorder channel ("chn__image_list" once the
// channel number is rewritten): flags, on exactly when "1".
struct RawImageList {
    std::string supplementLamp;
    std::string smartWhiteLamp;
    std::string expose;
    std::string clearLicence;
    std::string imageSceneMode;

    static constexpr auto fields = json::fieldList(json::field("supplement_lamp", &RawImageList::supplementLamp),
                                                   json::field("smart_white_lamp", &RawImageList::smartWhiteLamp),
                                                   json::field("expose", &RawImageList::expose),
                                                   json::field("clear_licence", &RawImageList::clearLicence),
                                                   json::field("image_scene_mode", &RawImageList::imageSceneMode));
};

// An image "switch" section: the current day/night, rotation, flip, night
// vision and scene settings, as sent.
struct RawImageSwitch {
    std::string switchMode;
    std::string rotateType;
    std::string scheduleEndTime;
    std::string scheduleStartTime;
    std::string flipType;
    std::string nightVisionMode;
    std::string wtlIntensityLevel;
    std::string clearLicencePlateMode;
    std::string imageSceneMode;
    std::string overexposurePeopleSuppression;
    std::string imageSceneModeCommon;
    std::string imageSceneModeShedday;
    std::string imageSceneModeShednight;
    std::string imageSceneModeAutoday;
    std::string imageSceneModeAutonight;
    std::string fullColorPeopleEnhance;
    std::string fullColorMinKeepTime;

    static constexpr auto fields = json::fieldList(
        json::field("switch_mode", &RawImageSwitch::switchMode), json::field("rotate_type", &RawImageSwitch::rotateType),
        json::field("schedule_end_time", &RawImageSwitch::scheduleEndTime),
        json::field("schedule_start_time", &RawImageSwitch::scheduleStartTime),
        json::field("flip_type", &RawImageSwitch::flipType),
        json::field("night_vision_mode", &RawImageSwitch::nightVisionMode),
        json::field("wtl_intensity_level", &RawImageSwitch::wtlIntensityLevel),
        json::field("clear_licence_plate_mode", &RawImageSwitch::clearLicencePlateMode),
        json::field("image_scene_mode", &RawImageSwitch::imageSceneMode),
        json::field("overexposure_people_suppression", &RawImageSwitch::overexposurePeopleSuppression),
        json::field("image_scene_mode_common", &RawImageSwitch::imageSceneModeCommon),
        json::field("image_scene_mode_shedday", &RawImageSwitch::imageSceneModeShedday),
        json::field("image_scene_mode_shednight", &RawImageSwitch::imageSceneModeShednight),
        json::field("image_scene_mode_autoday", &RawImageSwitch::imageSceneModeAutoday),
        json::field("image_scene_mode_autonight", &RawImageSwitch::imageSceneModeAutonight),
        json::field("full_color_people_enhance", &RawImageSwitch::fullColorPeopleEnhance),
        json::field("full_color_min_keep_time", &RawImageSwitch::fullColorMinKeepTime));
};

// The "image" module object of a capability reply: the switch of the first
// (or only) sensor and of the second.
struct RawImageSwitchPair {
    RawImageSwitch imageSwitch;
    RawImageSwitch chn2Switch;

    static constexpr auto fields = json::fieldList(json::field("switch", &RawImageSwitchPair::imageSwitch),
                                                   json::field("chn2_switch", &RawImageSwitchPair::chn2Switch));
};

}  // namespace kbusiness::device
