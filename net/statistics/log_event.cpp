/*
 * Turns one activity and its events into the JSON text of an upload. buildStatDocument fills the
 * client and activity parts and hands each non-null event to eventJson, which picks the members by
 * the event's type string. Event times pass through rel to become offsets from the activity's
 * start, and frame-rate figures are added for previews only. The inputs are only read, and nothing
 * is kept between calls.
 */
#include "net/statistics/log_event.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace knet::statistics {
namespace {

// Relative to the activity's start; earlier times count as 0 and the span
// wraps as a signed 32-bit value.
int32_t rel(const Activity& activity, int64_t t) {
    // With a start of 5000, a time of 7500 gives 2500 and 4000 gives 0. A time left at its default
    // 0 also gives 0 when the start is positive, so it looks the same as the start itself.
    if (t < activity.startTime) return 0;
    // Only the low 32 bits of the span are kept: 2147483648 ms, about 24.9 days, comes out as
    // -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(t - activity.startTime)));
}

std::string dottedQuad(uint32_t hostOrder) {
    char text[16];
    // The highest byte is printed first, so 0xC0A80001 gives 192.168.0.1.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (hostOrder >> 24) & 0xFF, (hostOrder >> 16) & 0xFF,
                  (hostOrder >> 8) & 0xFF, hostOrder & 0xFF);
    return text;
}

// Always four decimals, trailing zeros kept.
std::string rateText(double rate) {
    char text[64];
    // 0.5 gives 0.5000. snprintf cuts a text that does not fit instead of writing past the buffer.
    std::snprintf(text, sizeof text, "%.4lf", rate);
    return text;
}

// The frame-rate figures mean something only for live pictures.
bool isPreview(const Activity& activity) { return activity.activityType == "preview"; }

void p2pMembers(const Activity& activity, const EventP2P& p, nlohmann::json& e) {
    e["sessionID"] = p.sessionID;
    e["streamStartTime"] = rel(activity, p.streamStartTime);
    e["endTime"] = rel(activity, p.endTime);
    e["stopReason"] = p.stopReason;
    // Sent as a string, which keeps a 64-bit count exact for readers that hold JSON numbers as
    // doubles.
    e["bytesReceived"] = std::to_string(p.bytesReceived);
    if (p.instantLog) {
        // An empty series is left out instead of being sent as an empty array.
        if (!p.instantLog->pktRecv.empty()) e["pktRecv"] = p.instantLog->pktRecv;
        if (!p.instantLog->pktRecvLoss.empty()) e["pktRecvLoss"] = p.instantLog->pktRecvLoss;
    }
    if (isPreview(activity)) {
        e["lowFPSRate"] = rateText(p.lowFPSRate);
        // instantLog is tested again because this branch also runs for a play without one.
        if (p.instantLog && !p.instantLog->fps.empty()) e["fps"] = p.instantLog->fps;
    }
}

void relayMembers(const Activity& activity, const EventRelay& r, nlohmann::json& e) {
    e["impVersion"] = r.impVersion;
    e["startTime"] = rel(activity, r.startTime);
    e["streamStartTime"] = rel(activity, r.streamStartTime);
    e["endTime"] = rel(activity, r.endTime);
    e["bytesReceived"] = std::to_string(r.bytesReceived);
    e["stopReason"] = r.stopReason;
    if (isPreview(activity)) e["lowFPSRate"] = rateText(r.lowFPSRate);
}

nlohmann::json eventJson(const Activity& activity, const Event& event) {
    // Each inner pair starts with a string, so the library builds an object here and not an array.
    nlohmann::json e = {{"type", event.type}, {"version", event.version}};
    if (event.type == "firstPlayTime") {
        // The type string is set by the producer and does not prove the class. The cast gives null
        // on a mismatch, and the event then keeps just its two common members.
        if (const auto* f = dynamic_cast<const EventFirstPlayTime*>(&event)) {
            e["firstPlayTime"] = rel(activity, f->firstPlayTime);
        }
    } else if (event.type == "p2p") {
        if (const auto* p = dynamic_cast<const EventP2P*>(&event)) p2pMembers(activity, *p, e);
    } else if (event.type == "relay") {
        if (const auto* r = dynamic_cast<const EventRelay*>(&event)) relayMembers(activity, *r, e);
    } else if (event.type == "r2p") {
        if (const auto* r = dynamic_cast<const EventRelay2P2P*>(&event)) {
            e["startTime"] = rel(activity, r->startTime);
            e["endTime"] = rel(activity, r->endTime);
            e["count"] = r->count;
            e["errorCode"] = r->errorCode;
        }
    } else if (event.type == "finish") {
        if (const auto* f = dynamic_cast<const EventFinish*>(&event)) {
            e["reason"] = f->reason;
            // The offset of the finish from the start is the duration, so both times must come
            // from the same clock.
            e["duration"] = rel(activity, f->finishTime);
            e["bytesReceived"] = std::to_string(f->bytesReceived);
        }
    } else if (event.type == "punch") {
        if (const auto* p = dynamic_cast<const EventPunch*>(&event)) {
            e["impVersion"] = p->impVersion;
            e["devImpVersion"] = p->devImpVersion;
            e["sessionID"] = p->sessionID;
            e["startTime"] = rel(activity, p->startTime);
            e["readyTime"] = rel(activity, p->readyTime);
            e["punchStartTime"] = rel(activity, p->punchStartTime);
            e["punchStopTime"] = rel(activity, p->punchStopTime);
            e["stunQuery"] = rel(activity, p->stunQuery);
            e["stunResp"] = rel(activity, p->stunResp);
            e["synRecv"] = rel(activity, p->synRecv);
            e["ackRecv"] = rel(activity, p->ackRecv);
            e["endTime"] = rel(activity, p->endTime);
            e["role"] = p->role;
            e["tryCount"] = p->tryCount;
            e["appPunchPacketNum"] = p->appPunchPacketNum;
            e["devPunchPacketNum"] = p->devPunchPacketNum;
            e["appNATType"] = p->appNATType;
            e["devNATType"] = p->devNATType;
            e["ackSrcPort"] = p->ackSrcPort;
            e["retryPunch"] = p->retryPunch;
            e["stage"] = p->stage;
            e["errorCode"] = p->errorCode;
            e["punchSupport"] = p->punchSupport;
            e["punchSuccess"] = p->punchSuccess;
            e["stunServerIP"] = dottedQuad(p->stunServerIP);
            e["ackSrcIP"] = dottedQuad(p->ackSrcIP);
        }
    }
    return e;
}

}  // namespace

std::string buildStatDocument(const Activity& activity, const LogClientInfo& clientInfo,
                              const std::string& networkType) {
    // The two ids are sent in every document; the descriptive members depend on includeInfo.
    nlohmann::json client = {{"appID", clientInfo.appID}};
    nlohmann::json info = {{"activityID", std::to_string(activity.activityID)}};
    if (activity.includeInfo) {
        client["model"] = clientInfo.model;
        client["systemVersion"] = clientInfo.systemVersion;
        client["buildNumber"] = clientInfo.buildNumber;
        client["appCategory"] = clientInfo.appCategory;
        info["userType"] = activity.userType;
        info["activityType"] = activity.activityType;
        info["networkType"] = activity.device.local ? networkType + " local" : networkType;
        // The explicit array() makes this a list holding one device object, however the nested
        // braces would be read on their own.
        info["devices"] = nlohmann::json::array({{{"devID", activity.device.devID},
                                                  {"firmwareVersion", activity.device.firmwareVersion},
                                                  {"devModel", activity.device.devModel}}});
    }
    // Made an array up front, so an activity without events sends [] and not null.
    nlohmann::json events = nlohmann::json::array();
    for (const auto& event : activity.events) {
        if (event) events.push_back(eventJson(activity, *event));
    }
    info["events"] = std::move(events);
    const nlohmann::json doc = {{"version", "1.3"},
                                {"clientType", "app"},
                                {"data", {{"clientInfo", std::move(client)}, {"activityInfo", std::move(info)}}}};
    // An indent of -1 gives one line. The replace handler puts U+FFFD in place of invalid UTF-8,
    // where the default handler would throw and no document would be built.
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace knet::statistics
