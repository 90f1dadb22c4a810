#include "net/p2p/p2p_http_client.h"

#include "net/aio/aio_error.h"
#include "net/aio/ssl_client.h"
#include "net/aio/tcp_client.h"

namespace knet::p2p {

std::shared_ptr<P2PHTTPClient> P2PHTTPClient::create(int32_t type, const aio::RunnerOptions& options) {
    std::shared_ptr<aio::Client> transport;
    if (type == kTransportTCP) {
        transport = aio::TCPClient::create(options);
    } else if (type == kTransportSSL) {
        transport = aio::SSLClient::create(options);
    }
    if (!transport) return nullptr;
    std::shared_ptr<P2PHTTPClient> client(new P2PHTTPClient());
    client->type_ = type;
    client->spClient_ = std::move(transport);
    return client;
}

bool P2PHTTPClient::shouldIgnoreError(int code) {
    auto guard = lock();
    if (refusedAnswer_ && (code == aio::error::kSocketError || code == aio::error::kPeerClosed) &&
        phase_ != Phase::kHead && !isSuccess()) {
        // A chunked body cut short is a truncated answer, refused or not.
        return !(isChunked() && phase_ == Phase::kBody);
    }
    return HTTPClient::shouldIgnoreError(code);
}

}  // namespace knet::p2p
