#pragma once

#include <cstdint>
#include <tuple>

#include "business/device/json/field.h"
#include "business/device/raw_module_capabilities.h"

namespace kbusiness::device {

// The reply to {"method":"get","function":{"name":"module_spec"}}: the
// device's code and its module capabilities, read from
// "function"/"module_spec" (nothing else of "function" is read).
struct ModuleSpecReply {
    int32_t errorCode = 0;
    RawModuleSpec function;

    static constexpr const std::string_view kFunctionPath[] = {"function", "module_spec"};
    static constexpr auto fields = json::fieldList(json::field("error_code", &ModuleSpecReply::errorCode),
                                                   json::fieldAt(kFunctionPath, &ModuleSpecReply::function));
};

}  // namespace kbusiness::device
