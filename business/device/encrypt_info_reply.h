#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"

namespace kbusiness::device {

// The get_encrypt_info reply, all keys at the top level: the password forms
// the device offers (numbers are taken as their decimal texts), its public
// key and nonce, and the MD5 switch. Unlike the login records, a value of
// the wrong kind makes the reply unreadable as a whole.
struct EncryptInfoReply {
    int32_t errorCode = 0;
    std::vector<std::string> encryptTypes;
    std::string key;
    std::string nonce;
    int32_t md5EncryptType = 0;

    static constexpr auto fields = json::fieldList(
        json::field("error_code", &EncryptInfoReply::errorCode),
        json::field("encrypt_type", &EncryptInfoReply::encryptTypes),
        json::field("key", &EncryptInfoReply::key), json::field("nonce", &EncryptInfoReply::nonce),
        json::field("md5_encrypt_type", &EncryptInfoReply::md5EncryptType));
};

}  // namespace kbusiness::device
