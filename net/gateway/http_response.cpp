#include "net/gateway/http_response.h"

#include <utility>

namespace knet::gateway {

HTTPResponse::HTTPResponse(int64_t statusCode,
                           std::unordered_map<std::string, std::string> replyHeaders)
    : status(statusCode), headers(std::move(replyHeaders)) {}

std::string HTTPResponse::getHeader(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

}  // namespace knet::gateway
