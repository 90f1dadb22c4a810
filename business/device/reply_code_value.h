#pragma once

#include <cstdint>

#include "business/device/json/read_status.h"

namespace kbusiness::device {

// The device's code from the value of an "error_code" member, as the login
// check and the recorder's forwarding reply read it: an integer keeps its
// low 32 bits, a fraction is cut toward zero, a text is read as a decimal
// integer (leading white space and sign, digits up to the first other
// character, saturated at the 32-bit range; 0 without digits). False, with
// `code` unchanged, for anything else (true and false included).
bool readReplyCode(const json::Json& value, int32_t& code);

}  // namespace kbusiness::device
