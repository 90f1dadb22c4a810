// Random-mutation run over the module capabilities: replies of the three
// fixtures with members of every kind put in random places, and bytes cut,
// flipped and repeated, go through the reply reader, the merge, the clear,
// the conversion and the store into a device. Nothing may throw or crash
// (the sanitizer builds run it too), and a refused reply stores nothing.
//
// HALVO_FUZZ_SECONDS sets the time budget (10 by default); the run also
// stops after a fixed number of inputs. The seed is printed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/json/dump.h"
#include "business/device/module_capabilities_reply.h"
#include "tests/business/device/module_capabilities_fixtures.h"
#include "tests/support/fixed_seed.h"

namespace {

using namespace kbusiness::device;
using json::Json;

// The keys the readers and the conversion know, and a few they do not.
std::vector<std::string> knownKeys() {
    std::vector<std::string> keys;
    json::applyFields([&](const auto&... f) { (keys.emplace_back(f.name), ...); }, RawModuleSpec::fields);
    keys.insert(keys.end(), {"sensor_id", "sensor_type", "chn_info_1", "chn_info__", "error_code", "unknown"});
    return keys;
}

Json randomValue(std::mt19937& rng, const std::vector<std::string>& keys, int depth) {
    static const char* const words[] = {"1", "0", "", "chn_info", "third_stream", "wifi", "motion", "face_enhance",
                                        "{\"a\":5}", "[7]", "99999999999", "-2147483649", "1e999", "\xff\xfe"};
    switch (rng() % (depth > 1 ? 6 : 8)) {
        case 0: return nullptr;
        case 1: return rng() % 2 == 0;
        case 2: return int64_t(int32_t(rng())) * ((rng() % 3) ? 1 : 4294967296LL);
        case 3: return double(int32_t(rng())) / 3.0;
        case 4:
        case 5: return words[rng() % std::size(words)];
        case 6: {
            Json a = Json::array();
            for (int i = int(rng() % 12); i > 0; --i) a.push_back(randomValue(rng, keys, depth + 1));
            return a;
        }
        default: {
            Json o = Json::object();
            for (int i = int(rng() % 4); i > 0; --i) o[keys[rng() % keys.size()]] = randomValue(rng, keys, depth + 1);
            return o;
        }
    }
}

// Puts values of random kinds under known keys at random places.
std::string mutateMembers(std::mt19937& rng, const std::vector<std::string>& keys, const std::string& seed) {
    Json doc = Json::parse(seed);
    for (int steps = 1 + int(rng() % 5); steps > 0; --steps) {
        Json* at = &doc;
        for (int depth = 0; depth < 5 && (at->is_object() || at->is_array()) && !at->empty() && rng() % 4; ++depth) {
            auto it = at->begin();
            std::advance(it, rng() % at->size());
            at = &*it;
        }
        if (at->is_object()) {
            (*at)[keys[rng() % keys.size()]] = randomValue(rng, keys, 0);
        } else if (rng() % 3 == 0) {
            *at = randomValue(rng, keys, 0);
        }
    }
    return json::dumpCompact(doc);
}

// Cuts, flips and repeats bytes of the text.
std::string mutateBytes(std::mt19937& rng, std::string text) {
    for (int steps = 1 + int(rng() % 3); steps > 0 && !text.empty(); --steps) {
        const size_t at = rng() % text.size();
        switch (rng() % 3) {
            case 0: text.resize(at); break;
            case 1: text[at] = "{}[],:\"0\\"[rng() % 9]; break;
            default: text.insert(at, text.substr(at, 1 + rng() % 64)); break;
        }
    }
    return text;
}

template <class Record>
bool unchanged(const Record& a, const Record& b) {
    return json::dumpCompact(json::toJson(a)) == json::dumpCompact(json::toJson(b));
}

TEST(ModuleSpecFuzz, MutatedRepliesNeverEscapeAndStoreNothingWhenRefused) {
    const uint32_t seed = halvo::test::testSeed();
    std::printf("module spec fuzz seed %u\n", seed);
    std::mt19937 rng(seed);
    const char* env = std::getenv("HALVO_FUZZ_SECONDS");
    const double budget = env ? std::atof(env) : 10.0;
    constexpr long kMaxInputs = 200000;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> keys = knownKeys();
    const std::vector<std::string> seeds = {
        modulespectest::fixtureText("module_capabilities_camera.json"),
        modulespectest::fixtureText("module_capabilities_recorder.json"),
        modulespectest::fixtureText("module_capabilities_multi_sensor.json"),
        modulespectest::fixtureText("multi_sensor_chn_info.json"),
    };
    for (const std::string& s : seeds) ASSERT_FALSE(s.empty());

    ModuleSpecReply specSentinel;
    specSentinel.function.appVersion = "sentinel";
    modulespectest::MultiSensorRowsReply rowsSentinel;
    rowsSentinel.multiSensor.rows.resize(1);
    rowsSentinel.multiSensor.rows[0].sensorId = "sentinel";

    long inputs = 0;
    long read = 0;
    long escaped = 0;
    BasicInfoDevComm comm;
    while (inputs < kMaxInputs) {
        if ((inputs & 63) == 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > budget)
            break;
        const std::string& seedText = seeds[rng() % seeds.size()];
        std::string text = mutateMembers(rng, keys, seedText);
        if (rng() % 3 == 0) text = mutateBytes(rng, text);
        ++inputs;
        try {
            DeviceResponse reply;
            reply.body = text;
            ModuleSpecReply spec = specSentinel;
            const int specResult = parseNormalisedReply(spec, reply, ChannelContext(), {}, {});
            modulespectest::MultiSensorRowsReply rows = rowsSentinel;
            const int rowsResult = parseNormalisedReply(rows, reply, ChannelContext(), {"chn_info_"}, {});
            if (specResult != 0 && !unchanged(spec, specSentinel)) ADD_FAILURE() << "refused yet stored: " << text;
            if (rowsResult != 0 && !unchanged(rows, rowsSentinel)) ADD_FAILURE() << "refused yet stored: " << text;
            if (specResult == 0) ++read;

            for (RawChannelModuleSpec& row : rows.multiSensor.rows) {
                row.mergeFrom(&spec.function);
                row.clearFieldsAlsoIn(&spec.function);
                comm.applyModuleSpec(row, std::make_shared<DeviceModuleSpec>());
            }
            auto device = std::make_shared<DeviceInfo>("fuzz");
            device->setDeviceType(static_cast<int>(rng() % 3));
            comm.applyModuleSpecReply(spec.function, device, BasicInfoDevComm::moduleSpecAnswer(specResult),
                                      rng() % 2 == 0, static_cast<int>(rng() % 3) - 1);
        } catch (...) {
            ++escaped;
            ADD_FAILURE() << "an exception escaped for: " << text;
        }
    }
    std::printf("module spec fuzz: %ld inputs, %ld read\n", inputs, read);
    EXPECT_EQ(escaped, 0);
    EXPECT_GT(read, 0);
}

}  // namespace
