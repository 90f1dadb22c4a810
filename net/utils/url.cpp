#include "net/utils/url.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "util/log/log.h"

namespace knet::utils {

namespace {

const char kTag[] = "NetWork";
constexpr int kError = 4;

// A port text is outside input of any length; the log line shows at most
// this much of it.
constexpr int kMaxLoggedPortText = 64;

// splitHostPort reads at most this many host characters and port characters.
constexpr size_t kMaxHostPortHost = 64;

struct Scheme {
    const char* prefix;
    size_t length;
    int port;
};

constexpr Scheme kSchemes[] = {
    {"http://", 7, 80},
    {"https://", 8, 443},
    {"rtsp://", 7, 554},
};

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Scheme names compare in ASCII whatever the user's locale.
bool startsWithNoCase(const std::string& text, const Scheme& scheme) {
    if (text.size() < scheme.length) return false;
    for (size_t i = 0; i < scheme.length; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != scheme.prefix[i]) return false;
    }
    return true;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a signed decimal the way std::stoi does: leading blanks and one sign
// accepted, the first other character ends it. False when no digit is read
// or the value leaves the 32-bit range.
bool readPortNumber(const std::string& text, int* value) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                   : int64_t{std::numeric_limits<int32_t>::max()};
    int64_t magnitude = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit) return false;
    }
    if (digits == 0) return false;
    *value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

// The port text for the log: user information ("user:password@host" puts
// the password where the port should be) is masked.
std::string loggablePortText(const std::string& text) {
    const size_t at = text.rfind('@');
    if (at == std::string::npos) return text;
    return "***" + text.substr(at);
}

void logInvalidPort(const std::string& text) {
    const std::string shown = loggablePortText(text);
    kutil::Log::print(kError, kTag, "Invalid port: %.*s", kMaxLoggedPortText, shown.c_str());
}

}  // namespace

bool parseUrl(const std::string& url, std::string* host, int* port, std::string* path) {
    if (startsWith(url, "http://") || startsWith(url, "https://")) {
        return splitUrl(url, host, port, path);
    }
    kutil::Log::print(kError, kTag, "Incomplete or incorrect prefix");
    return false;
}

bool parseRtspUrl(const std::string& url, std::string* host, int* port, std::string* path) {
    if (startsWith(url, "rtsp://")) return splitUrl(url, host, port, path);
    kutil::Log::print(kError, kTag, "Incomplete or incorrect prefix");
    return false;
}

bool splitUrl(const std::string& url, std::string* host, int* port, std::string* path) {
    if (url.empty()) {
        kutil::Log::print(kError, kTag, "uri is null");
        return false;
    }
    // The host starts right behind the "://" that follows the first ':'.
    const size_t schemeEnd = url.find(':');
    const size_t hostStart =
        schemeEnd == std::string::npos ? url.size() : std::min(schemeEnd + 3, url.size());
    const size_t pathStart = url.find('/', hostStart);
    size_t portSeparator = url.find(':', hostStart);
    if (portSeparator != std::string::npos && pathStart != std::string::npos &&
        portSeparator > pathStart) {
        portSeparator = std::string::npos;  // a ':' in the path is the path's
    }
    const size_t hostEnd = portSeparator != std::string::npos ? portSeparator
                           : pathStart != std::string::npos   ? pathStart
                                                              : url.size();
    if (host) {
        if (hostEnd == hostStart) {
            kutil::Log::print(kError, kTag, "domain is null");
            return false;
        }
        *host = url.substr(0, hostEnd);
    }
    if (port && portSeparator != std::string::npos) {
        const size_t portEnd = pathStart != std::string::npos ? pathStart : url.size();
        const std::string text = url.substr(portSeparator + 1, portEnd - portSeparator - 1);
        if (text.empty()) {
            kutil::Log::print(kError, kTag, "after \":\", port is null");
            return false;
        }
        int value = 0;
        if (!readPortNumber(text, &value)) {
            logInvalidPort(text);
            return false;
        }
        *port = value;
    }
    if (path && pathStart != std::string::npos) *path = url.substr(pathStart);
    return true;
}

const char* defaultPortOfUrl(const std::string& url, int* port) {
    for (const Scheme& scheme : kSchemes) {
        if (startsWithNoCase(url, scheme)) {
            if (port) *port = scheme.port;
            return url.c_str() + scheme.length;
        }
    }
    if (port) *port = -1;
    return url.c_str();
}

void splitHostPort(const std::string& address, int defaultPort, std::string* host, int* port) {
    if (!host || !port) return;
    int schemePort = -1;
    const char* rest = defaultPortOfUrl(address, &schemePort);
    char hostText[kMaxHostPortHost + 1] = {};
    int value = -1;
    // "%64[^:]" fails on a leading ':', which leaves both host and port unread.
    std::sscanf(rest, "%64[^:]%*c%5d", hostText, &value);
    if (value < 0) value = schemePort >= 0 ? schemePort : defaultPort;
    *host = hostText;
    *port = value;
}

std::string urlHost(const std::string& host) {
    if (host.find(':') == std::string::npos || (!host.empty() && host.front() == '[')) return host;
    return "[" + host + "]";
}

}  // namespace knet::utils
