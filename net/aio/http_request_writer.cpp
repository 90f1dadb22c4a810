#include "net/aio/http_request_writer.h"

#include <charconv>

namespace knet::aio {

namespace {

bool breaksLine(const std::string& text) {
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') return true;
    }
    return false;
}

bool isToken(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

bool isHeaderName(const std::string& name) {
    if (!isToken(name)) return false;
    return name.find(':') == std::string::npos;
}

}  // namespace

bool HTTPRequestWriter::writeHead(const std::string& method, const std::string& target,
                                  const std::string& version, const HeaderTable& headers,
                                  std::string& out) {
    if (!isToken(method) || !isToken(target) || !isToken(version)) return false;
    size_t size = method.size() + target.size() + version.size() + 16;
    for (const auto& [name, value] : headers) {
        if (!isHeaderName(name) || breaksLine(value)) return false;
        size += name.size() + value.size() + 4;
    }
    out.reserve(out.size() + size);
    out.append(method).append(1, ' ').append(target).append(" HTTP/").append(version).append(
        "\r\n");
    for (const auto& [name, value] : headers) {
        out.append(name).append(": ").append(value).append("\r\n");
    }
    out.append("\r\n");
    return true;
}

bool HTTPRequestWriter::isHeaderValue(const std::string& value) { return !breaksLine(value); }

std::string HTTPRequestWriter::hostValue(const std::string& host, int port, int defaultPort) {
    std::string value;
    const bool ipv6 = !host.empty() && host.front() != '[' && host.find(':') != std::string::npos;
    if (ipv6) {
        value.append(1, '[').append(host).append(1, ']');
    } else {
        value = host;
    }
    if (port > 0 && port <= 65535 && port != defaultPort) {
        char digits[8];
        const auto r = std::to_chars(digits, digits + sizeof digits, port);
        value.append(1, ':').append(digits, r.ptr);
    }
    return value;
}

}  // namespace knet::aio
