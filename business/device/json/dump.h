#pragma once

#include <string>

#include "business/device/json/read_status.h"

namespace kbusiness::device::json {

// The compact text of a value: no white space, members in byte order of
// their names, UTF-8 unescaped. Bytes that are not valid UTF-8 become
// U+FFFD instead of failing the dump.
std::string dumpCompact(const Json& value);

}  // namespace kbusiness::device::json
