/*
 * Extracts the items of a Key-Exchange text and hashes joined texts into 16-byte digests; both
 * functions are stateless.
 */
#include "media/transport/key_exchange.h"

#include "util/crypto/md5.h"

namespace kmedia::transport {

namespace {

constexpr size_t kMaxValue = 63;

// An absent item gives an empty value and still counts as success, so callers must check the
// content. In padding=PKCS7_16 nonce="a b" the padding ends at the space, while the nonce keeps
// the space inside its quotes.
bool readItem(const std::string& text, const char* name, std::string* out) {
    out->clear();
    const size_t at = text.find(name);
    if (at == std::string::npos) return true;
    const size_t start = at + std::char_traits<char>::length(name);
    if (start >= text.size()) return true;
    if (text[start] == '"') {
        const size_t close = text.find('"', start + 1);
        // Without a closing quote the value is read as an unquoted one and keeps its opening
        // quote.
        if (close != std::string::npos) {
            *out = text.substr(start + 1, close - start - 1);
            return out->size() <= kMaxValue;
        }
    }
    // The search for the end starts at the value's second character.
    const size_t space = text.find(' ', start + 1);
    *out = text.substr(start, space == std::string::npos ? std::string::npos : space - start);
    return out->size() <= kMaxValue;
}

}  // namespace

bool readKeyExchange(const std::string& text, KeyExchangeValues* out) {
    bool ok = readItem(text, "cipher=", &out->cipher);
    // The call stands before "&& ok" so that later items are still read after one was too long.
    ok = readItem(text, "username=", &out->username) && ok;
    ok = readItem(text, "padding=", &out->padding) && ok;
    ok = readItem(text, "algorithm=", &out->algorithm) && ok;
    ok = readItem(text, "nonce=", &out->nonce) && ok;
    return ok;
}

void md5Joined(const std::string& a, const std::string& b, unsigned char out[16]) {
    kutil::crypto::Md5Context ctx;
    kutil::crypto::md5Init(ctx);
    kutil::crypto::md5Update(ctx, a.data(), static_cast<unsigned>(a.size()));
    kutil::crypto::md5Update(ctx, ":", 1);
    kutil::crypto::md5Update(ctx, b.data(), static_cast<unsigned>(b.size()));
    kutil::crypto::md5Final(out, ctx);
}

}  // namespace kmedia::transport
