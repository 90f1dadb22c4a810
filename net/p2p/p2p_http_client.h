#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "net/aio/http_client.h"
#include "net/aio/runner_options.h"

namespace knet::p2p {

// The HTTP client that runs over a connection won by the P2P layer.
//
// Threads: as HTTPClient; the two flags may be set and read from any thread.
class P2PHTTPClient : public aio::HTTPClient {
public:
    // A client on a new TCP (1), SSL (2) or UDT (3) transport; null for other types
    // or when the transport cannot be made.
    static std::shared_ptr<P2PHTTPClient> create(int32_t type, const aio::RunnerOptions& options);

    // Devices answer a refused stream request and then close: with this set,
    // a peer close or socket error after a response outside 2xx ends the
    // exchange without an error, unless a chunked body is still incomplete.
    void setRefusedAnswer(bool on) { refusedAnswer_ = on; }
    bool refusedAnswer() const { return refusedAnswer_; }
    // The protocol has connected the transport itself: the media layer must
    // not open the connection again.
    void setProtocolConnected(bool on) { protocolConnected_ = on; }
    bool protocolConnected() const { return protocolConnected_; }
    // Whether a user of the client has to connect it before sending.
    bool needsConnect() const { return !protocolConnected_; }

    bool shouldIgnoreError(int code) override;

    // The target of the last request without its query: what a Digest
    // answer signs.
    std::string requestPath() const;
    // Changes with every request and reset: tells one response head from
    // the next.
    uint64_t exchangeCount() const;

    // The RFC 2617 answer (MD5, MD5-sess, qop auth or auth-int over an
    // empty body) to the challenge in `challengeLine`, which must contain
    // "WWW-Authenticate: ". The password enters the hash in its scrambled
    // device form. False, and `out` untouched, for a line without that
    // marker, without a nonce or realm, or longer than kMaxChallengeBytes.
    static bool digestAuthorization(const std::string& method, const std::string& challengeLine,
                                    const std::string& userName, const std::string& password,
                                    const std::string& uri, std::string& out);
    // A challenge line past this many bytes is refused.
    static constexpr size_t kMaxChallengeBytes = 4096;

private:
    P2PHTTPClient() = default;

    std::atomic<bool> refusedAnswer_{false};
    std::atomic<bool> protocolConnected_{false};
};

}  // namespace knet::p2p
