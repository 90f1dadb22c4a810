#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/aio/runner_options.h"
#include "net/aio/ssl_manager.h"
#include "net/aio/tcp_client.h"

struct evbuffer;
typedef struct ssl_st SSL;

namespace knet::aio {

// The encrypted stream endpoint: connects in plain TCP, then puts a TLS
// client connection from the SSL manager on top of it (a libevent OpenSSL
// filter). Bytes sent before the TLS layer stands are queued and go out, in
// order and before anything sent later, once the handshake has finished;
// only then does onConnected run.
//
// Threads: init, initWithCertName, send, close and the queries may be
// called from any thread; they and both runs of notifyConnected (runner
// thread) hold the endpoint's mutex, which guards every field below.
class SSLClient : public TCPClient {
public:
    enum SSLState : int32_t {
        kIdle = 0,  // not initialised, or closed
        kTcpConnecting = 1,
        kHandshaking = 2,
        kEstablished = 3,
    };

    // A new client registered with the TCP manager on a runner of `options`.
    static std::shared_ptr<SSLClient> create(const RunnerOptions& options);
    ~SSLClient() override;

    // initWithCertName with no certificate name.
    kutil::ErrorHolder init(const std::string& host, int port) override;
    // Connects to host:port (the TCP client's init: scheme stripping, port
    // check); `certName`, when not empty, is a registered pattern that picks
    // the TLS context for a host that matches none by itself (an address
    // literal, for instance).
    kutil::ErrorHolder initWithCertName(const std::string& host, int port,
                                        const std::string& certName);
    // Queued while the connection or the handshake is under way; sent
    // directly once the TLS layer stands. error::kNoContext before init or
    // after close.
    CountResult send(const char* data, int length) override;
    kutil::ErrorHolder close() override;
    // First run (TCP up): starts the handshake. Second run (handshake done):
    // flushes the queued bytes and calls onConnected.
    void notifyConnected() override;

    int32_t sslState() const;
    // SHA-256 of the server certificate of the current connection (64
    // lower-case hex digits); empty before the handshake reached it. The
    // login layer pins this for a server trusted on first use.
    std::string peerFingerprint() const;
    // Why the server certificate was refused, naming the server; empty when
    // it was not.
    std::string certificateError() const;
    // certificateError of the latest connection to host:port that started
    // its handshake, for a server trusted on first use (the host compared
    // ignoring case); empty when none did or its certificate was not
    // refused. A request's caller learns only that the handshake failed;
    // this tells a changed certificate from a server that no longer speaks
    // TLS or ends the handshake with an alert.
    static std::string lastCertificateError(const std::string& host, int port);

protected:
    SSLClient();

private:
    void startHandshake();
    void finishHandshake();

    int32_t sslState_ = kIdle;
    // Owned by the filter bufferevent once handed to it (freed with it);
    // never freed here.
    SSL* ssl_ = nullptr;
    std::string certName_;
    // Bytes sent while the TCP connect or the handshake is under way.
    evbuffer* pendingSend_ = nullptr;
    std::shared_ptr<SSLManager::PeerCheck> peerCheck_;
};

}  // namespace knet::aio
