#pragma once

#include <cstddef>
#include <string>

namespace halvo::bench {

// A value for a curl config file (-K): in double quotes, with quotes and
// backslashes escaped.
inline std::string curlQuoted(const std::string& text) {
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

// The replies with status 200 in the output of a curl run whose config
// writes "%{http_code}\n" for each.
inline size_t curlOkCount(const std::string& out) {
    size_t ok = 0;
    for (size_t at = out.find("200"); at != std::string::npos; at = out.find("200", at + 1)) ++ok;
    return ok;
}

}  // namespace halvo::bench
