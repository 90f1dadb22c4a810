#pragma once

#include <atomic>

namespace knet::gateway {

// The base of every request sent through a ServiceGateway; always created as
// a shared object. The request id is not kept here: the gateway returns it
// from the send and keeps it in the QueuedRequest.
//
// Threads: the creator fills a request before sending it and changes nothing
// afterwards except through markCancelled, which any thread may call.
// Services count their send attempts in `attempts` from whichever thread
// sends.
class Request {
public:
    Request() = default;
    virtual ~Request();

    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Marks the request cancelled and tells whether it was already: false on
    // the first call, true on every later one.
    virtual bool markCancelled();

    // Send attempts a service has made with this request.
    std::atomic<int> attempts{0};
    // Goes from false to true once, never back.
    std::atomic<bool> cancelled{false};
};

}  // namespace knet::gateway
