#include "net/aio/http_redirect.h"

#include <charconv>
#include <cstring>

#include "net/aio/http_response_parser.h"
#include "net/utils/log_redaction.h"

namespace knet::aio {

namespace {

using Parser = HTTPResponseParser;

bool startsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && Parser::equalsNoCase(text.substr(0, n), prefix);
}

bool writableTarget(const std::string& target) {
    if (target.empty()) return false;
    for (char c : target) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

}  // namespace

bool HTTPRedirect::splitAuthority(const std::string& authority, int defaultPort, std::string& host,
                                  int& port) {
    size_t portStart = std::string::npos;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            portStart = close + 2;
        }
    } else {
        const size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) portStart = colon + 1;
    }
    port = defaultPort;
    if (portStart != std::string::npos) {
        const char* first = authority.data() + portStart;
        const char* last = authority.data() + authority.size();
        int value = 0;
        const auto r = std::from_chars(first, last, value);
        if (r.ec != std::errc() || r.ptr != last || value < 1 || value > 65535) return false;
        port = value;
    }
    return !host.empty();
}

HTTPRedirect::Origin HTTPRedirect::originOf(bool secure, const HeaderTable& requestHeaders,
                                            const std::string& connectedHost, int connectedPort) {
    Origin origin;
    origin.secure = secure;
    const auto host = requestHeaders.find("Host");
    if (host != requestHeaders.end() &&
        splitAuthority(host->second, defaultPort(secure), origin.host, origin.port)) {
        return origin;
    }
    origin.host = connectedHost;
    origin.port = connectedPort > 0 ? connectedPort : defaultPort(secure);
    return origin;
}

bool HTTPRedirect::resolve(const Origin& current, const std::string& currentPath,
                           const std::string& location, Target& target) {
    std::string rest = location.substr(0, location.find('#'));
    target = Target{};
    target.origin = current;
    std::string authority;
    bool hasAuthority = false;
    if (startsWithNoCase(rest, "http://") || startsWithNoCase(rest, "https://")) {
        target.origin.secure = startsWithNoCase(rest, "https://");
        rest.erase(0, target.origin.secure ? 8 : 7);
        hasAuthority = true;
    } else if (rest.compare(0, 2, "//") == 0) {
        rest.erase(0, 2);
        hasAuthority = true;
    }
    if (hasAuthority) {
        const size_t end = rest.find_first_of("/?");
        authority = rest.substr(0, end);
        rest.erase(0, end == std::string::npos ? rest.size() : end);
        // User-info is never sent on: a redirect cannot hand out credentials.
        const size_t at = authority.rfind('@');
        if (at != std::string::npos) authority.erase(0, at + 1);
        if (!splitAuthority(authority, defaultPort(target.origin.secure), target.origin.host,
                            target.origin.port)) {
            return false;
        }
        if (rest.empty() || rest.front() == '?') rest.insert(0, "/");
    } else if (rest.empty() || rest.front() != '/') {
        // A relative reference; another scheme ("ftp:...") has a colon
        // before any slash.
        const size_t colon = rest.find(':');
        if (colon != std::string::npos && colon < rest.find('/')) return false;
        const size_t slash = currentPath.rfind('/');
        const std::string directory =
            slash == std::string::npos ? std::string("/") : currentPath.substr(0, slash + 1);
        rest = (rest.empty() || rest.front() == '?') ? currentPath + rest : directory + rest;
        if (rest.empty() || rest.front() != '/') rest.insert(0, "/");
    }
    if (!writableTarget(rest)) return false;
    target.path = rest;
    target.sameHost = Parser::equalsNoCase(target.origin.host, current.host.c_str());
    target.sameOrigin = sameOrigin(target.origin, current);
    return true;
}

bool HTTPRedirect::sameOrigin(const Origin& a, const Origin& b) {
    return a.secure == b.secure && a.port == b.port && Parser::equalsNoCase(a.host, b.host.c_str());
}

bool HTTPRedirect::isCredentialHeader(const std::string& name) {
    static const char* const kNames[] = {"Cookie", "Authorization", "X-Authorization",
                                         "Proxy-Authorization"};
    for (const char* k : kNames) {
        if (Parser::equalsNoCase(name, k)) return true;
    }
    constexpr size_t kSuffix = 5;  // "token"
    return (name.size() >= kSuffix && Parser::equalsNoCase(name.substr(name.size() - kSuffix), "token")) ||
           utils::isSecretHeader(name);
}

bool HTTPRedirect::carriesCredentials(const std::string& name, const std::string& value) {
    // A value the log would mask holds a secret piece, such as the account
    // token inside "X-ExtraInfo".
    return isCredentialHeader(name) || utils::redactValuePairs(value) != value;
}

int HTTPRedirect::dropCredentials(HeaderTable& headers) {
    int dropped = 0;
    for (auto it = headers.begin(); it != headers.end();) {
        if (carriesCredentials(it->first, it->second)) {
            it = headers.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    return dropped;
}

}  // namespace knet::aio
