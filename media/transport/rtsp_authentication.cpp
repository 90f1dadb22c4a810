#include "media/transport/rtsp_authentication.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include <openssl/rand.h>

#include "util/crypto/md5.h"
#include "util/string/base64.h"
#include "util/string/hex.h"

namespace kmedia::transport {

namespace {

constexpr const char kChallengeName[] = "WWW-Authenticate: ";
constexpr const char kDigestPrefix[] = "WWW-Authenticate: Digest ";
constexpr const char kNonceCount[] = "00000001";
constexpr int kCnonceLength = 16;

std::string md5Hex(const std::vector<std::string>& parts) {
    kutil::crypto::Md5Context ctx;
    kutil::crypto::md5Init(ctx);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) kutil::crypto::md5Update(ctx, ":", 1);
        kutil::crypto::md5Update(ctx, parts[i].data(), static_cast<unsigned>(parts[i].size()));
    }
    unsigned char digest[16];
    kutil::crypto::md5Final(digest, ctx);
    std::string hex;
    kutil::string::toHex(digest, 16, &hex);
    return hex;
}

// Letters at even positions, digits at odd ones, from the OS generator.
std::string makeCnonce() {
    unsigned char bytes[kCnonceLength];
    if (RAND_bytes(bytes, kCnonceLength) != 1) std::memset(bytes, 0, sizeof bytes);
    std::string out(kCnonceLength, '0');
    for (int i = 0; i < kCnonceLength; ++i)
        out[i] = static_cast<char>(i % 2 == 0 ? 'a' + bytes[i] % 26 : '0' + bytes[i] % 10);
    return out;
}

}  // namespace

std::string basicAuthorization(const std::string& user, const std::string& password) {
    const std::string plain = user + ":" + password;
    std::string out;
    kutil::string::base64Encode(plain.data(), plain.size(), &out);
    return out;
}

bool parseDigestChallenge(const std::string& line, DigestChallenge* out) {
    const size_t prefixLen = sizeof(kDigestPrefix) - 1;
    if (!out || line.size() < prefixLen || strncasecmp(line.c_str(), kDigestPrefix, prefixLen) != 0) return false;
    struct Key {
        const char* name;
        std::string* value;
    };
    const Key keys[] = {{"realm=", &out->realm},
                        {"qop=", &out->qop},
                        {"nonce=", &out->nonce},
                        {"algorithm=", &out->algorithm},
                        {"opaque=", &out->opaque}};
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at >= line.size()) break;
        bool matched = false;
        for (const Key& key : keys) {
            const size_t n = std::strlen(key.name);
            if (line.compare(at, n, key.name) != 0) continue;
            at += n;
            size_t closing = std::string::npos;
            if (at < line.size() && line[at] == '"') closing = line.find('"', at + 1);
            if (closing != std::string::npos) {
                *key.value = line.substr(at + 1, closing - at - 1);
                at = closing + 1;
            } else {
                const size_t comma = line.find(',', at);
                const size_t stop = comma == std::string::npos ? line.size() : comma;
                *key.value = line.substr(at, stop - at);
                at = comma == std::string::npos ? line.size() : comma + 1;
            }
            if (key.value == &out->qop) out->hasQop = true;
            matched = true;
            break;
        }
        if (!matched) ++at;
    }
    return true;
}

std::string digestHa1(const std::string& algorithm, const std::string& user, const std::string& realm,
                      const std::string& password, const std::string& nonce, const std::string& cnonce) {
    if (algorithm.compare(0, 8, "md5-sess") != 0) return md5Hex({user, realm, password});
    // md5-sess hashes the binary first digest with the nonces.
    kutil::crypto::Md5Context ctx;
    kutil::crypto::md5Init(ctx);
    const std::string first = user + ":" + realm + ":" + password;
    kutil::crypto::md5Update(ctx, first.data(), static_cast<unsigned>(first.size()));
    unsigned char digest[16];
    kutil::crypto::md5Final(digest, ctx);
    kutil::crypto::md5Init(ctx);
    kutil::crypto::md5Update(ctx, digest, 16);
    const std::string rest = ":" + nonce + ":" + cnonce;
    kutil::crypto::md5Update(ctx, rest.data(), static_cast<unsigned>(rest.size()));
    kutil::crypto::md5Final(digest, ctx);
    std::string hex;
    kutil::string::toHex(digest, 16, &hex);
    return hex;
}

std::string digestResponse(const std::string& ha1Hex, const std::string& nonce, const std::string& nonceCount,
                           const std::string& cnonce, const std::string& qop, const std::string& method,
                           const std::string& uri, const std::string& entityHash) {
    std::vector<std::string> a2 = {method, uri};
    if (qop == "auth-int") a2.push_back(entityHash);
    const std::string ha2 = md5Hex(a2);
    if (qop.empty()) return md5Hex({ha1Hex, nonce, ha2});
    return md5Hex({ha1Hex, nonce, nonceCount, cnonce, qop, ha2});
}

bool digestAuthorization(const std::string& method, const std::string& challengeLine, const std::string& user,
                         const std::string& password, const std::string& uri, std::string* value) {
    if (!value) return false;
    const size_t at = challengeLine.find(kChallengeName);
    if (at == std::string::npos) return false;
    DigestChallenge c;
    parseDigestChallenge(challengeLine.substr(at), &c);
    if (c.realm.empty() || c.nonce.empty()) return false;
    if (c.hasQop && c.qop.compare(0, 8, "auth-int") == 0) return false;
    // A qop list ("auth,auth-int") is answered with "auth".
    std::string qop = c.qop;
    if (c.hasQop && !qop.empty()) {
        const size_t comma = qop.find(',');
        if (comma != std::string::npos) qop = qop.substr(0, comma);
    }
    const std::string cnonce = makeCnonce();
    const std::string ha1 = digestHa1(c.algorithm, user, c.realm, password, c.nonce, cnonce);
    const std::string response = digestResponse(ha1, c.nonce, kNonceCount, cnonce, qop, method, uri, "");
    std::string v = "username=\"" + user + "\", realm=\"" + c.realm + "\", nonce=\"" + c.nonce + "\", uri=\"" + uri +
                    "\", response=\"" + response + "\"";
    if (!qop.empty()) v += ", qop=" + qop + ", nc=" + kNonceCount + ", cnonce=\"" + cnonce + "\"";
    if (!c.opaque.empty()) v += ", opaque=\"" + c.opaque + "\"";
    *value = v;
    return true;
}

}  // namespace kmedia::transport
