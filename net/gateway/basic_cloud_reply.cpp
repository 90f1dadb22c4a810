#include "net/gateway/basic_cloud_reply.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "net/gateway/bounded_json.h"
#include "net/gateway/gateway_error.h"
#include "net/utils/log_redaction.h"

namespace knet::gateway {

bool readInt32Member(const nlohmann::json& object, const char* name, int32_t& out) {
    if (!object.is_object()) return false;
    auto it = object.find(name);
    if (it == object.end()) return false;
    if (it->is_number_unsigned()) {
        const auto value = it->get<uint64_t>();
        if (value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
        out = static_cast<int32_t>(value);
        return true;
    }
    if (!it->is_number_integer()) return false;
    const auto value = it->get<int64_t>();
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

std::string compactJson(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string loggableBody(const std::string* body) {
    if (!body) return "(none)";
    std::string text = utils::redactBody(*body);
    if (text.size() > kMaxLoggedBodyChars) {
        text.resize(kMaxLoggedBodyChars);
        text += "...";
    }
    return text;
}

std::string compactJson(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

BasicCloudReply checkBasicCloudReply(Error received, std::shared_ptr<std::string> body) {
    BasicCloudReply reply;
    reply.body = std::move(body);
    reply.settled = true;
    if (received.code != 0) {
        reply.error = received;
        return reply;
    }
    if (!reply.body || reply.body->empty()) {
        reply.error = Error(error::kNoReplyBody);
        return reply;
    }
    reply.json = parseBoundedJson(*reply.body);
    if (reply.json.is_discarded()) {
        reply.json = nullptr;
        reply.error = Error(error::kReplyNotJson);
        return reply;
    }
    int32_t code = 0;
    if (!readInt32Member(reply.json, "error_code", code)) {
        reply.error = Error(error::kReplyMemberMissing);
        return reply;
    }
    if (code != 0) {
        reply.error = Error(code);
        return reply;
    }
    reply.error = Error(0);
    reply.settled = false;
    return reply;
}

}  // namespace knet::gateway
