// libFuzzer entry for a cached usage record as it is read back from the
// store, whose rows may have been changed outside (built by run_fuzzers.sh
// with clang, ASan and UBSan). The input is the row's text fields split at
// line breaks: name, user hash, path, pvi, category, and the parameters
// text (the rest, line breaks included). The record is written out as the
// upload does; the result must be one JSON object with the members the
// service expects.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "net/gateway/bounded_json.h"
#include "net/statistics/data_event_record.h"
#include "tests/support/fuzz/fuzz_check.h"

using knet::statistics::DataEventRecord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size > 128 * 1024) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() < 5) {
        const size_t end = input.find('\n', start);
        if (end == std::string::npos) break;
        fields.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    fields.resize(5);
    DataEventRecord record;
    record.name = fields[0];
    record.userHash = fields[1];
    record.path = fields[2];
    record.pvi = fields[3];
    if (!fields[4].empty()) record.category = fields[4];
    record.params = start < input.size() ? input.substr(start) : std::string();
    record.createTime = static_cast<int64_t>(size) * 1000003;

    const nlohmann::json out = record.toJson();
    FUZZ_CHECK(out.is_object());
    FUZZ_CHECK(out.contains("eid") && out.contains("usi") && out.contains("ct") && out.contains("dty"));
    FUZZ_CHECK(out.contains("ep") == !record.params.empty());
    FUZZ_CHECK(out.contains("path") == !record.path.empty() && out.contains("pvi") == !record.pvi.empty());
    // As the upload puts it in its list and writes the body.
    nlohmann::json list = nlohmann::json::array();
    list.push_back(out);
    const std::string body = knet::statistics::compactJson(list);
    FUZZ_CHECK(body.size() >= 2 && body.front() == '[' && body.back() == ']');
    // The body is JSON again (read without a bound: this is our own text).
    const nlohmann::json again = knet::gateway::parseBoundedJson(body, std::numeric_limits<size_t>::max());
    FUZZ_CHECK(!again.is_discarded() && again.is_array() && again.size() == 1);

    DataEventRecord copy;
    FUZZ_CHECK(record.copyTo(&copy) && copy.equals(record) && copy.key() == record.key());
    return 0;
}
