#include "business/halvo/parse_cloud_error_code.h"

#include <cstring>
#include <string_view>

#include "net/gateway/bounded_json.h"
#include "util/log/log.h"

namespace kbusiness::HalvoBusiness {

int parseCloudErrorCode(const std::string& logTag, int transportError,
                        const std::shared_ptr<std::string>& body) {
    nlohmann::json document;
    return parseCloudErrorCode(logTag, transportError, body, document);
}

int parseCloudErrorCode(const std::string& logTag, int transportError,
                        const std::shared_ptr<std::string>& body, nlohmann::json& document) {
    if (transportError != 0) return transportError;
    if (!body) return kCloudReplyIncomplete;
    // The text ends at its first NUL, as a C string would.
    const std::string_view text(body->c_str(), std::strlen(body->c_str()));
    document = knet::gateway::parseBoundedJson(text);
    if (document.is_discarded()) return kCloudReplyNotJson;
    if (!document.is_object()) return kCloudReplyIncomplete;
    const auto member = document.find("error_code");
    if (member == document.end() || !member->is_number_integer()) return kCloudReplyIncomplete;
    // Signed and unsigned integers alike keep their low 32 bits.
    const uint64_t bits = member->is_number_unsigned()
                              ? member->get<uint64_t>()
                              : static_cast<uint64_t>(member->get<int64_t>());
    const int code = static_cast<int32_t>(static_cast<uint32_t>(bits));
    // A code whose low 32 bits are all zero is still not a success.
    if (code == 0 && bits != 0) return kCloudReplyIncomplete;
    if (code != 0) {
        kutil::Log::print(kutil::Log::Error, logTag, "parse error_code:%d, params:[%p]\n", code,
                          static_cast<const void*>(&document));
    }
    return code;
}

}  // namespace kbusiness::HalvoBusiness
