#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "business/device/encrypt_info.h"
#include "business/device/json/field.h"
#include "business/device/json/read_status.h"
#include "business/device/keep_on_refusal.h"

namespace kbusiness::device {

// The "data" object of a login reply: why a login was refused, the lock
// state, and the password forms on offer (read from the same object).
struct LoginLockInfo {
    int32_t code = 0;     // detailed refusal code (-40404: logins locked)
    int32_t time = 0;     // attempts that remain
    int32_t maxTime = 0;  // attempts allowed
    int32_t secLeft = 0;  // seconds of lock time left
    EncryptInfo encryption;

    static constexpr auto fields = json::fieldList(
        json::field<KeepOnRefusal>("code", &LoginLockInfo::code),
        json::field<KeepOnRefusal>("time", &LoginLockInfo::time),
        json::field<KeepOnRefusal>("max_time", &LoginLockInfo::maxTime),
        json::field<KeepOnRefusal>("sec_left", &LoginLockInfo::secLeft));
};

// A device's reply to a login probe or a credential login.
struct LoginReply {
    int32_t errorCode = 0;
    std::string stok;       // the login token
    std::string userGroup;  // the account's group
    LoginLockInfo data;

    static constexpr auto fields = json::fieldList(
        json::field<KeepOnRefusal>("error_code", &LoginReply::errorCode),
        json::field<KeepOnRefusal>("stok", &LoginReply::stok),
        json::field<KeepOnRefusal>("user_group", &LoginReply::userGroup));
};

// Fill the records from a reply value. A key that is absent or null, and a
// value of a kind its field cannot take, leave the field as it was; a value
// that is not an object reads nothing; nothing throws. The chosen form
// (`encryption.encryptType`) is never changed.
void readLoginLockInfo(const json::Json& value, LoginLockInfo& info);
void readLoginReply(const json::Json& value, LoginReply& reply);

}  // namespace kbusiness::device
