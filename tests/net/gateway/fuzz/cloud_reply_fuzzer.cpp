// libFuzzer entry for the readers of consumer-cloud replies (built by
// run_fuzzers.sh with clang, ASan and UBSan). The first byte picks the
// passthrough kind and cache operation, the rest is the reply body. Every
// reply must end in one of the documented verdicts, read nothing past the
// body, honour the nesting bound, never throw, and give the same verdict
// when read a second time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/gateway/basic_cloud_device_cache.h"
#include "net/gateway/basic_cloud_passthrough.h"
#include "net/gateway/basic_cloud_reply.h"
#include "net/gateway/bounded_json.h"
#include "net/utils/gateway_error_codes.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

using knet::gateway::BasicCloudReply;
using knet::gateway::Error;

// Depth of a value without recursion: the library's own parse has no bound.
size_t depthOf(const nlohmann::json& root) {
    size_t deepest = 0;
    std::vector<std::pair<const nlohmann::json*, size_t>> open{{&root, 0}};
    while (!open.empty()) {
        auto [value, depth] = open.back();
        open.pop_back();
        if (!value->is_structured()) continue;
        if (depth + 1 > deepest) deepest = depth + 1;
        for (const auto& child : *value) open.emplace_back(&child, depth + 1);
    }
    return deepest;
}

bool sameReply(const BasicCloudReply& a, const BasicCloudReply& b) {
    if (a.error.code != b.error.code || a.settled != b.settled) return false;
    if ((a.body == nullptr) != (b.body == nullptr)) return false;
    if (a.body && *a.body != *b.body) return false;
    return a.json == b.json;
}

// A body a reader hands on in place of the reply is JSON that the next
// reader parses back within the bound; compact text comes back unchanged.
void checkHandedOn(const BasicCloudReply& reply, const std::shared_ptr<std::string>& received, bool compact) {
    if (reply.error.code != 0 || reply.body == received) return;
    if (!reply.body) std::abort();
    const nlohmann::json again = knet::gateway::parseBoundedJson(*reply.body);
    if (again.is_discarded()) std::abort();
    if (compact && knet::gateway::compactJson(again) != *reply.body) std::abort();
}

void checkVerdict(const BasicCloudReply& reply) {
    // Only a settled reply carries an error; an unsettled one is error 0.
    if (!reply.settled && reply.error.code != 0) std::abort();
    if (reply.error.code == knet::gateway::error::kReplyNotJson && !reply.json.is_null()) std::abort();
    if (reply.json.is_discarded()) std::abort();
    (void)knet::gateway::compactJson(reply.json);
    (void)knet::gateway::loggableBody(reply.body.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 1 || size > 65536) return 0;
    const uint8_t selector = data[0];
    // An exact-size copy, so that any read past the body is caught.
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    // The bounded parse agrees with the library's wherever the bound allows.
    const nlohmann::json bounded = knet::gateway::parseBoundedJson(text);
    const nlohmann::ordered_json ordered = knet::gateway::parseBoundedJson<nlohmann::ordered_json>(text);
    if (bounded.is_discarded() != ordered.is_discarded()) std::abort();
    const nlohmann::json library = nlohmann::json::parse(text, nullptr, false);
    if (!bounded.is_discarded()) {
        if (library.is_discarded() || library != bounded) std::abort();
        if (depthOf(bounded) > knet::gateway::kMaxJsonDepth) std::abort();
        (void)knet::gateway::compactJson(ordered);
    } else if (!library.is_discarded() && depthOf(library) <= knet::gateway::kMaxJsonDepth) {
        std::abort();
    }

    const std::string logged = knet::gateway::loggableBody(&text);
    if (logged.size() > knet::gateway::kMaxLoggedBodyChars + 3) std::abort();

    auto body = std::make_shared<std::string>(text);
    const BasicCloudReply first = knet::gateway::checkBasicCloudReply(Error(0), body);
    const BasicCloudReply again = knet::gateway::checkBasicCloudReply(Error(0), body);
    checkVerdict(first);
    if (!sameReply(first, again)) std::abort();
    if (first.body != body) std::abort();
    if (first.settled) {
        const int32_t code = first.error.code;
        if (code == 0) std::abort();
        if (code == knet::gateway::error::kNoReplyBody && !text.empty()) std::abort();
    } else {
        int32_t code = -1;
        if (!knet::gateway::readInt32Member(first.json, "error_code", code) || code != 0) std::abort();
    }
    if (first.json.is_object()) {
        for (const auto& member : first.json.items()) {
            int32_t value = 0;
            (void)knet::gateway::readInt32Member(first.json, member.key().c_str(), value);
        }
    }

    // What the passthrough and the device cache make of the same body.
    const int32_t kind = selector & 3;
    const int32_t operation = (selector >> 2) % 6;
    const BasicCloudReply pass = knet::gateway::BasicCloudPassthrough::readReply(kind, Error(0), body);
    const BasicCloudReply passAgain = knet::gateway::BasicCloudPassthrough::readReply(kind, Error(0), body);
    checkVerdict(pass);
    checkHandedOn(pass, body, true);
    if (!sameReply(pass, passAgain)) std::abort();
    const BasicCloudReply cache = knet::gateway::BasicCloudDeviceCache::readReply(operation, Error(0), body);
    const BasicCloudReply cacheAgain = knet::gateway::BasicCloudDeviceCache::readReply(operation, Error(0), body);
    checkVerdict(cache);
    checkHandedOn(cache, body, false);
    if (!sameReply(cache, cacheAgain)) std::abort();
    // A transport error is handed on as it came.
    const BasicCloudReply failed = knet::gateway::checkBasicCloudReply(Error(-600001), body);
    if (failed.error.code != -600001 || !failed.settled || failed.body != body) std::abort();
    return 0;
}
