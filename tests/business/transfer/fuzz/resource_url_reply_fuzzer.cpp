// libFuzzer entry for the readers of the two address replies of a message's
// resources (built by run_fuzzers.sh with clang, ASan and UBSan): the
// clip-and-snapshot reply and the cloud-analysis picture reply. Each body
// gives a code that is 0 unless the reply's "error_code" is a 32-bit
// integer, addresses only when they are texts of "result" (so never longer
// than the body), the picture listed exactly when "imgUrlList" holds an
// element, and the same answer when read a second time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "business/transfer/message_resource_downloader.h"
#include "net/gateway/basic_cloud_reply.h"
#include "net/gateway/bounded_json.h"
#include "tests/support/fuzz/fuzz_check.h"

namespace {

using nlohmann::json;
namespace transfer = kbusiness::transfer;

// The reply's code as a caller reads it: a 32-bit "error_code", else 0.
int32_t expectedCode(const json& reply) {
    int32_t code = 0;
    return knet::gateway::readInt32Member(reply, "error_code", code) ? code : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size > 65536) return 0;
    // An exact-size copy, so that any read past the body is caught.
    const std::string body(reinterpret_cast<const char*>(data), size);
    const json parsed = knet::gateway::parseBoundedJson(body);
    const json reply = !parsed.is_discarded() && parsed.is_object() ? parsed : json::object();
    const json* result = reply.contains("result") && reply["result"].is_object() ? &reply["result"] : nullptr;

    // Filled beforehand, so that a text left over from before shows.
    std::string live = "old live";
    std::string snapshot = "old snapshot";
    const int32_t code = transfer::readResourceUrls(body, live, snapshot);
    FUZZ_CHECK(code == expectedCode(reply));
    FUZZ_CHECK(live.size() <= body.size() && snapshot.size() <= body.size());
    const auto textAt = [result](const char* name) {
        if (!result) return std::string();
        const auto it = result->find(name);
        return it != result->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    FUZZ_CHECK(live == textAt("liveUrl"));
    FUZZ_CHECK(snapshot == textAt("snapshotUrl"));
    std::string live2;
    std::string snapshot2;
    FUZZ_CHECK(transfer::readResourceUrls(body, live2, snapshot2) == code && live2 == live && snapshot2 == snapshot);

    std::string image = "old image";
    bool listed = true;
    const int32_t imageCode = transfer::readMessageImageUrl(body, image, &listed);
    FUZZ_CHECK(imageCode == code);
    FUZZ_CHECK(image.size() <= body.size());
    const json* list = result && result->contains("imgUrlList") ? &(*result)["imgUrlList"] : nullptr;
    const bool any = list && list->is_array() && !list->empty();
    FUZZ_CHECK(listed == any);
    if (!any) FUZZ_CHECK(image.empty());
    std::string image2;
    FUZZ_CHECK(transfer::readMessageImageUrl(body, image2) == code && image2 == image);
    return 0;
}
