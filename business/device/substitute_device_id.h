#pragma once

#include <string>

namespace kbusiness::device {

// The key under which the device store keeps a device's rows. Each
// character is looked up by its upper-case form (ASCII letters only) in a
// fixed table and replaced by the table's character; characters without an
// entry pass through unchanged. The table maps every ASCII letter to its
// capital, so ids that differ only in the case of letters share one row, as
// they share one entry of the device cache. The result has the length of
// the id. Any thread.
std::string substituteDeviceId(const std::string& deviceId);

}  // namespace kbusiness::device
