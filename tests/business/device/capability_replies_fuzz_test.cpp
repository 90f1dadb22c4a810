// Random-mutation run over every capability reply reader: mutated fixture
// replies go through parseNormalisedReply into their records, read the way
// their queries read them. Nothing may throw or crash (the sanitizer
// builds run it too), and a reply that is not read leaves the record
// exactly as the unmutated reply filled it.
//
// HALVO_FUZZ_SECONDS sets the time budget of the whole run (30 by
// default); each reader also stops after a fixed number of inputs. The
// seed is printed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "tests/business/device/capability_fixtures.h"
#include "tests/business/device/json/reply_mutator.h"
#include "tests/support/fixed_seed.h"

namespace {

using capabilitytest::FixtureCase;
using capabilitytest::fixtureCases;
using capabilitytest::fixtureText;
using capabilitytest::Outcome;

TEST(CapabilityRepliesFuzz, MutatedRepliesNeverThrowAndStoreNothingWhenRefused) {
    const uint32_t seed = halvo::test::testSeed();
    std::printf("capability replies fuzz seed %u\n", seed);
    std::mt19937 rng(seed);
    const char* env = std::getenv("HALVO_FUZZ_SECONDS");
    const double budget = (env ? std::atof(env) : 30.0) / double(fixtureCases().size());
    constexpr long kMaxInputsPerReader = 20000;

    replyfuzz::Vocabulary words;
    for (const FixtureCase& c : fixtureCases()) words.splices.push_back(fixtureText(std::string(c.name) + ".reply.json"));
    words.names = {"capability", "chn2_capability", "error_code", "scale_capability", "scale_1", "chn_info",
                   "chn_info_1", "chn1_image_list", "name", "enabled", "media_encrypt", "default_ap", "switch",
                   "supplement_lamp_type", "alarm_type", "set_mode", "seconds_from_1970", "basic_info"};

    long escaped = 0;
    for (size_t k = 0; k < fixtureCases().size(); ++k) {
        const FixtureCase& c = fixtureCases()[k];
        const std::string& reply = words.splices[k];
        words.numbered = c.how->tables.empty() ? "chn_info_" : c.how->tables.front();
        const auto start = std::chrono::steady_clock::now();
        long inputs = 0;
        long read = 0;
        while (inputs < kMaxInputsPerReader) {
            if ((inputs & 63) == 0 &&
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > budget)
                break;
            const std::string text =
                rng() % 2 ? replyfuzz::mutate(rng, reply, words) : replyfuzz::mutateStructure(rng, reply, words);
            ++inputs;
            try {
                const Outcome out = c.read(reply, text, *c.how);
                if (out.code == 0) {
                    ++read;
                } else if (out.after != out.before) {
                    ADD_FAILURE() << c.name << ": a refused reply changed the record: " << text;
                }
            } catch (...) {
                ++escaped;
                ADD_FAILURE() << c.name << ": an exception escaped for: " << text;
            }
        }
        std::printf("%s: %ld inputs, %ld read, %ld refused\n", c.name, inputs, read, inputs - read);
        EXPECT_GT(inputs, 0);
    }
    EXPECT_EQ(escaped, 0);
}

}  // namespace
