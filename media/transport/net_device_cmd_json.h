#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

// JSON lookups shared by the files of NetDeviceCmdHandler. None throws.
namespace kmedia::transport::cmdjson {

using Json = nlohmann::json;

// An empty object or array (null, strings and numbers are not containers).
inline bool emptyContainer(const Json& value) { return (value.is_object() || value.is_array()) && value.empty(); }

// The member `key` of an object; null when missing or not an object.
inline const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

inline const std::string* textOf(const Json& value) {
    return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

inline const std::string* stringMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value ? textOf(*value) : nullptr;
}

// A JSON integer (signed or unsigned; a float does not count) that fits in
// 32 bits.
inline bool int32Of(const Json& value, int32_t& out) {
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    } else if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    } else {
        return false;
    }
    out = static_cast<int32_t>(value.get<int64_t>());
    return true;
}

}  // namespace kmedia::transport::cmdjson
