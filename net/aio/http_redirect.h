#pragma once

#include <string>
#include <unordered_map>

namespace knet::aio {

// Where a redirect leads: the "Location" of a 3xx response resolved against
// the request it answers, and the request header rules between origins.
//
// Stateless and reentrant.
class HTTPRedirect {
public:
    using HeaderTable = std::unordered_map<std::string, std::string>;

    // Scheme, host and port of a request.
    struct Origin {
        bool secure = false;
        std::string host;
        int port = 0;
    };

    struct Target {
        Origin origin;
        // Origin-form request target: path and query, never empty.
        std::string path;
        bool sameOrigin = true;
        // Same host name (any case), whatever the scheme and port.
        bool sameHost = true;
    };

    // Resolves `location` (an absolute "http://" or "https://" URL, a
    // scheme-relative "//host/path", an absolute path, or a path relative to
    // the directory of `currentPath`) against `current`. User-info and a
    // fragment are dropped. False for another scheme, a bad authority or
    // port, or a target that cannot be written into a request line.
    static bool resolve(const Origin& current, const std::string& currentPath,
                        const std::string& location, Target& target);

    // The origin a request names: the "Host" header's host and port when
    // it has one, else the connection's.
    static Origin originOf(bool secure, const HeaderTable& requestHeaders,
                           const std::string& connectedHost, int connectedPort);

    // Same scheme, host name (any case) and port.
    static bool sameOrigin(const Origin& a, const Origin& b);

    // "host", "host:port", "[v6]" or "[v6]:port" into host and port (the
    // default when none is given). False for an empty host or a port
    // outside 1..65535.
    static bool splitAuthority(const std::string& authority, int defaultPort, std::string& host,
                               int& port);

    // Headers with the caller's credentials for the origin it asked:
    // "Cookie", "Authorization", "X-Authorization", "Proxy-Authorization",
    // every name ending in "token" and every header the log masks
    // ("Signature", "Access-Key" ...), in any case. A request to another
    // origin goes without them.
    static bool isCredentialHeader(const std::string& name);
    // Such a header, or one whose value carries a secret "name=value" piece
    // ("X-ExtraInfo: Account-Token=...,Term-Id=...").
    static bool carriesCredentials(const std::string& name, const std::string& value);
    // Removes those headers from `headers`; returns how many went.
    static int dropCredentials(HeaderTable& headers);

    static int defaultPort(bool secure) { return secure ? 443 : 80; }
};

}  // namespace knet::aio
