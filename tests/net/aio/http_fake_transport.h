#pragma once

// A transport of the HTTP tests' own: it records what the client sends,
// connects nowhere, and hands received bytes over the way the real
// transports do (what the receiver leaves is offered again with newer bytes).

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/aio/aio_error.h"
#include "net/aio/client.h"
#include "util/container/system_buffer.h"

namespace halvo::test {

class FakeHttpTransport : public knet::aio::Client {
public:
    // Every init(host, port), in order.
    std::vector<std::pair<std::string, int>> inits;
    // Every byte sent since the last takeSent.
    std::string sent;
    int closes = 0;
    bool closed = false;
    // What the receiver has not consumed yet.
    std::string pending;
    // How much each coming send takes, in order, as a transport that does
    // not block takes what its buffer has room for: a count (of at most the
    // length offered), or a negative code the send fails with. Past the
    // list every send takes everything.
    std::deque<int> takes;

    kutil::ErrorHolder init(const std::string& host, int port) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        inits.emplace_back(host, port);
        host_ = host;
        port_ = port;
        closed = false;
        pending.clear();
        return nullptr;
    }
    knet::aio::CountResult send(const char* data, int length) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (closed) return knet::aio::CountResult::fail(knet::aio::error::kNoContext);
        int taken = length;
        if (!takes.empty()) {
            const int take = takes.front();
            takes.pop_front();
            if (take < 0) return knet::aio::CountResult::fail(take);
            taken = std::min(take, length);
        }
        sent.append(data, static_cast<size_t>(taken));
        return knet::aio::CountResult::ok(taken);
    }
    kutil::ErrorHolder close() override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        ++closes;
        closed = true;
        return nullptr;
    }
    kutil::ErrorHolder setRemainDataTimeout(int64_t) override { return nullptr; }
    kutil::ErrorHolder setReadHighWatermark(int) override { return nullptr; }

    void setAddress(const std::string& host, int port) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        host_ = host;
        port_ = port;
    }
    std::string takeSent() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        std::string out;
        out.swap(sent);
        return out;
    }

    // New bytes arrive: offers everything unconsumed, followed by a zero
    // byte, to onReceive, and offers the rest again while the receiver
    // takes something (as the retry timer of a real transport does).
    // Returns what was consumed in all.
    int feed(const std::string& bytes) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        pending += bytes;
        int total = 0;
        for (int used = 1; used > 0 && !pending.empty() && !closed;) {
            used = offer();
            total += used;
        }
        return total;
    }
    int feedBuffer(const std::string& bytes) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        pending += bytes;
        int total = 0;
        for (int used = 1; used > 0 && !pending.empty() && !closed;) {
            used = offerBuffer();
            total += used;
        }
        return total;
    }

    // The transport fails the way the real ones report it.
    void fail(int code) { reportError(code, true); }

private:
    int offer() {
        const std::string bytes = pending;  // the receiver may reset or refill us
        int used = 0;
        if (auto cb = callbacks_.onReceive)
            used = cb(bytes.c_str(), static_cast<int>(bytes.size()));
        used = std::max(0, std::min(used, static_cast<int>(bytes.size())));
        if (!closed) {
            pending.erase(0, static_cast<size_t>(used));
        } else {
            pending.clear();
        }
        return used;
    }

    // The body-buffer path: copies what fits into the buffer's free space
    // and hands it to onBufferReceive.
    int offerBuffer() {
        auto buffer = bodyBuffer_;
        if (!buffer || pending.empty()) return 0;
        const int room =
            std::min<int>(buffer->contiguousWritable(), static_cast<int>(pending.size()));
        if (room <= 0) return 0;
        char* at = buffer->writePointer();
        std::memcpy(at, pending.data(), static_cast<size_t>(room));
        int used = 0;
        if (auto cb = callbacks_.onBufferReceive) used = cb(buffer, at, room);
        used = std::max(0, std::min(used, room));
        if (!closed) {
            pending.erase(0, static_cast<size_t>(used));
        } else {
            pending.clear();
        }
        return used;
    }
};

}  // namespace halvo::test
