#pragma once

#include <string>

namespace kmedia::transport {

// The parameters of a Digest challenge ("WWW-Authenticate: Digest ...");
// empty members were absent.
struct DigestChallenge {
    std::string realm;
    std::string qop;
    std::string nonce;
    std::string algorithm;
    std::string opaque;
    bool hasQop = false;
};

// The Basic credentials (RFC 2617 section 2): Base64 of "user:password".
std::string basicAuthorization(const std::string& user, const std::string& password);

// Reads a challenge line that begins with "WWW-Authenticate: Digest " (any
// case); keys are matched case-sensitively, a repeated key keeps its last
// value. False (nothing read) for any other line.
bool parseDigestChallenge(const std::string& line, DigestChallenge* out);

// RFC 2617 section 5 DigestCalcHA1 and DigestCalcResponse, lower-case hex.
std::string digestHa1(const std::string& algorithm, const std::string& user, const std::string& realm,
                      const std::string& password, const std::string& nonce, const std::string& cnonce);
std::string digestResponse(const std::string& ha1Hex, const std::string& nonce, const std::string& nonceCount,
                           const std::string& cnonce, const std::string& qop, const std::string& method,
                           const std::string& uri, const std::string& entityHash);

// The value after "Authorization: Digest " for a request of `method` to
// `uri`, answering the challenge found in `challengeLine` (which holds
// "WWW-Authenticate: " and the header value). With a qop the answer also
// names qop, nc and cnonce, and an opaque of the challenge is sent back, so
// servers that require them accept it. False when no answer can be made:
// no "WWW-Authenticate: " in the line, no realm or nonce, or qop
// "auth-int". Shared by every RTSP-style exchange of the client.
bool digestAuthorization(const std::string& method, const std::string& challengeLine, const std::string& user,
                         const std::string& password, const std::string& uri, std::string* value);

}  // namespace kmedia::transport
