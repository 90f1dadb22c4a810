#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::HalvoBusiness::message {

// One pushed message: {"id": .., "params": {"data": {...}}}. Members follow
// the lenient reading rules of the generic reader: a text takes a string, a
// boolean ("1"/"0"), an integer (its digits) or a fraction ("%f"); a 32-bit
// number takes a number (cut toward zero) or a boolean; logId a number only.
// A missing or null member keeps its initial value.
struct PushMsgBanner {
    std::string title;
    std::string content;

    static constexpr auto fields = device::json::fieldList(device::json::field("title", &PushMsgBanner::title),
                                                   device::json::field("content", &PushMsgBanner::content));
};

struct PushMsgInner {
    int64_t logId = 0;
    int32_t msgType = 0;
    int32_t msgSubType = 0;
    std::string devId;
    std::string devType;
    std::string devName;
    std::string projectId;
    std::string enterpriseId;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("logId", &PushMsgInner::logId), device::json::field("msgType", &PushMsgInner::msgType),
        device::json::field("msgSubType", &PushMsgInner::msgSubType),
        device::json::field("devId", &PushMsgInner::devId), device::json::field("devType", &PushMsgInner::devType),
        device::json::field("devName", &PushMsgInner::devName),
        device::json::field("projectId", &PushMsgInner::projectId),
        device::json::field("enterpriseId", &PushMsgInner::enterpriseId));
};

struct PushMsgData {
    std::string msgId;
    std::string msgType;
    std::string time;
    PushMsgBanner banner;
    PushMsgInner inner;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("msgId", &PushMsgData::msgId), device::json::field("msgType", &PushMsgData::msgType),
        device::json::field("time", &PushMsgData::time), device::json::field("banner", &PushMsgData::banner),
        device::json::field("inner", &PushMsgData::inner));
};

struct SMBLongConnectionPushMsgRequest {
    // The type of the device alarm messages that reach the listeners.
    static constexpr const char* kDeviceMessageType = "halvoDeviceMsg";

    int32_t id = -1;
    PushMsgData data;

    static constexpr const std::string_view kData[] = {"params", "data"};
    static constexpr auto fields =
        device::json::fieldList(device::json::field("id", &SMBLongConnectionPushMsgRequest::id),
                        device::json::fieldAt(kData, &SMBLongConnectionPushMsgRequest::data));
};

// How a pushed frame read.
enum class PushFrameStatus : int32_t {
    Ok = 0,          // the record holds the message
    NotJson = 1,     // not JSON (or nested past the bound): nothing is read
    Unreadable = 2,  // JSON with a member of a kind the rules refuse: only
                     // the id is read (-1 when it does not read either)
};

struct PushFrame {
    PushFrameStatus status = PushFrameStatus::NotJson;
    SMBLongConnectionPushMsgRequest record;
    // Unreadable: the path of the refused member (never its value).
    std::string refusedMember;
};

// Reads one frame; never throws.
PushFrame readPushFrame(std::string_view payload);

}  // namespace kbusiness::HalvoBusiness::message
