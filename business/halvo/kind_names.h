#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "business/device/json/code_table.h"

namespace kbusiness::HalvoBusiness::deviceList {

// The platform's names of the kinds of media a device lets the user
// download, and their bits.
inline constexpr device::json::NameCode kMediaKinds[] = {
    {"video", 1}, {"picture", 2}, {"videoRange", 4}, {"pictureRange", 8}, {"condenseVideo", 16}, {"thumbnail", 32},
};

// The platform's names of the kinds of connection a device can be watched
// over, and their bits.
inline constexpr device::json::NameCode kConnectionKinds[] = {
    {"local", 1},
    {"p2p", 2},
    {"relay", 4},
    {"localRtspNetAdapt", 8},
};

// The bits of the names found in the table (exact, case-sensitive); 0 for
// none.
int32_t mediaKindMask(const std::vector<std::string>& names);
// The same over the connection kinds, except that none gives p2p and relay
// (6): every device can be reached over those.
int32_t connectionKindMask(const std::vector<std::string>& names);

}  // namespace kbusiness::HalvoBusiness::deviceList
