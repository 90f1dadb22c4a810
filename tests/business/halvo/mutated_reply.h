#pragma once

// Damaged platform replies, from the device replies' mutator: mostly its
// structure mutations inside "result", so that most bodies still pass the
// reply check and reach the readers, otherwise its text mutations of the
// whole body. Bodies are kept UTF-8 (a stray byte becomes U+FFFD), since
// the simulator's scenario carries them as JSON texts.

#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "tests/business/device/json/reply_mutator.h"

namespace halvo::test::platform {

inline std::string mutatedBody(const nlohmann::json& base, std::mt19937& rng,
                               const replyfuzz::Vocabulary& words = {}) {
    using kbusiness::device::json::dumpCompact;
    const bool hasResult = base.is_object() && base.contains("result");
    if (!hasResult || rng() % 4 == 0) {
        const std::string text = replyfuzz::mutate(rng, dumpCompact(base), words);
        return nlohmann::json::parse(dumpCompact(nlohmann::json(text))).get<std::string>();
    }
    nlohmann::json copy = base;
    copy["result"] = nlohmann::json::parse(replyfuzz::mutateStructure(rng, dumpCompact(base["result"]), words));
    return dumpCompact(copy);
}

}  // namespace halvo::test::platform
