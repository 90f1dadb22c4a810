#pragma once

#include <memory>
#include <string>

#include "net/gateway/http_request.h"

namespace knet::gateway {

// The path and body a caller gave a cloud request, kept by the service that
// completes them (adds token and signature queries, rebuilds the body). A
// request is prepared again when it is handed in a second time: after a
// failed connection set-up the HTTP service gives it back to the service's
// handleRequest, and a caller may send the same object again. Each
// preparation then starts from the caller's own path and body, so queries
// are not appended twice and a rebuilt body is not wrapped again.
//
// Threads: used by the service's worker thread only, while the request is
// not in flight.
class CallerRequestForm {
public:
    // Before a preparation: puts the caller's path and body back when the
    // request still holds what the last preparation made of them; otherwise
    // (first preparation, or the caller has set new ones) takes the
    // request's path and body as the caller's.
    void restore(HTTPRequest& request);
    // After a preparation: remembers what it made.
    void prepared(const HTTPRequest& request);

private:
    bool held_ = false;
    std::string callerPath_;
    std::shared_ptr<std::string> callerBody_;
    std::string preparedPath_;
    // Compared by identity: a preparation that rebuilds a body makes a new one.
    std::shared_ptr<std::string> preparedBody_;
};

}  // namespace knet::gateway
