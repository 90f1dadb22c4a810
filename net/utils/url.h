#pragma once

#include <string>

// Splitting URLs of the schemes "http://", "https://" and "rtsp://" into
// host, port and path, and host:port texts. Stateless and reentrant.
// Refusals are logged at level 4 under the tag "NetWork".
namespace knet::utils {

// Default ports: "http://" 80, "https://" 443, "rtsp://" 554.

// For URLs that begin with "http://" or "https://" (case-sensitive): splits
// with splitUrl. Any other URL is refused before anything is written.
bool parseUrl(const std::string& url, std::string* host, int* port, std::string* path);

// The same for URLs that begin with "rtsp://".
bool parseRtspUrl(const std::string& url, std::string* host, int* port, std::string* path);

// Splits scheme://host[:port][/path]. Each output may be null (then it is
// neither computed nor written); an output that is not written keeps what
// the caller put there, so callers preset the port (as a rule to -1).
//
//  - host: the URL from its beginning up to the end of the host, scheme
//    included for every host form (https://camera, https://10.0.0.5), so the
//    scheme still says whether TLS is wanted; strip it with defaultPortOfUrl.
//  - port: the text after the first ':' behind the host start and before
//    the first '/', read as a signed decimal (leading blanks and a sign
//    accepted, trailing characters ignored); no range test.
//  - path: from the first '/' behind the host start to the end, query
//    included.
// Outputs written before a refusal keep their new values.
bool splitUrl(const std::string& url, std::string* host, int* port, std::string* path);

// Recognises "http://", "https://" or "rtsp://" in any case: writes that
// scheme's default port to *port (when not null) and returns the text after
// the prefix. Otherwise writes -1 and returns the whole text. The result
// points into `url`'s own buffer and lives as long as it does. Without a
// port output only the text after the prefix is wanted.
const char* defaultPortOfUrl(const std::string& url, int* port = nullptr);

// Splits "[scheme://]host[:port]": up to 64 characters before the first ':'
// are the host, up to 5 characters after it the port. A missing or negative
// port becomes the scheme's default port, else `defaultPort`. A '/' and what
// follows stay in the host when there is no ':'. Does nothing when `host` or
// `port` is null.
void splitHostPort(const std::string& address, int defaultPort, std::string* host, int* port);

// A host as it stands in a URL: a bare IPv6 address ("::1") in brackets, or
// its colons would read as a port; any other text as it is (a host with a
// port, "10.0.0.5:9000", is no IPv6 address and in brackets no host).
std::string urlHost(const std::string& host);

}  // namespace knet::utils
