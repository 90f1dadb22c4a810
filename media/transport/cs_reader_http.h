#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "media/transport/cs_event.h"
#include "net/aio/http_client.h"
#include "net/aio/monotonic_clock.h"

namespace kmedia::transport {

// Fetches byte ranges of stored files with HTTPS GET and "Range", over one
// kept-alive TLS connection that it reuses from segment to segment while it
// has been idle for at most kReuseMs. The scheme of an address only chooses
// the default port; the connection is always TLS and its certificate is
// always checked against the host connected to.
//
// Threads: Open, Read, IsFinished and Close on the event reader's thread;
// the HTTP client's callbacks on a network runner thread. They share the
// response state under stateMutex_ (taken after the transport's lock, never
// before it), and reach the event reader only through OnReaderError.
class CSReaderHTTP : public CSReader, public std::enable_shared_from_this<CSReaderHTTP> {
public:
    static constexpr int64_t kReuseMs = 58000;
    static constexpr int64_t kSendTimeoutMs = 10000;
    static constexpr int64_t kIdleTimeoutMs = 60000;

    explicit CSReaderHTTP(std::shared_ptr<CSEventDelegate> delegate);
    ~CSReaderHTTP() override;

    void Close() override;
    int32_t Kind() override { return 0; }
    bool Open(const std::string& url, int64_t start, int64_t size, Callback* callback) override;
    int32_t Read(std::shared_ptr<kutil::container::SystemBuffer> buffer) override;
    bool IsFinished() override;
    bool PeerCloses() override;
    std::shared_ptr<void> LockBuffer() override;

    virtual std::shared_ptr<knet::aio::HTTPClient> GetClient(const std::string& key, int32_t port, bool& created);
    virtual void OnResponseHeaders(std::shared_ptr<knet::aio::HTTPClient> client);
    virtual std::function<void(int32_t)> ErrorFallback();
    virtual void InstallDropConnection(std::function<void()>& target);

    // Kept for the makers of the reader; the certificate is checked against
    // the host either way.
    void setSkipNameCheck(bool on) { skipNameCheck_ = on; }
    // Tests put their own clock in.
    void setClock(knet::aio::MonotonicClock clock) { clock_ = std::move(clock); }
    // Runner options of new connections.
    void setRunnerOptions(const knet::aio::RunnerOptions& options) { runnerOptions_ = options; }

protected:
    int64_t now() const { return clock_ ? clock_() : knet::aio::monotonicMs(); }
    void checkResponse(uint64_t generation, const std::shared_ptr<knet::aio::HTTPClient>& client);
    void onTransportError(uint64_t generation, int32_t code);
    // Takes the event reader's buffer back from the connection, under the
    // transport's lock: a response still coming in must not write into a
    // buffer that its owner resets and fills from the next segment.
    void detachBody();

    std::shared_ptr<knet::aio::HTTPClient> client_;
    std::string host_;
    int32_t port_ = -1;
    std::string requestPath_;
    int64_t lastUse_ = 0;
    bool skipNameCheck_ = false;
    std::shared_ptr<kutil::container::SystemBuffer> body_;
    std::function<void()> dropConnection_;
    knet::aio::MonotonicClock clock_;
    knet::aio::RunnerOptions runnerOptions_ = knet::aio::signalRunnerOptions;

    // Response state shared with the runner thread.
    std::mutex stateMutex_;
    uint64_t generation_ = 0;  // counts Opens; callbacks of older ones do nothing
    int64_t contentLength_ = 0;
    bool headersReceived_ = false;
    bool statusOk_ = false;
    bool peerCloses_ = false;
};

}  // namespace kmedia::transport
