// libFuzzer entry for the multicast sender's framing (built by run_fuzzer.sh
// with clang, ASan and UBSan). The input is the outgoing stream and the
// sizes of the writes it comes in, offered as the service offers them (what
// a write took is consumed, the rest offered again). Every datagram must be
// one whole frame made of exactly the bytes the writes handed over, in order.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "net/p2p/multicast_ver1_protocol.h"
#include "net/p2p/p2p_error.h"
#include "tests/net/p2p/protocol_driver.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

using knet::p2p::MulticastVer1Protocol;

// The group's stand-in: a unicast socket on 127.0.0.1 with room for every
// datagram one input can make.
struct Receiver {
    Receiver() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int room = 8 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // The next datagram within `timeoutMs`; empty when none came.
    std::vector<uint8_t> next(int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return {};
        std::vector<uint8_t> d(2048);
        const ssize_t n = recv(fd, d.data(), d.size(), 0);
        d.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return d;
    }
    int fd = -1;
    int port = 0;
};

// A write size from one byte: small writes one by one, large ones in steps
// of 16 up to past the longest frame.
size_t writeSize(uint8_t b) { return b < 128 ? size_t{b} + 1 : static_cast<size_t>(b - 127) * 16; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    static Receiver receiver;
    if (size < 1 || size > 8192) return 0;
    // The first byte says how many of the next give the write sizes.
    const size_t cuts = data[0] % 17;
    if (size < 1 + cuts) return 0;
    const uint8_t* sizes = data + 1;
    // An exact-size copy, so that any read past the stream is caught.
    const std::vector<uint8_t> stream(data + 1 + cuts, data + size);
    while (!receiver.next(0).empty()) {
    }

    auto proto = std::make_shared<MulticastVer1Protocol>();
    auto params = std::make_shared<knet::p2p::P2PParams>();
    params->strMulticastIp = "127.0.0.1";
    params->iMulticastPort = receiver.port;
    params->strLocalIp = "127.0.0.1";
    proto->init(params, std::make_shared<knet::p2p::P2PClientInfo>(), std::make_shared<knet::p2p::P2PServerInfo>());
    if (proto->firstStep()) std::abort();
    halvo::test::p2p::ProtocolDriver driver(*proto);
    if (driver.connect(5000) != 0) std::abort();

    size_t at = 0;
    size_t k = 0;
    while (at < stream.size()) {
        const size_t offered = cuts ? std::min(writeSize(sizes[k++ % cuts]), stream.size() - at) : stream.size() - at;
        // A copy of just the offered bytes: the sender may not look further.
        const std::vector<uint8_t> write(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                         stream.begin() + static_cast<std::ptrdiff_t>(at + offered));
        const auto r = proto->send(reinterpret_cast<const char*>(write.data()), static_cast<int32_t>(offered));
        if (r.accepted < 0 || static_cast<size_t>(r.accepted) > offered) std::abort();
        if (r.error != 0 && r.accepted != 0) std::abort();
        if (proto->heldBytes() < 0 || proto->heldBytes() > MulticastVer1Protocol::kMaxFrameBytes) std::abort();
        if (r.error != 0) {
            if (r.error != knet::p2p::error::kBadFrame) std::abort();  // a loopback send does not fail
            break;
        }
        at += static_cast<size_t>(r.accepted);
        if (r.accepted == 0) std::abort();  // a framing send that took nothing would stall the service
    }
    // What was taken is either out as whole frames, or held.
    const size_t sent = at - static_cast<size_t>(proto->heldBytes());
    size_t seen = 0;
    while (seen < sent) {
        const auto d = receiver.next(5000);
        if (d.size() < MulticastVer1Protocol::kHeaderBytes || d[0] != '$') std::abort();
        if (d.size() != ((size_t{d[2]} << 8) | d[3]) + MulticastVer1Protocol::kHeaderBytes) std::abort();
        if (seen + d.size() > sent || std::memcmp(d.data(), stream.data() + seen, d.size()) != 0) std::abort();
        seen += d.size();
    }
    if (!receiver.next(0).empty()) std::abort();
    return 0;
}
