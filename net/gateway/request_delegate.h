#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/gateway/response.h"
#include "net/utils/error.h"

namespace knet::gateway {

// Called once when a request has finished: (request id, error, response,
// reply body). Response and body may be empty.
using CompletionHandler =
    std::function<void(uint32_t, Error, std::shared_ptr<Response>, std::shared_ptr<std::string>)>;

// Holds the completion handler of one request.
//
// Threads: complete runs on whichever thread finishes the request: the
// gateway worker for requests refused before sending, a network thread for
// requests that were sent. A delegate is owned by one QueuedRequest at a time
// and is not shared between threads.
class RequestDelegate {
public:
    RequestDelegate() = default;
    explicit RequestDelegate(CompletionHandler completionHandler);
    virtual ~RequestDelegate();

    RequestDelegate(const RequestDelegate&) = default;
    RequestDelegate(RequestDelegate&&) = default;
    RequestDelegate& operator=(const RequestDelegate&) = default;
    RequestDelegate& operator=(RequestDelegate&&) = default;

    // Calls the handler with the four values. Without a handler it logs the
    // id instead; a std::bad_function_call from inside the handler is logged
    // and swallowed, every other exception reaches the caller.
    void complete(uint32_t id, Error error, std::shared_ptr<Response> response,
                  std::shared_ptr<std::string> body);
    // complete with an empty response and an empty body.
    void completeWithError(uint32_t id, Error error);

    CompletionHandler handler;
};

}  // namespace knet::gateway
