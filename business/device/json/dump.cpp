#include "business/device/json/dump.h"

namespace kbusiness::device::json {

std::string dumpCompact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kbusiness::device::json
