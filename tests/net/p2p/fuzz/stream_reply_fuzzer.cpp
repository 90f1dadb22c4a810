// libFuzzer entry for what the STUN road reads off the won link after its
// stream request: the device's answer heads (a Digest challenge answered
// once, then the stream), read by the protocol's own HTTP client from a
// real TCP peer on 127.0.0.1 (built by run_fuzzer.sh with clang, ASan and
// UBSan). The first input byte chooses the size of the pieces the peer
// writes; the rest is what it writes, after which it ends its side.

#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "net/aio/runner_options.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/stun_ver1_1_protocol.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"
#include "util/threads/semaphore.h"

namespace {

using namespace knet::p2p;

constexpr int kPeerWaitMs = 3000;

int listener(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        std::abort();
    }
    *port = ntohs(a.sin_port);
    return fd;
}

bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// The device: waits for the first request head, writes the answer bytes in
// pieces, ends its side, then reads what comes until the client closes.
void device(int fd, const std::string& bytes, size_t piece) {
    std::string got;
    char buffer[4096];
    while (got.find("\r\n\r\n") == std::string::npos && readable(fd, kPeerWaitMs)) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        if (::send(fd, bytes.data() + at, n, MSG_NOSIGNAL) != ssize_t(n)) break;
    }
    ::shutdown(fd, SHUT_WR);
    while (readable(fd, kPeerWaitMs) && ::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
}

size_t count(const std::string& text, const char* what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 1 || size > 8192) return 0;
    static int port = 0;
    static const int listening = listener(&port);
    const size_t piece = data[0] == 0 ? size : data[0];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    auto proto = std::make_shared<StunVer1_1Protocol>();
    auto params = std::make_shared<P2PParams>();
    params->strUserName = "admin";
    params->strPassword = "secret";
    params->strBoundary = "--bound";
    if (proto->init(params, std::make_shared<P2PClientInfo>(), std::make_shared<P2PServerInfo>())) std::abort();
    std::shared_ptr<kutil::threads::Semaphore> wake{kutil::threads::Semaphore::create()};
    proto->setSemaphore(wake);
    proto->setStreamPath("/stream?channel=1");
    auto http = P2PHTTPClient::create(knet::aio::HTTPClient::kTransportTCP, knet::aio::signalRunnerOptions);
    if (!http || http->setServer("127.0.0.1", port)) std::abort();
    // A head cut short by the peer's end is reported after this long, not
    // after the transport's usual seconds (the reports are the same).
    if (!http->transport() || http->transport()->setRemainDataTimeout(20)) std::abort();
    proto->setHttpClient(http);
    if (!readable(listening, kPeerWaitMs)) std::abort();
    const int peer = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) std::abort();
    std::thread deviceThread(device, peer, bytes, piece);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kPeerWaitMs);
    int32_t r = error::kInProgress;
    for (;;) {
        r = kutil::errorCode(proto->sendStreamHeaderStep());
        if (r != error::kInProgress) break;
        if (proto->nextTimeout() == 0) continue;
        std::unique_lock<std::mutex> lock(wake->mutex);
        if (!wake->cond.wait_until(lock, deadline, [&] { return proto->queuedMessages() > 0; })) break;
    }
    http->disconnect();
    deviceThread.join();
    // The peer ended its side: the attempt ends, it never waits on.
    if (r == error::kInProgress) std::abort();
    if (r == 0 && (bytes.rfind("HTTP/", 0) != 0 || count(bytes, "200") == 0)) std::abort();
    if (r == error::kDigestRefused && count(bytes, "401") < 2) std::abort();
    if (r > 0) std::abort();
    return 0;
}
