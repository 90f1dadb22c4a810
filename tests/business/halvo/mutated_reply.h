#pragma once

// Random damage to platform replies, for the tests that feed the readers
// bodies they were not written for: nothing may escape and nothing may be
// half stored.

#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"

namespace halvo::test::platform {

inline nlohmann::json randomScalar(std::mt19937& rng) {
    using nlohmann::json;
    switch (rng() % 8) {
        case 0: return nullptr;
        case 1: return rng() % 2 == 0;
        case 2: return static_cast<int64_t>(rng()) - (1ll << 31);
        case 3: return 1.5 * static_cast<double>(rng() % 100);
        case 4: return "text" + std::to_string(rng() % 10);
        case 5: return json::array({1, "2", nullptr});
        case 6: return json::object({{"a", 1}});
        default: return std::numeric_limits<uint64_t>::max();
    }
}

// Replaces one node of `value` (itself included) by a random value.
inline void mutate(nlohmann::json& value, std::mt19937& rng) {
    if ((value.is_object() || value.is_array()) && !value.empty() && rng() % 4 != 0) {
        auto it = value.begin();
        std::advance(it, rng() % value.size());
        mutate(*it, rng);
        return;
    }
    value = randomScalar(rng);
}

// A body: a structural mutation, or its text cut or with a byte changed.
inline std::string mutatedBody(const nlohmann::json& base, std::mt19937& rng) {
    nlohmann::json copy = base;
    // Mostly inside "result", so that most bodies pass the reply check.
    for (unsigned n = 1 + rng() % 3; n > 0; --n) mutate(copy.is_object() && rng() % 8 ? copy["result"] : copy, rng);
    std::string text = kbusiness::device::json::dumpCompact(copy);
    switch (rng() % 5) {
        case 0: text.resize(rng() % (text.size() + 1)); break;
        case 1: text[rng() % text.size()] = "{}[]\",:0a"[rng() % 9]; break;
        default: break;
    }
    return text;
}

}  // namespace halvo::test::platform
