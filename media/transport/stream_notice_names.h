#pragma once

#include <cstdint>
#include <string>

#include "media/transport/stream_notification.h"

// The vocabulary of stream notifications: the "event_type" and "reason"
// texts with their codes, and the value texts that the notifications carry.
// Texts are compared exactly, case included; an unknown text is not an
// error but maps to the "other" code of its table.
namespace kmedia::transport {

StreamInfoType streamInfoTypeFromName(const std::string& name);
// "undefined" for Undefined and any value outside the table.
std::string streamInfoTypeName(StreamInfoType type);

// "finish" 0 ... "time_expired" 14; any other text 15.
int32_t finishReasonFromName(const std::string& name);
// "undefined" for 15 and any code outside the table.
std::string finishReasonName(int32_t reason);

// "normal" 0, "no_data" 1, "lack_bandwidth" 2, "offline" 3, other 4.
int32_t streamStatusFromName(const std::string& name);
// "HD" 1, "THIRD" 2, other (such as "VGA") 0.
int32_t resolutionFromName(const std::string& name);
// "moving" 0, "idle" 1, other 2.
int32_t motorStatusFromName(const std::string& name);
// "up" 0, "down" 1, "left" 2, "right" 3, other 4.
int32_t motorDirectionFromName(const std::string& name);
// "on" 1, other 0.
int32_t enabledFlagFromName(const std::string& name);
// "enable" 1, other 0.
int32_t audioFlagFromName(const std::string& name);

}  // namespace kmedia::transport
