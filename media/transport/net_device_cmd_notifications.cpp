// Stream notifications: the readers of the device's notification bodies and
// the client's own two notifications.
#include "media/transport/decimal_text.h"
#include "media/transport/net_device_cmd_handler.h"
#include "media/transport/net_device_cmd_json.h"
#include "media/transport/net_device_cmd_log.h"
#include "media/transport/stream_notice_names.h"

namespace kmedia::transport {

using Json = NetDeviceCmdHandler::Json;

namespace {

constexpr int kFailed = NetDeviceCmdHandler::kFailed;

using cmdjson::int32Of;
using cmdjson::member;
using cmdjson::textOf;

// Counted as JSON counts: an array its elements, an object its members,
// null 0, any other value 1.
bool emptyOrNull(const Json& value) { return value.empty(); }

// An array with exactly one element per entry.
bool onePerEntry(const Json& list, size_t entries) { return list.is_array() && list.size() == entries; }

bool int64Text(const Json& value, int64_t& out) {
    const std::string* text = textOf(value);
    return text && leadingInt64(*text, out);
}

}  // namespace

int NetDeviceCmdHandler::parseNotification(const Json& params, StreamNotification& n) const {
    const std::string* eventType = nullptr;
    if (!readString(params, "event_type", 30, eventType)) return kFailed;
    n.type = streamInfoTypeFromName(*eventType);

    if (const Json* channels = member(params, "channels")) {
        if (channels->is_array()) {
            for (const Json& c : *channels) {
                ChannelNotifyEntry entry;
                if (!int32Of(c, entry.channel)) return kFailed;
                n.entries.push_back(entry);
            }
        } else if (channels->is_number_integer()) {
            ChannelNotifyEntry entry;
            if (!int32Of(*channels, entry.channel)) return kFailed;
            n.entries.push_back(entry);
        }
    }

    const std::string* text = nullptr;
    int32_t code = 0;
    switch (n.type) {
        case StreamInfoType::StreamStatus:
            if (!readString(params, "status", 31, text)) return kFailed;
            n.streamStatus = *text == "finished" ? 0 : 1;
            return 0;
        case StreamInfoType::ChannelStreamStatus:
            return parseChannelStreamStatus(params, n.entries);
        case StreamInfoType::ChannelPreviewParams:
            return parsePreviewParams(params, n.entries);
        case StreamInfoType::InternalError:
            if (!readInt(params, "error_code", 32, code)) return kFailed;
            n.errorCode = code;
            return 0;
        case StreamInfoType::StreamFinish:
            if (!readString(params, "reason", 33, text)) return kFailed;
            n.reason = finishReasonFromName(*text);
            return 0;
        case StreamInfoType::ChannelLensMaskInfo:
        case StreamInfoType::ChannelSmartCodecInfo:
            return parseEnabledFlags(params, n.entries);
        case StreamInfoType::ChannelPassengerFlowInfo:
            return parsePassengerFlow(params, n.entries);
        case StreamInfoType::ChannelMotorStatus:
            return parseMotorStatus(params, n.entries);
        case StreamInfoType::DetectionRegion:
            return parseDetectionRegion(params, n);
        case StreamInfoType::StreamSequence:
        case StreamInfoType::Undefined:
        default:
            return 0;
    }
}

int NetDeviceCmdHandler::parseChannelStreamStatus(const Json& params,
                                                  std::vector<ChannelNotifyEntry>& entries) const {
    const Json* status = required(params, "status", 40);
    if (!status || !onePerEntry(*status, entries.size())) return kFailed;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string* text = textOf((*status)[i]);
        if (!text) return kFailed;
        entries[i].value = streamStatusFromName(*text);
    }
    return 0;
}

int NetDeviceCmdHandler::parsePreviewParams(const Json& params, std::vector<ChannelNotifyEntry>& entries) const {
    const Json* resolutions = required(params, "resolutions", 41);
    if (!resolutions || !onePerEntry(*resolutions, entries.size())) return kFailed;
    const Json* audio = member(params, "audio");
    if (audio && emptyOrNull(*audio)) audio = nullptr;
    if (audio && !audio->is_array()) return kFailed;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string* text = textOf((*resolutions)[i]);
        if (!text) return kFailed;
        entries[i].value = resolutionFromName(*text);
        if (!audio || i >= audio->size() || emptyOrNull((*audio)[i])) continue;
        const std::string* flag = textOf((*audio)[i]);
        if (!flag) return kFailed;
        entries[i].extra = audioFlagFromName(*flag);
    }
    return 0;
}

int NetDeviceCmdHandler::parseEnabledFlags(const Json& params, std::vector<ChannelNotifyEntry>& entries) const {
    const Json* enabled = required(params, "enabled", 42);
    if (!enabled) return kFailed;
    if (enabled->is_array()) {
        if (enabled->size() != entries.size()) return kFailed;
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::string* text = textOf((*enabled)[i]);
            if (!text) return kFailed;
            entries[i].value = enabledFlagFromName(*text);
        }
    } else if (enabled->is_string() && !entries.empty()) {
        entries.front().value = enabledFlagFromName(enabled->get_ref<const std::string&>());
    }
    return 0;
}

int NetDeviceCmdHandler::parsePassengerFlow(const Json& params, std::vector<ChannelNotifyEntry>& entries) const {
    // Every missing list is logged before the reader gives up.
    const Json* in = required(params, "in", 43);
    const Json* out = required(params, "out", 44);
    const Json* timestamp = required(params, "timestamp", 45);
    if (!in || !out || !timestamp) return kFailed;
    const size_t count = entries.size();
    if (!onePerEntry(*in, count) || !onePerEntry(*out, count) || !onePerEntry(*timestamp, count)) return kFailed;
    for (size_t i = 0; i < count; ++i) {
        if (!int64Text((*in)[i], entries[i].inCount)) return kFailed;
        if (!int64Text((*out)[i], entries[i].outCount)) return kFailed;
        if (!int64Text((*timestamp)[i], entries[i].flowTime)) return kFailed;
    }
    return 0;
}

int NetDeviceCmdHandler::parseMotorStatus(const Json& params, std::vector<ChannelNotifyEntry>& entries) const {
    const Json* status = member(params, "status");
    if (!status) {
        const Json* whole = member(params, "channel_motor_status");
        if (whole && whole->is_string()) {
            const int32_t code = motorStatusFromName(whole->get_ref<const std::string&>());
            for (ChannelNotifyEntry& entry : entries) entry.value = code;
        }
        return 0;
    }
    if (!onePerEntry(*status, entries.size())) return kFailed;
    const Json* direction = member(params, "direction");
    if (direction && emptyOrNull(*direction)) direction = nullptr;
    if (direction && !onePerEntry(*direction, entries.size())) return kFailed;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string* text = textOf((*status)[i]);
        if (!text) return kFailed;
        entries[i].value = motorStatusFromName(*text);
        if (!direction) continue;
        const std::string* towards = textOf((*direction)[i]);
        if (!towards) return kFailed;
        entries[i].extra = motorDirectionFromName(*towards);
    }
    return 0;
}

int NetDeviceCmdHandler::parseDetectionRegion(const Json& params, StreamNotification& n) const {
    int32_t channel = 0;
    if (!readInt(params, "channel", 50, channel)) return kFailed;
    n.regionChannel = channel;
    int32_t total = 0;
    if (!readInt(params, "total_num", 51, total)) return kFailed;
    if (total < 1) return 0;
    static const char* const kKeys[] = {"type", "timestamp", "x", "y", "width", "height"};
    const Json* lists[6] = {};
    bool complete = true;
    for (int k = 0; k < 6; ++k) {
        lists[k] = required(params, kKeys[k], 52 + k);
        complete = complete && lists[k];
    }
    if (!complete) return kFailed;
    // Every list must hold total_num elements before any is read; nothing is
    // reserved from the count, which comes from the device.
    const size_t count = static_cast<size_t>(total);
    for (const Json* list : lists) {
        if (!list->is_array() || list->size() < count) return kFailed;
    }
    const Json& type = *lists[0];
    const Json& timestamp = *lists[1];
    for (size_t i = 0; i < count; ++i) {
        DetectRegionEntry region;
        if (!int32Of(type[i], region.type) || !int64Text(timestamp[i], region.regionTime) ||
            !int32Of((*lists[2])[i], region.x) || !int32Of((*lists[3])[i], region.y) ||
            !int32Of((*lists[4])[i], region.width) || !int32Of((*lists[5])[i], region.height)) {
            return kFailed;
        }
        n.regions.push_back(region);
    }
    return 0;
}

int NetDeviceCmdHandler::sendNotification(int sessionIndex, const StreamNotification& n) {
    if (n.type != StreamInfoType::StreamSequence && n.type != StreamInfoType::StreamFinish) return kNoDelegate;
    current_.kind = kCmdNotification;
    current_.seq = -1;
    current_.infoType = static_cast<int32_t>(n.type);
    current_.sessionIndex = sessionIndex;
    current_.requestId = static_cast<int32_t>(requestIdCounter().next());
    Json params = Json::object();
    params["event_type"] = streamInfoTypeName(n.type);
    if (n.type == StreamInfoType::StreamFinish) {
        params["reason"] = finishReasonName(n.reason);
    } else if (n.sequence > 0) {
        params["sequence"] = n.sequence;
    }
    if (!buildEnvelope(params)) return kFailed;
    const Result sent = postRequest(text_);
    return sent.hasError() ? kFailed : 0;
}

}  // namespace kmedia::transport
