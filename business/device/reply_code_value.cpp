#include "business/device/reply_code_value.h"

#include "business/device/json/text_rules.h"

namespace kbusiness::device {

bool readReplyCode(const json::Json& value, int32_t& code) {
    if (value.is_string()) {
        code = json::leadingInt(value.get_ref<const std::string&>());
        return true;
    }
    if (!value.is_number()) return false;
    uint64_t bits = 0;
    if (!json::isOk(json::readIntegerBits(value, false, bits))) return false;
    code = static_cast<int32_t>(static_cast<uint32_t>(bits));
    return true;
}

}  // namespace kbusiness::device
