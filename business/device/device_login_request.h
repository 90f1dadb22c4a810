#pragma once

#include <string>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::device {

// The "login" object of a credential login; every value goes out as a JSON
// string.
struct DeviceLoginParams {
    std::string username;
    std::string encryptType;
    std::string password;  // the encoded, percent-encoded password value
    std::string md5EncryptType;

    static constexpr auto fields = json::fieldList(
        json::field("username", &DeviceLoginParams::username),
        json::field("encrypt_type", &DeviceLoginParams::encryptType),
        json::field("password", &DeviceLoginParams::password),
        json::field("md5_encrypt_type", &DeviceLoginParams::md5EncryptType));
};

// A credential login: {"login": {...}, "method": "do"}.
struct DeviceLoginRequest {
    std::string method = "do";
    DeviceLoginParams login;

    static constexpr auto fields = json::fieldList(
        json::field("method", &DeviceLoginRequest::method),
        json::field("login", &DeviceLoginRequest::login));
};

}  // namespace kbusiness::device
