#include "net/gateway/device_generic_config_request.h"

namespace knet::gateway {

namespace {

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

bool isPathSafeToken(const std::string& token) {
    if (token.empty() || token.size() > kMaxTokenLength) return false;
    for (char c : token) {
        if (!isUnreserved(c)) return false;
    }
    return true;
}

DeviceGenericConfigRequest::~DeviceGenericConfigRequest() = default;

}  // namespace knet::gateway
