/*
 * Sends one platform call and reduces its reply to a code and a text. Both outcomes, the error
 * code and the parsed document, end in the same callback, which may be empty.
 */
#include "business/halvo/platform_value_call.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "business/device/json/text_rules.h"
#include "business/halvo/cloud_call.h"

namespace kbusiness::HalvoBusiness {

namespace {

constexpr int kValueUnreadable = -600004;

}  // namespace

void callForValue(const std::shared_ptr<knet::gateway::ServiceGateway>& gateway, const char* logTag,
                  const std::string& path, const std::string& body, const char* member,
                  std::function<void(int code, const std::string& value)> callback) {
    CloudCall call;
    call.logTag = logTag;
    call.path = path;
    call.body = body;
    // Two handlers need the one callback, so they share ownership of it instead of each holding a
    // copy.
    auto shared = std::make_shared<std::function<void(int, const std::string&)>>(std::move(callback));
    call.onError = [shared](unsigned, int code) {
        if (*shared) (*shared)(code, std::string());
    };
    // The name is copied because the reply can arrive after the caller's pointer has gone.
    const std::string name = member;
    call.onSuccessDocument = [shared, name](unsigned, nlohmann::json& document) {
        std::string text;
        // Starts as a failure; only a member that converts to text sets 0, so every other path
        // reports unreadable.
        int code = kValueUnreadable;
        auto result = document.find("result");
        if (result != document.end() && result->is_object()) {
            auto value = result->find(name);
            if (value != result->end() &&
                device::json::isOk(device::json::scalarToText(*value, text))) {
                code = 0;
            }
        }
        // Keeps the text empty on failure, whatever the conversion left in it.
        if (code != 0) text.clear();
        if (*shared) (*shared)(code, text);
    };
    if (gateway) {
        call.send(gateway);
    } else {
        call.send();
    }
}

}  // namespace kbusiness::HalvoBusiness
