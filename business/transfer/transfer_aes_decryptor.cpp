/*
 * Fetches the AES key for a secret key id from a cloud service and turns the reply into cipher
 * parameters. requestKey builds and sends the JSON request, readDecryptKeyReply checks the reply
 * member by member, and makeAesParam decodes the hex key and IV. The reply reader makes one
 * callback on whichever path it leaves, and passes a key only after the checks have succeeded.
 */
#include "business/transfer/transfer_aes_decryptor.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "business/transfer/transfer_error.h"
#include "net/gateway/bounded_json.h"
#include "util/string/hex.h"

namespace kbusiness::transfer {

using knet::utils::AESCrypt;

namespace {

constexpr size_t kHexDigits = 2 * AESCrypt::kKeySize;

bool isHex(const std::string& text) {
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!ok) return false;
    }
    return true;
}

// Length and digits are checked before decoding, so a short, long or partly valid text is refused
// whole. The IV uses it too, being as long as the key.
bool decode16(const std::string& hex, unsigned char* out) {
    if (hex.size() != kHexDigits || !isHex(hex)) return false;
    return kutil::string::fromHex(hex, static_cast<int>(AESCrypt::kKeySize), out) ==
           static_cast<int>(AESCrypt::kKeySize);
}

// A member that is absent or null leaves `out` as it is; one of another
// type is refused.
bool readText(const nlohmann::json& object, const char* name, std::string& out) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

int makeAesParam(const std::string& keyHex, const std::string& ivHex, AESCrypt::Param& out) {
    // Cleared first, so a failure below leaves no parameters of an earlier call in out.
    out = AESCrypt::Param();
    unsigned char key[AESCrypt::kKeySize] = {};
    unsigned char iv[AESCrypt::kKeySize] = {};
    if (!decode16(keyHex, key)) return error::kNoDecryptKey;
    if (!ivHex.empty() && !decode16(ivHex, iv)) return error::kNoDecryptKey;
    out.setKey(key, sizeof key);
    out.setIv(iv, sizeof iv);
    out.mode = AESCrypt::ModeCBC;
    out.padding = AESCrypt::PaddingPKCS7;
    // Zero is a success here; callers must test for a negative result, not for a nonzero one.
    return ivHex.empty() ? 0 : static_cast<int>(AESCrypt::kKeySize);
}

// The callback is called without a check, so it must not be empty; requestKey sees to that.
void readDecryptKeyReply(const std::string& body, const DecryptKeyCallback& callback) {
    auto refuse = [&](int detail) { callback(error::kNoDecryptKey, detail, nullptr); };
    if (body.empty()) return refuse(error::kNoDecryptKey);
    const nlohmann::json reply = knet::gateway::parseBoundedJson(body);
    if (reply.is_discarded() || !reply.is_object()) return refuse(error::kNoDecryptKey);
    int errorCode = 0;
    const auto code = reply.find("error_code");
    if (code != reply.end() && !code->is_null()) {
        // A code sent as 0.0 or as the text "0" is refused, not converted.
        if (!code->is_number_integer()) return refuse(error::kNoDecryptKey);
        // A code past int is refused whole: 2^32 must not narrow to 0 (success).
        constexpr int64_t kLowest = std::numeric_limits<int>::min();
        constexpr int64_t kHighest = std::numeric_limits<int>::max();
        // Unsigned values are compared as unsigned: 18446744073709551615 read as int64_t would
        // become -1 and pass the range check.
        const bool fits = code->is_number_unsigned()
                              ? code->get<uint64_t>() <= static_cast<uint64_t>(kHighest)
                              : code->get<int64_t>() >= kLowest && code->get<int64_t>() <= kHighest;
        if (!fits) return refuse(error::kNoDecryptKey);
        errorCode = static_cast<int>(code->get<int64_t>());
    }
    std::string keyHex;
    std::string ivHex;
    const auto result = reply.find("result");
    // The result may be absent or null, as an error reply needs none; the empty key is then dealt
    // with below.
    if (result != reply.end() && !result->is_null()) {
        if (!result->is_object()) return refuse(error::kNoDecryptKey);
        // Only the kind of this member is checked; its value has no effect on the outcome.
        const auto type = result->find("type");
        if (type != result->end() && !type->is_null() && !type->is_number_integer()) {
            return refuse(error::kNoDecryptKey);
        }
        if (!readText(*result, "decryptKey", keyHex)) return refuse(error::kNoDecryptKey);
        const auto extra = result->find("extraParams");
        if (extra != result->end() && !extra->is_null()) {
            if (!extra->is_object() || !readText(*extra, "iv", ivHex)) return refuse(error::kNoDecryptKey);
        }
    }
    // A server error wins even when a key came with it, and its code becomes the detail. A code of
    // 0 without a key gives detail 0. A malformed result has been refused earlier, so there the
    // server's code is not passed on.
    if (errorCode != 0 || keyHex.empty()) return refuse(errorCode);
    auto key = std::make_shared<AESCrypt::Param>();
    if (makeAesParam(keyHex, ivHex, *key) < 0) return refuse(error::kNoDecryptKey);
    callback(0, 0, key);
}

void BizCloudAESDecryptor::requestKey(const std::string& secretKeyId, DecryptKeyCallback callback) {
    // Without a callback nobody could receive the key, so nothing is sent.
    if (!callback) return;
    // These failures are reported inside this call, so a caller must be ready for its callback
    // before requestKey returns.
    if (!context_.requestFactory || !context_.gateway) {
        callback(error::kNoDecryptKey, error::kNoDecryptKey, nullptr);
        return;
    }
    std::shared_ptr<knet::gateway::HTTPRequest> request = context_.requestFactory();
    if (!request) {
        callback(error::kNoDecryptKey, error::kNoDecryptKey, nullptr);
        return;
    }
    // The id is a download server's header: bytes that are not UTF-8 are
    // replaced, never thrown on the transfer thread.
    const nlohmann::json body = {{"secretKeyId", secretKeyId}};
    request->body =
        std::make_shared<std::string>(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    request->path = "/" + context_.platform + "/skm/v1/getDecryptKey";
    // The handler captures the callback alone, not this object, so the decryptor may be gone when
    // the reply comes. The gateway's error and response are ignored: a null reply is read as an
    // empty body and refused with kNoDecryptKey as the detail.
    context_.gateway->sendRequest(
        context_.serviceName, request,
        [callback](uint32_t, knet::gateway::Error, std::shared_ptr<knet::gateway::Response>,
                   std::shared_ptr<std::string> reply) { readDecryptKeyReply(reply ? *reply : std::string(), callback); });
}

}  // namespace kbusiness::transfer
