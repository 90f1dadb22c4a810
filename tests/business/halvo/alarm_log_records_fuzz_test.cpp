// Random mutations of the six alarm-log and subscription replies, read by
// their envelope readers and, after them, turned into message rows and
// stored forms. Nothing may throw or crash (the sanitizer builds run it
// too); a reply is read whole or refused as -600004 with the envelope as
// it was, and the rows of a read reply dump as UTF-8.
//
// HALVO_FUZZ_SECONDS sets the time budget (5 by default); the run also
// stops after a fixed number of inputs. The seed is printed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/device/json/record_io.h"
#include "business/halvo/alarm_log_records.h"
#include "business/halvo/alarm_log_requests.h"
#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/subscription_records.h"
#include "tests/business/device/json/reply_mutator.h"
#include "tests/support/fixed_seed.h"
#include "util/log/log.h"

namespace {

namespace msg = kbusiness::HalvoBusiness::message;
namespace djson = kbusiness::device::json;

// The position of a seed selects its reader in the switch below, so the two must stay in the same
// order. A seed added at the end without a case of its own would fall to the default branch and be
// read as a SupportedSubscriptionReply.
const char* const kSeeds[] = {
    R"({"error_code":0,"result":{"total":"2","list":[{"logId":"1","logTime":"1000","screenWarningMark":1,
        "readMark":0,"videoMark":1,"projectId":"p1","sourceId":"d1","alarmName":"移动侦测报警","alarmObj":"门",
        "alarmSourceType":"x","triggerSourceType":"IPC","systemType":"s","alarmContent":"c"},{"logId":2}]}})",
    R"({"error_code":0,"result":{"total":"1","appLogResultVOList":[{"logId":"11","logTime":"1000",
        "msgTime":"900","msgType":1,"msgSubType":2,"screenWarningMark":1,"readMark":0,"videoMark":1,
        "cloudStorageStatus":3,"projectId":"p1","enterpriseId":"e1","devId":"d1","devName":"n","devType":"NVR",
        "content":"c","cloudResources":{"baseUrl":"https://b","names":["a","b"]},"resources":["r"]}]}})",
    R"({"error_code":0,"result":{"total":2,"list":[{"deviceIndex":"d1","deviceType":"IPC"},{"deviceIndex":"d2"}]}})",
    R"({"error_code":0,"result":[{"unionDevId":"u1","unionDevName":"Door"},{"unionDevId":"u2"}]})",
    R"({"error_code":0,"result":{"ipcSubscribeTypes":[{"typeSign":"m","typeName":"M","isSubscribe":true}],
        "nvrSubscribeTypes":[],"networkSubscribeTypes":[{"typeSign":"n","isSubscribe":false}]}})",
    R"({"error_code":0,"result":{"ipcSubscribeTypes":[{"typeSign":"m","typeName":"M"}],
        "nvrSubscribeTypes":[{"typeSign":"d"}],"networkSubscribeTypes":null}})",
};

// Material for the mutators, built once on the first call. The first list holds JSON pieces of
// unexpected shape, among them a lone surrogate escape, and the second holds member names taken
// from the seeds.
const replyfuzz::Vocabulary& vocabulary() {
    static const replyfuzz::Vocabulary words{
        {"{\"list\":[{}]}", "[{\"logId\":1.5}]", "{\"names\":{}}", "\"\\ud800\"", "[null]"},
        {"logId", "logTime", "msgTime", "readMark", "list", "appLogResultVOList", "cloudResources", "names",
         "resources", "total", "result", "isSubscribe", "ipcSubscribeTypes", "unionDevId", "deviceIndex"},
        "logId"};
    return words;
}

// Reads `text` into Reply primed with a sentinel: 0 with `use` run on it,
// or -600004 with the sentinel untouched.
template <class Reply, class Prime>
bool readsWholeOrNotAtAll(const std::string& text, Prime prime, const std::function<void(Reply&)>& use) {
    // Callers name Reply explicitly, which is what lets a generic lambda convert to the
    // std::function parameter. An exception from the read or from `use` is not caught here but
    // counted by the test loop.
    Reply reply;
    prime(reply);
    const int code = kbusiness::HalvoBusiness::readCloudReply("AlarmLogFuzz", text, reply);
    if (code == 0) {
        use(reply);
        return true;
    }
    // A second record primed in the same way stands for the untouched state, so `prime` must set
    // the same values each time it is called.
    Reply primed;
    prime(primed);
    EXPECT_EQ(code, msg::kReplyUnreadable) << text;
    EXPECT_TRUE(djson::equalValues(reply, primed)) << "a refused reply changed the record: " << text;
    return false;
}

// The text is thrown away: what matters is that any record that was read can be turned into JSON
// text without an exception.
template <class Record>
void dumpRecord(const Record& record) { (void)djson::dumpCompact(djson::toJson(record)); }

TEST(AlarmLogRecordsFuzz, DamagedRepliesReadWholeOrNotAtAll) {
    const uint32_t seed = halvo::test::testSeed();
    std::printf("alarm log fuzz seed %u\n", seed);
    std::mt19937 rng(seed);
    const char* env = std::getenv("HALVO_FUZZ_SECONDS");
    const double budget = env ? std::atof(env) : 5.0;
    // With the variable set, the input limit is so high that the time budget normally ends the
    // run. Without it, the run ends at 5 seconds or 200000 inputs, whichever comes first.
    const long maxInputs = env ? 100000000L : 200000L;
    const auto start = std::chrono::steady_clock::now();

    // Each refusal is logged; a run of this size would only fill the output.
    const int savedLevel = kutil::Log::level();
    // One above Error, so that error lines are held back as well. The catch inside the loop keeps
    // an exception from skipping the restore after it.
    kutil::Log::setLevel(kutil::Log::Error + 1);
    long inputs = 0, read = 0, escaped = 0;
    while (inputs < maxInputs) {
        // The clock is read once per 256 inputs to keep it cheap, so a run may go up to 255 inputs
        // past its budget.
        if (inputs % 256 == 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > budget)
            break;
        const size_t which = rng() % std::size(kSeeds);
        // Half of the inputs on average go through mutate and half through mutateStructure.
        const std::string text = rng() % 2 ? replyfuzz::mutate(rng, kSeeds[which], vocabulary())
                                            : replyfuzz::mutateStructure(rng, kSeeds[which], vocabulary());
        // Counted before the try, so an input that throws is part of the total; it may also show
        // up among the refused ones in the summary.
        ++inputs;
        try {
            bool ok = false;
            switch (which) {
                case 0:
                    // The sentinel sits in a member the reply type has: total is a text in the two
                    // log replies and a number in the permitted-device reply, and the remaining
                    // types use error_code.
                    ok = readsWholeOrNotAtAll<msg::AlarmLogReply>(
                        text, [](auto& r) { r.result.total = "sentinel"; }, [](auto& r) { dumpRecord(r); });
                    break;
                case 1:
                    ok = readsWholeOrNotAtAll<msg::AppAlarmLogReply>(
                        text, [](auto& r) { r.result.total = "sentinel"; }, [](auto& r) { dumpRecord(r); });
                    break;
                case 2:
                    ok = readsWholeOrNotAtAll<msg::PermittedDeviceReply>(
                        text, [](auto& r) { r.result.total = -77; }, [](auto& r) { dumpRecord(r); });
                    break;
                case 3:
                    ok = readsWholeOrNotAtAll<msg::UnionDeviceReply>(
                        text, [](auto& r) { r.error_code = -77; }, [](auto& r) { dumpRecord(r); });
                    break;
                case 4:
                    ok = readsWholeOrNotAtAll<msg::ProjectSubscriptionReply>(
                        text, [](auto& r) { r.error_code = -77; }, [](auto& r) { dumpRecord(r); });
                    break;
                default:
                    ok = readsWholeOrNotAtAll<msg::SupportedSubscriptionReply>(
                        text, [](auto& r) { r.error_code = -77; }, [](auto& r) { dumpRecord(r); });
                    break;
            }
            read += ok;
            // The whole completion, from the raw body: one call, rows only
            // on success, never more than the page's limit, texts that dump.
            auto body = std::make_shared<std::string>(text);
            // Reset for each input, because the check below demands exactly one callback per body.
            int calls = 0;
            // Everything is captured by reference and the count is checked right after the handler
            // returns, so the completion has to call back before returning.
            auto done = [&](int code, const std::vector<msg::AlertMessage>& rows) {
                ++calls;
                EXPECT_TRUE(code == 0 || rows.empty());
                // The 3 is the page limit handed to both log completions below, and the numbers
                // must change together.
                EXPECT_LE(rows.size(), 3u);
                for (const auto& row : rows) {
                    (void)djson::dumpCompact(nlohmann::json{row.deviceName, row.messageContent, row.names});
                }
            };
            if (which == 0) msg::alarmLogCompletion(done, 3)(0, knet::gateway::Error(), nullptr, body);
            if (which == 1) msg::appAlarmLogCompletion(done, 3)(0, knet::gateway::Error(), nullptr, body);
            // The four replies without message rows go through the completion that passes on a
            // code alone.
            if (which >= 2) msg::noDataCompletion([&](int) { ++calls; })(0, knet::gateway::Error(), nullptr, body);
            EXPECT_EQ(calls, 1);
        } catch (...) {
            // The loop goes on after an escape, so one run reports each input that throws.
            ++escaped;
            ADD_FAILURE() << "an exception escaped for: " << text;
        }
    }
    kutil::Log::setLevel(savedLevel);
    std::printf("alarm log fuzz: %ld inputs, %ld read, %ld refused\n", inputs, read, inputs - read);
    EXPECT_EQ(escaped, 0);
    // Both outcomes must occur. If every input were read, or every one refused, half of the checks
    // above would never have run.
    EXPECT_GT(read, 0);
    EXPECT_GT(inputs - read, 0);
}

}  // namespace
