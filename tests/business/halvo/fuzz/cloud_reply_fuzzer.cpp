// libFuzzer entry for the business cloud's reply readers that take a body as
// it came (built by run_fuzzers.sh with clang, ASan and UBSan). The first
// byte picks the reader (modulo 4), the rest is the body:
//   0: the platform reply check, both forms: the same code, a code among
//      the documented ones, the parsed body kept only when it is JSON;
//   1, 2: the device-details envelope and its first or second version:
//      a documented code, and a refused reply leaves the detail as it was;
//   3: the channel-mode envelope of a device text: always JSON with the
//      four members, the text's own JSON (or the text) as its content.
// Each reader gives the same answer when it reads a body a second time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/halvo/halvo_device_cloud_req_service.h"
#include "business/halvo/parse_cloud_error_code.h"
#include "business/halvo/smb_device_comm_param.h"
#include "business/halvo/smb_device_request_impl.h"
#include "net/gateway/bounded_json.h"
#include "net/utils/gateway_error_codes.h"
#include "tests/support/fuzz/fuzz_check.h"

namespace {

namespace hb = kbusiness::HalvoBusiness;
using nlohmann::json;

void checkErrorCode(const std::string& text) {
    auto body = std::make_shared<std::string>(text);
    json document = json::array({"left", "from", "before"});
    const int code = hb::parseCloudErrorCode("fuzz", 0, body, document);
    FUZZ_CHECK(code == hb::parseCloudErrorCode("fuzz", 0, body));
    FUZZ_CHECK(*body == text);
    // The body ends at its first NUL; what is before it decides.
    const std::string head(text.c_str());
    if (code == hb::kCloudReplyNotJson) {
        FUZZ_CHECK(document.is_discarded());
        FUZZ_CHECK(knet::gateway::parseBoundedJson(head).is_discarded());
    } else {
        FUZZ_CHECK(!document.is_discarded());
        FUZZ_CHECK(document == knet::gateway::parseBoundedJson(head));
    }
    if (code == 0) {
        FUZZ_CHECK(document.is_object());
        const auto member = document.find("error_code");
        FUZZ_CHECK(member != document.end() && member->is_number_integer());
        FUZZ_CHECK(member->get<int64_t>() == 0);
    }
    // A transport code passes as it is, whatever the body.
    FUZZ_CHECK(hb::parseCloudErrorCode("fuzz", -7, body) == -7);
}

void checkDetail(bool version2, const std::string& text) {
    auto body = std::make_shared<std::string>(text);
    hb::HalvoDeviceCloudResponse response;
    response.code = 1;
    hb::HalvoDeviceCloudReqService::parseCloudResponse(body, response);
    hb::HalvoDeviceCloudResponse again;
    again.code = 1;
    hb::HalvoDeviceCloudReqService::parseCloudResponse(body, again);
    FUZZ_CHECK(response.code == again.code && response.result == again.result);
    if (text.empty()) FUZZ_CHECK(response.code == knet::gateway::error::kNoReplyBody);
    if (response.code == knet::gateway::error::kNoReplyBody) FUZZ_CHECK(text.empty());
    if (response.code == knet::gateway::error::kReplyNotJson || response.code == knet::gateway::error::kNoReplyBody) {
        FUZZ_CHECK(response.result.is_null());
    }

    // A detail that already holds values, so that a change shows.
    hb::HalvoDeviceDetail before;
    before.mac = "kept";
    before.channel = 7;
    before.ipcList.push_back({"ipc", 2});
    hb::HalvoDeviceDetail detail = before;
    const int32_t code = hb::HalvoDeviceCloudReqService::mapDeviceDetail(version2, response, detail);
    const std::string beforeText = kbusiness::device::json::dumpCompact(kbusiness::device::json::toJson(before));
    const std::string afterText = kbusiness::device::json::dumpCompact(kbusiness::device::json::toJson(detail));
    if (response.code != 0) {
        FUZZ_CHECK(code == response.code);
        FUZZ_CHECK(afterText == beforeText);
        return;
    }
    FUZZ_CHECK(code == 0 || code == knet::gateway::error::kReplyNotJson);
    if (code != 0) {
        FUZZ_CHECK(afterText == beforeText);
        return;
    }
    // The lists are appended to, never cut, and hold no more than the body
    // could name.
    FUZZ_CHECK(detail.ipcList.size() >= before.ipcList.size());
    FUZZ_CHECK(detail.ipcList.size() - before.ipcList.size() <= text.size());
    FUZZ_CHECK(detail.channelInfos.size() <= text.size());
    hb::HalvoDeviceDetail second = before;
    FUZZ_CHECK(hb::HalvoDeviceCloudReqService::mapDeviceDetail(version2, again, second) == 0);
    FUZZ_CHECK(kbusiness::device::json::dumpCompact(kbusiness::device::json::toJson(second)) == afterText);
}

void checkForwardBody(const std::string& text) {
    auto param = std::make_shared<hb::SMBDeviceCommParam>("cam", "nvr", 3, true);
    hb::SMBDeviceRequestImpl impl(param, nullptr);
    const auto body = impl.buildForwardBody(text);
    FUZZ_CHECK(body != nullptr);
    FUZZ_CHECK(*body == *impl.buildForwardBody(text));
    const json envelope = json::parse(*body, nullptr, false);
    FUZZ_CHECK(envelope.is_object() && envelope.size() == 4);
    FUZZ_CHECK(envelope.value("channel", std::string()) == "4");
    FUZZ_CHECK(envelope.value("destination", std::string()) == "ipc");
    FUZZ_CHECK(envelope.value("method", std::string()) == "forward");
    FUZZ_CHECK(envelope.contains("content"));
    const json content = knet::gateway::parseBoundedJson(text);
    if (!content.is_discarded()) {
        // Texts are the same unless the text held bytes that are not UTF-8.
        const std::string dumped = content.dump(-1, ' ', false, json::error_handler_t::replace);
        FUZZ_CHECK(envelope["content"] == json::parse(dumped, nullptr, false));
    } else {
        FUZZ_CHECK(envelope["content"].is_string());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return halvo::fuzz::runPickedCheck(
        data, size,
        {checkErrorCode, [](const std::string& text) { checkDetail(false, text); },
         [](const std::string& text) { checkDetail(true, text); }, checkForwardBody});
}
