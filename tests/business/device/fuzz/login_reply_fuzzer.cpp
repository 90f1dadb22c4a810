// libFuzzer entry for the reading of a device's login reply and the key it
// offers (built by run_fuzzers.sh with clang, ASan and UBSan). The first
// byte chooses where the body is cut into fragments; the rest is the body.
// It is read as both login paths read it (the bounded parse of the percent-
// decoded text, and the reply document, whole and in fragments); the three
// readings must agree, nothing may throw, the chosen password form is never
// taken from the reply, and the offered key is checked as a login checks it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "business/device/device_login_key.h"
#include "business/device/json/reply_document.h"
#include "business/device/json/text_fragments.h"
#include "business/device/login_reply.h"
#include "net/gateway/bounded_json.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"
#include "util/string/url_coding.h"

namespace {

namespace device = kbusiness::device;

bool same(const device::LoginReply& a, const device::LoginReply& b) {
    const device::EncryptInfo& x = a.data.encryption;
    const device::EncryptInfo& y = b.data.encryption;
    return a.errorCode == b.errorCode && a.stok == b.stok && a.userGroup == b.userGroup &&
           a.data.code == b.data.code && a.data.time == b.data.time && a.data.maxTime == b.data.maxTime &&
           a.data.secLeft == b.data.secLeft && x.encryptTypes == y.encryptTypes && x.key == y.key &&
           x.nonce == y.nonce && x.md5EncryptType == y.md5EncryptType && x.encryptType == y.encryptType;
}

// A record with every member set, so that a member the reply leaves alone
// shows as kept.
device::LoginReply marked() {
    device::LoginReply r;
    r.errorCode = 77;
    r.stok = "old";
    r.data.code = 5;
    r.data.encryption.encryptType = 3;
    r.data.encryption.key = "old key";
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 1 || size > 65536) return 0;
    const uint8_t cut = data[0];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string decoded = kutil::string::urlDecode(body);
    const device::json::Json bounded = knet::gateway::parseBoundedJson(decoded);
    device::LoginReply fromBounded = marked();
    if (!bounded.is_discarded()) device::readLoginReply(bounded, fromBounded);
    if (fromBounded.data.encryption.encryptType != 3) std::abort();
    device::LoginReply twice = fromBounded;
    if (!bounded.is_discarded()) device::readLoginReply(bounded, twice);
    if (!same(fromBounded, twice)) std::abort();

    device::json::ReplyDocument whole;
    const bool parsed = whole.parse(std::string_view(decoded), nullptr);
    device::LoginReply fromWhole = marked();
    if (parsed) device::readLoginReply(whole.root(), fromWhole);

    // Fragments of the sizes the first byte gives, cycling.
    std::vector<std::string_view> pieces;
    const std::string_view text(decoded);
    for (size_t at = 0, i = 0; at < text.size(); ++i) {
        const size_t length = 1 + ((cut >> (2 * (i % 4))) & 3) * (1 + (cut & 7));
        pieces.push_back(text.substr(at, length));
        at += pieces.back().size();
    }
    device::json::ReplyDocument split;
    const bool parsedSplit = split.parse(device::json::TextFragments(pieces), nullptr);
    device::LoginReply fromSplit = marked();
    if (parsedSplit) device::readLoginReply(split.root(), fromSplit);
    if (parsed != parsedSplit || !same(fromWhole, fromSplit)) std::abort();
    if (parsed != !bounded.is_discarded() || !same(fromWhole, fromBounded)) std::abort();

    const auto key = device::DeviceLoginKey::make(fromBounded.data.encryption.key);
    if (key && (key->bits() > device::DeviceLoginKey::kMaxBits || key->maxPlainLength() <= 0)) std::abort();
    if (key && fromBounded.data.encryption.nonce.size() <= static_cast<size_t>(key->maxPlainLength()) &&
        !fromBounded.data.encryption.nonce.empty() && !key->encrypt(fromBounded.data.encryption.nonce)) {
        std::abort();
    }
    return 0;
}
