#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::device {

// The reply to a query of one capability section: the device's code, then
// the section at `Path` (the module, then its section, as a rule
// "capability"); nothing else of the module object is read, and a module
// that is not an object, or lacks the section, leaves it as constructed.
template <class Section, const std::string_view (&Path)[2]>
struct CapabilitySectionReply {
    int32_t errorCode = 0;
    Section section;

    static constexpr auto fields = json::fieldList(json::field("error_code", &CapabilitySectionReply::errorCode),
                                                   json::fieldAt(Path, &CapabilitySectionReply::section));
};

}  // namespace kbusiness::device
