#include "net/gateway/http_request.h"

#include <utility>

namespace knet::gateway {

HTTPRequest::HTTPRequest(std::string hostUrl, int targetPort)
    : host(std::move(hostUrl)), port(targetPort) {}

HTTPRequest::HTTPRequest(std::string hostUrl, int targetPort, std::string extraText)
    : host(std::move(hostUrl)), port(targetPort), extra(std::move(extraText)) {}

void HTTPRequest::setDefaultHeaders() {
    headers.emplace("User-Agent", "Quorvex_APP");
    setHeader("Content-Type", "application/json; charset=UTF-8");
    setHeader("Connection", "keep-alive");
}

void HTTPRequest::setHeader(const std::string& name, const std::string& value) {
    headers[name] = value;
}

std::string HTTPRequest::getHeader(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

}  // namespace knet::gateway
