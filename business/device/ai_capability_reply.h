#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "business/device/capability_section_reply.h"
#include "business/device/json/field.h"

namespace kbusiness::device {

// "capability" of "ai_capability": the AI detection codes in the device's
// order, and "1" when the device offers the AI application market.
struct RawAICapability {
    std::vector<int32_t> aiDetectionSupportedList;
    std::string supportAppMall;

    static constexpr auto fields =
        json::fieldList(json::field("ai_detection_supported_list", &RawAICapability::aiDetectionSupportedList),
                        json::field("support_app_mall", &RawAICapability::supportAppMall));
};

inline constexpr std::string_view kAICapabilitySection[] = {"ai_capability", "capability"};

// The reply to the AI capability query.
using AICapabilityReply = CapabilitySectionReply<RawAICapability, kAICapabilitySection>;

// The four sections of "ai_enhance_capability"; versions are decimal texts.
struct RawTraditionalEnhance {
    std::string peopleEnhanceVer;
    std::string vehicleEnhanceVer;
    std::string nonVehicleEnhanceVer;

    static constexpr auto fields =
        json::fieldList(json::field("people_enhance_ver", &RawTraditionalEnhance::peopleEnhanceVer),
                        json::field("vehicle_enhance_ver", &RawTraditionalEnhance::vehicleEnhanceVer),
                        json::field("non_vehicle_enhance_ver", &RawTraditionalEnhance::nonVehicleEnhanceVer));
};

struct RawFaceEnhance {
    std::string faceGalleryVer;
    std::string faceCompareVer;
    std::string faceAlbumVer;
    std::string familyFaceMaxNum;
    std::string faceSnapshotVer;

    static constexpr auto fields = json::fieldList(json::field("face_gallery_ver", &RawFaceEnhance::faceGalleryVer),
                                                   json::field("face_compare_ver", &RawFaceEnhance::faceCompareVer),
                                                   json::field("face_album_ver", &RawFaceEnhance::faceAlbumVer),
                                                   json::field("family_face_max_num", &RawFaceEnhance::familyFaceMaxNum),
                                                   json::field("face_snapshot_ver", &RawFaceEnhance::faceSnapshotVer));
};

struct RawPeopleGallery {
    std::string peopleGalleryVer;

    static constexpr auto fields =
        json::fieldList(json::field("people_gallery_ver", &RawPeopleGallery::peopleGalleryVer));
};

struct RawPeopleEnhance {
    std::string peopleAlbumVer;

    static constexpr auto fields = json::fieldList(json::field("people_album_ver", &RawPeopleEnhance::peopleAlbumVer));
};

// The "ai_enhance_capability" module object: the sections the query named
// (a section the device leaves out keeps its record empty).
struct RawAIEnhanceCapability {
    RawTraditionalEnhance traditionalEnhance;
    RawFaceEnhance faceEnhance;
    RawPeopleGallery peopleGallery;
    RawPeopleEnhance peopleEnhance;

    static constexpr auto fields =
        json::fieldList(json::field("traditional_enhance", &RawAIEnhanceCapability::traditionalEnhance),
                        json::field("face_enhance", &RawAIEnhanceCapability::faceEnhance),
                        json::field("people_gallery", &RawAIEnhanceCapability::peopleGallery),
                        json::field("people_enhance", &RawAIEnhanceCapability::peopleEnhance));
};

// The reply to the AI enhancement query; the device's code is taken by the
// reply check, so the record holds the module alone.
struct AIEnhanceCapabilityReply {
    RawAIEnhanceCapability aiEnhanceCapability;

    static constexpr auto fields =
        json::fieldList(json::field("ai_enhance_capability", &AIEnhanceCapabilityReply::aiEnhanceCapability));
};

}  // namespace kbusiness::device
