#pragma once

#include <string>

namespace kbusiness::device {

// The key under which the device store keeps a device's rows. Each
// character is looked up by its upper-case form (ASCII letters only) in a
// fixed table and replaced by the table's character; characters without an
// entry pass through unchanged. The table is empty, so the key is the id
// itself and two ids never share a row. The result has the length of the
// id. Any thread.
std::string substituteDeviceId(const std::string& deviceId);

}  // namespace kbusiness::device
