#pragma once

#include <string>
#include <unordered_map>

namespace knet::aio {

// Builds HTTP/1.x request heads.
//
// Stateless and reentrant.
class HTTPRequestWriter {
public:
    using HeaderTable = std::unordered_map<std::string, std::string>;

    // Appends to `out`: method, a space, target, a space, "HTTP/" version,
    // "\r\n"; then "name: value\r\n" for every entry in the order the table
    // yields them; then "\r\n". Returns false, leaving `out` as it was, when a
    // part would break the head: an empty method or target, a space in either,
    // an empty header name, a colon or blank in a name, CR, LF or NUL
    // anywhere.
    static bool writeHead(const std::string& method, const std::string& target,
                          const std::string& version, const HeaderTable& headers, std::string& out);

    // False when `value` holds CR, LF or NUL: writeHead refuses such a
    // header value.
    static bool isHeaderValue(const std::string& value);

    // The "Host" value for `host` and `port`: the host (an IPv6 literal in
    // brackets), then ":" and the port unless it is `defaultPort` or
    // outside 1..65535.
    static std::string hostValue(const std::string& host, int port, int defaultPort);
};

}  // namespace knet::aio
