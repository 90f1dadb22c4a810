#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace kbusiness::device::json {

using Json = nlohmann::json;

// Outcome of converting one JSON value into a member. Readers never throw:
// a value of a kind the member cannot take is reported as `refused`, and the
// caller decides what a refusal means for the whole record.
enum class ReadStatus : uint8_t {
    ok = 0,
    refused = 1,
};

inline bool isOk(ReadStatus s) { return s == ReadStatus::ok; }

}  // namespace kbusiness::device::json
