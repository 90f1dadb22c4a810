#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::device {

// What a password page asks of a password change.
struct ChangePasswordParams {
    // The current password; empty when the caller does not have it (a
    // reset by verification code).
    std::string oldPassword;
    std::string newPassword;
    // Switch media encryption on after a successful change.
    bool enableMediaEncryption = false;
    // The one-time code of a reset; empty otherwise.
    std::string verificationCode;
    // Non-zero for a reset by verification code; also the value sent as
    // "verification".
    int32_t verification = 0;
    // Ask for the device's encryption offer even when its module spec does
    // not announce one.
    bool fetchEncryptInfo = false;
};

}  // namespace kbusiness::device
