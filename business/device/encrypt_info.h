#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"
#include "business/device/keep_on_refusal.h"

namespace kbusiness::device {

class DeviceLoginKey;

// The password forms a device offers for a login or a password change, and
// the one chosen from them.
struct EncryptInfo {
    // Password forms on offer, as decimal texts ("1" scrambled, "2" RSA,
    // "3" MD5 with the nonce).
    std::vector<std::string> encryptTypes;
    // The device's RSA public key (PEM, or the bare Base64 of its body).
    std::string key;
    std::string nonce;
    // Above 0: the MD5 form, whatever else was chosen.
    int32_t md5EncryptType = 0;
    // The chosen form; set by the client, never read from a reply.
    int32_t encryptType = 1;
    // `key` parsed once when the offer was read, so that every password
    // encoded for this offer skips the key parsing; it serves only while
    // `parsedKeyText` equals `key`. Not part of the record's JSON forms.
    std::shared_ptr<const DeviceLoginKey> parsedKey;
    std::string parsedKeyText;

    static constexpr auto fields = json::fieldList(
        json::field<KeepOnRefusal>("encrypt_type", &EncryptInfo::encryptTypes),
        json::field<KeepOnRefusal>("key", &EncryptInfo::key),
        json::field<KeepOnRefusal>("nonce", &EncryptInfo::nonce),
        json::field<KeepOnRefusal>("md5_encrypt_type", &EncryptInfo::md5EncryptType));
};

}  // namespace kbusiness::device
