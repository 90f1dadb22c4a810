#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace kbusiness::HalvoBusiness::message {

// The fixed vocabularies between alarm texts and codes: an alarm's display
// name and its (message type, sub-type) pair, and a device-type text and its
// code. Read-only tables, so any thread may call these at any time. Names
// are compared byte for byte (no trimming, no case folding).

// The pair named `name`; (-1, -1) for a name outside the table.
std::pair<int32_t, int32_t> alarmTypeByName(const std::string& name);
// The name of the first entry with both codes; empty text when none has them.
std::string alarmNameByType(const std::pair<int32_t, int32_t>& type);
// "IPC" 0, "NVR" 1, "DECODER" 2; -1 for any other text.
int32_t deviceTypeByName(const std::string& text);

}  // namespace kbusiness::HalvoBusiness::message
