// libFuzzer entry for what the statistics uploaders do with a reply body of
// the statistics service (built by run_fuzzers.sh with clang, ASan and
// UBSan): copy it off the client's thread under the reply bound, parse it
// with the nesting bound, find and read its error_code, log its reason and
// mask it for the log. The first byte picks the reply bound (the real one
// or a small one, so that both sides of it are reached).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "net/gateway/bounded_json.h"
#include "net/statistics/data_event.h"
#include "net/statistics/data_statistics_net_service.h"
#include "net/statistics/upload_exchange.h"
#include "net/utils/log_redaction.h"
#include "tests/support/fuzz/fuzz_check.h"

using namespace knet::statistics;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 1 || size > 128 * 1024) return 0;
    const int bound = (data[0] & 1) ? DataStatisticsNetService::kMaxReplyBytes : (data[0] >> 1);
    const char* body = reinterpret_cast<const char*>(data + 1);
    const int length = static_cast<int>(size - 1);

    const auto reply = copyReply(body, length, bound);
    FUZZ_CHECK(reply);
    FUZZ_CHECK(reply->tooLong == (length > bound));
    FUZZ_CHECK(reply->tooLong ? reply->body.empty() : reply->body == std::string(body, static_cast<size_t>(length)));
    if (reply->tooLong) return 0;

    const std::string masked = knet::utils::redactBody(reply->body);
    const nlohmann::json parsed = knet::gateway::parseBoundedJson(reply->body);
    const nlohmann::json* code = findErrorCode(parsed);
    if (!code) {
        FUZZ_CHECK(parsed.is_discarded() || !parsed.is_object() || !parsed.contains("error_code") ||
                   !parsed["error_code"].is_number_integer());
        return 0;
    }
    FUZZ_CHECK(parsed.is_object() && code == &*parsed.find("error_code") && code->is_number_integer());
    const int64_t value = errorCodeValue(*code);
    if (code->is_number_unsigned()) FUZZ_CHECK(value >= 0 && value <= std::numeric_limits<int32_t>::max());
    else FUZZ_CHECK(value == code->get<int64_t>());
    const int32_t clamped = clampToInt32(value);
    FUZZ_CHECK(value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max() ||
               clamped == value);
    FUZZ_CHECK((value == 0) == (clamped == 0) && (value < 0) == (clamped < 0));
    logRefusal("fuzz", parsed, value);
    // What was accepted can be written out again (a copy and a dump go as
    // deep as the reply nests).
    const nlohmann::json copy = parsed;
    FUZZ_CHECK(!compactJson(copy).empty());
    return 0;
}
