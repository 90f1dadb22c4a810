#include "net/gateway/request_delegate.h"

#include <utility>

#include "util/log/log.h"

namespace knet::gateway {

namespace {
constexpr const char* kTag = "GT";
}

RequestDelegate::RequestDelegate(CompletionHandler completionHandler)
    : handler(std::move(completionHandler)) {}

RequestDelegate::~RequestDelegate() = default;

void RequestDelegate::complete(uint32_t id, Error error, std::shared_ptr<Response> response,
                               std::shared_ptr<std::string> body) {
    if (!handler) {
        kutil::Log::print(kutil::Log::Error, kTag, "completionHandler is nullptr[id:%u]\n", id);
        return;
    }
    try {
        handler(id, error, std::move(response), std::move(body));
    } catch (const std::bad_function_call&) {
        kutil::Log::print(kutil::Log::Warning, kTag,
                          "Error in run callback, function is nullptr\n");
    }
}

void RequestDelegate::completeWithError(uint32_t id, Error error) {
    complete(id, error, nullptr, nullptr);
}

}  // namespace knet::gateway
