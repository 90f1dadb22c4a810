#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "business/device/capability_section_reply.h"
#include "business/device/json/field.h"
#include "business/device/raw_smart_white_lamp.h"

namespace kbusiness::device {

// The reply to the extra-long storage query: "extra_long_storage" of the
// disk-management module, nothing else of it.
inline constexpr std::string_view kExtraLongStorageSection[] = {"harddisk_manage", "extra_long_storage"};

using HarddiskManageReply = CapabilitySectionReply<RawExtraLongStorage, kExtraLongStorageSection>;

}  // namespace kbusiness::device
