#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"

namespace kbusiness::HalvoBusiness::message {

// The replies of the subscription requests, read by the record descriptors.
// Every member starts at its default and keeps it when its key is missing
// or null; keys that name no member are ignored. Texts take the lenient text
// rule (strings, booleans as "1"/"0", numbers in decimal, fractions as %f),
// integers take numbers and booleans, flags booleans only, lists arrays only
// (an element that is not an object reads as a default record). A member of
// another kind refuses the whole reply (readCloudReply gives -600004).

// One message type of a project's subscription; "isSubscribe" takes
// JSON booleans only.
struct SubscribeTypeRecord {
    std::string typeSign;
    std::string typeName;
    bool isSubscribe = false;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("typeSign", &SubscribeTypeRecord::typeSign),
        device::json::field("typeName", &SubscribeTypeRecord::typeName),
        device::json::field("isSubscribe", &SubscribeTypeRecord::isSubscribe));
};

// A subscription by device class: cameras, recorders, network devices.
struct SubscribeTypeGroups {
    std::vector<SubscribeTypeRecord> ipcSubscribeTypes;
    std::vector<SubscribeTypeRecord> nvrSubscribeTypes;
    std::vector<SubscribeTypeRecord> networkSubscribeTypes;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("ipcSubscribeTypes", &SubscribeTypeGroups::ipcSubscribeTypes),
        device::json::field("nvrSubscribeTypes", &SubscribeTypeGroups::nvrSubscribeTypes),
        device::json::field("networkSubscribeTypes", &SubscribeTypeGroups::networkSubscribeTypes));
};

struct ProjectSubscriptionReply {
    int32_t error_code = 0;
    SubscribeTypeGroups result;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("error_code", &ProjectSubscriptionReply::error_code),
        device::json::field("result", &ProjectSubscriptionReply::result));
};

// One message type that can be subscribed.
struct SupportedTypeRecord {
    std::string typeSign;
    std::string typeName;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("typeSign", &SupportedTypeRecord::typeSign),
        device::json::field("typeName", &SupportedTypeRecord::typeName));
};

struct SupportedTypeGroups {
    std::vector<SupportedTypeRecord> ipcSubscribeTypes;
    std::vector<SupportedTypeRecord> nvrSubscribeTypes;
    std::vector<SupportedTypeRecord> networkSubscribeTypes;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("ipcSubscribeTypes", &SupportedTypeGroups::ipcSubscribeTypes),
        device::json::field("nvrSubscribeTypes", &SupportedTypeGroups::nvrSubscribeTypes),
        device::json::field("networkSubscribeTypes", &SupportedTypeGroups::networkSubscribeTypes));
};

struct SupportedSubscriptionReply {
    int32_t error_code = 0;
    SupportedTypeGroups result;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("error_code", &SupportedSubscriptionReply::error_code),
        device::json::field("result", &SupportedSubscriptionReply::result));
};

}  // namespace kbusiness::HalvoBusiness::message
