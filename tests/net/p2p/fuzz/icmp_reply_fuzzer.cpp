// libFuzzer entry for the reader of the ICMP packets the hop probe's raw
// sockets receive (built by run_fuzzer.sh with clang, ASan and UBSan). Any
// packet goes through the reader as the probe takes it; the socket filter
// that the kernel runs before it must let in every answer the reader counts
// as awaited, or under a flood the probe would take a hop for silent.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/p2p/icmp_client.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

using knet::p2p::ICMPClient;

// Runs a classic socket filter over the packet as the kernel does for the
// instructions the probe uses; an access past the packet drops it.
bool filterTakes(const std::vector<sock_filter>& code, const uint8_t* p, size_t length) {
    uint32_t a = 0, x = 0;
    auto load = [&](uint32_t at, int bytes, bool& ok) -> uint32_t {
        if (at > length || length - at < size_t(bytes)) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | p[at + i];
        return v;
    };
    for (size_t pc = 0; pc < code.size(); ++pc) {
        const sock_filter& i = code[pc];
        bool ok = true;
        const uint16_t op = i.code;
        const int size = BPF_SIZE(op) == BPF_B ? 1 : BPF_SIZE(op) == BPF_H ? 2 : 4;
        switch (BPF_CLASS(op)) {
        case BPF_LD:
            if (BPF_MODE(op) == BPF_ABS) a = load(i.k, size, ok);
            else if (BPF_MODE(op) == BPF_IND) a = load(x + i.k, size, ok);
            else if (BPF_MODE(op) == BPF_IMM) a = i.k;
            else std::abort();
            break;
        case BPF_LDX:
            if (BPF_MODE(op) == BPF_MSH) x = (load(i.k, 1, ok) & 0x0f) * 4;
            else if (BPF_MODE(op) == BPF_IMM) x = i.k;
            else std::abort();
            break;
        case BPF_ALU: {
            const uint32_t operand = BPF_SRC(op) == BPF_X ? x : i.k;
            switch (BPF_OP(op)) {
            case BPF_AND: a &= operand; break;
            case BPF_LSH: a = operand < 32 ? a << operand : 0; break;
            case BPF_ADD: a += operand; break;
            default: std::abort();
            }
            break;
        }
        case BPF_JMP:
            if (BPF_OP(op) != BPF_JEQ || BPF_SRC(op) != BPF_K) std::abort();
            pc += a == i.k ? i.jt : i.jf;
            break;
        case BPF_RET: return i.k != 0;
        case BPF_MISC:
            if (BPF_MISCOP(op) != BPF_TAX) std::abort();
            x = a;
            break;
        default: std::abort();
        }
        if (!ok) return false;
    }
    std::abort();  // a program that runs off its end
}

// The filter the probe attached to its quick socket, read back from the
// kernel; it awaits the client's first two requests (identifiers and
// sequence numbers 1 and 2).
constexpr int32_t kFirstRequest = 0x00010001;
constexpr int32_t kSecondRequest = 0x00020002;

std::vector<sock_filter> quickFilter() {
    auto client = ICMPClient::create();
    const int fd = client->openQuickSocket("127.0.0.1");
    if (fd < 0) std::abort();  // needs a raw socket: run as root
    socklen_t count = 0;
    if (getsockopt(fd, SOL_SOCKET, SO_GET_FILTER, nullptr, &count) != 0 || count == 0) std::abort();
    std::vector<sock_filter> code(count);
    if (getsockopt(fd, SOL_SOCKET, SO_GET_FILTER, code.data(), &count) != 0) std::abort();
    code.resize(count);
    close(fd);
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size > 1500) return 0;
    // An exact-size copy, so that any read past the packet is caught.
    std::vector<uint8_t> packet(data, data + size);
    ICMPClient::Reply r;
    r.remainingTtl = 12345;
    const bool read = ICMPClient::readReply(packet.data(), static_cast<int>(size), &r);
    if (!read) {
        // Refused packets leave the caller's record as it was.
        if (r.remainingTtl != 12345) std::abort();
        return 0;
    }
    if (size < size_t(ICMPClient::kShortestPacket) || (packet[0] >> 4) != 4) std::abort();
    if (r.remainingTtl != packet[8] || r.protocol != packet[9]) std::abort();
    if (r.icmpType < 0 || r.icmpType > 255) std::abort();
    if (r.request < -1) std::abort();
    // Only an echo reply, or a router's message about an echo request, names a request.
    if (r.request >= 0 && (r.protocol != IPPROTO_ICMP || (r.icmpType != 0 && r.icmpType != 3 && r.icmpType != 11))) {
        std::abort();
    }
    const int hops = ICMPClient::hopsFromRemainingTtl(r.remainingTtl);
    if (hops < 0 || hops > 255) std::abort();
    static const std::vector<sock_filter> filter = quickFilter();
    const bool awaited = r.request == kFirstRequest || r.request == kSecondRequest;
    if (awaited && !filterTakes(filter, packet.data(), size)) std::abort();
    return 0;
}
