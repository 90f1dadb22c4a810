#pragma once

#include <functional>
#include <memory>

namespace kutil::container {
class SystemBuffer;
}

namespace knet::aio {

// The callbacks of every transport endpoint. They run on the endpoint's
// runner thread with the endpoint's mutex held, so they may call back into
// the same endpoint (close it, send) and never run at the same time.
struct ClientCallbacks {
    // An error or the end of the connection.
    std::function<void(int code)> onError;
    // Bytes read into the staging buffer, followed by a zero byte. Returns how
    // many the receiver consumed; the rest is offered again later.
    std::function<int(const char* data, int length)> onReceive;
    // Everything queued for sending has been handed to the system.
    std::function<void()> onSent;
    // The connection (or TLS session) stands.
    std::function<void()> onConnected;
    // Bytes read straight into the body buffer at `data`. Returns how many
    // the receiver consumed.
    std::function<int(std::shared_ptr<kutil::container::SystemBuffer> buffer, char* data, int length)>
        onBufferReceive;
    // How many bytes the receiver can take now. Absent or negative: no
    // limit. A delivery never offers more; what is left stays in the
    // connection until the receiver calls resumeReceive on its endpoint.
    std::function<int()> receiveRoom;
};

}  // namespace knet::aio
