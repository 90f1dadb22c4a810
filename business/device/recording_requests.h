#pragma once

#include <memory>
#include <string>

#include "business/device/device_comm_param.h"

// The recording request library's two helpers that the capability requests
// share with it.
namespace kbusiness::device {

// "chn", the 1-based channel of `param` when it names a channel above the
// first (else 1), "_", then `name`: the device itself and channel 0 both
// give "chn1_".
std::string makeChnSectionName(const std::string& name, std::shared_ptr<DeviceCommParam> param);

// In place: every `%5d"` becomes "]", then every `"%5b` becomes "[". A
// device that sends a list as a quoted, percent-escaped text thus gets a
// real list back. Only for a reply that does not parse as it came: on a
// reply that does, the same characters are a string's own.
void decodeEscapedBrackets(std::string& text);

}  // namespace kbusiness::device
