#pragma once

// Damaged platform replies, from the device replies' mutator: mostly its
// structure mutations inside "result", so that most bodies still pass the
// reply check and reach the readers, otherwise its text mutations of the
// whole body. Bodies are kept UTF-8 (a stray byte becomes U+FFFD), since
// the simulator's scenario carries them as JSON texts.

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/device/json/record_io.h"
#include "business/halvo/cloud_reply_reader.h"
#include "tests/business/device/json/reply_mutator.h"
#include "tests/support/fixed_seed.h"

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

// Reads `runs` damaged copies of `base` (seeded by the printed test seed)
// into records that `prime` fills: each read either succeeds, and
// `accepted` looks at the record, or is refused as unreadable with the
// record as primed. Both outcomes must occur.
template <class Record, class Prime, class Accepted>
void expectDamagedRepliesReadWholeOrNotAtAll(const nlohmann::json& base, Prime prime, Accepted accepted,
                                              int runs = 300) {
    const uint32_t seed = halvo::test::testSeed();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    int refused = 0;
    for (int i = 0; i < runs; ++i) {
        const std::string body = mutatedBody(base, rng);
        SCOPED_TRACE(body);
        Record record = prime();
        const int code = kbusiness::HalvoBusiness::readCloudReply("DamagedReply", body, record);
        if (code == 0) {
            accepted(record);
            continue;
        }
        ++refused;
        EXPECT_EQ(code, kbusiness::HalvoBusiness::kCloudReplyUnreadable);
        EXPECT_TRUE(kbusiness::device::json::equalValues(record, prime()));
    }
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, runs);
}

}  // namespace halvo::test::platform
