#include "net/p2p/icmp_client.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "net/aio/aio_error.h"
#include "net/p2p/p2p_error.h"
#include "util/log/log.h"

namespace knet::p2p {

namespace {

constexpr const char* kTag = "p2p";
const aio::RunnerOptions kSignalRunners{"signal", 64};

uint32_t nowMs32() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint16_t checksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += uint32_t(data[i]) << 8 | data[i + 1];
    if (length & 1) sum += uint32_t(data[length - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// The identifier and sequence bytes of an ICMP header at `icmp`, as one key.
int32_t requestKey(const uint8_t* icmp) {
    return int32_t(uint32_t(icmp[4]) | uint32_t(icmp[5]) << 8 | uint32_t(icmp[6]) << 16 | uint32_t(icmp[7] & 0x7f) << 24);
}

void closeFd(int fd) {
    if (fd >= 0) ::close(fd);
}

// The identifier and sequence word as a filter loads it (network order), with
// the bit requestKey leaves out cleared; -1 gives a word no packet has.
uint32_t filterWord(int32_t key) {
    if (key < 0) return 0xffffffffu;
    const uint32_t k = uint32_t(key);
    return (k & 0xff) << 24 | (k >> 8 & 0xff) << 16 | (k >> 16 & 0xff) << 8 | (k >> 24 & 0x7f);
}

// A socket filter that lets into the queue only ICMP packets answering the
// request `a` or `b`: echo replies by their own identifier and sequence,
// time-exceeded and unreachable messages by the echo request they quote. A raw
// ICMP socket gets a copy of every ICMP packet of the host; under somebody
// else's ping flood the queue is full of them while the runner is busy, and the
// kernel drops the one answer the probe waits for, which the precise search
// would take for a silent hop.
struct RequestFilter {
    sock_filter code[26];
    sock_fprog program;

    RequestFilter(int32_t a, int32_t b) {
        const uint32_t wa = filterWord(a);
        const uint32_t wb = filterWord(b);
        const sock_filter c[] = {
            BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),  // protocol
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_ICMP, 0, 23),
            BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),  // X = IP header length
            BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),   // ICMP type
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 11, 5, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 3, 4, 18),
            // echo reply: its own identifier and sequence
            BPF_STMT(BPF_LD | BPF_W | BPF_IND, 4),
            BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xffffff7fu),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, wa, 14, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, wb, 13, 14),
            // a router's message: the quoted header must be an ICMP echo request
            BPF_STMT(BPF_LD | BPF_B | BPF_IND, 17),  // quoted protocol
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_ICMP, 0, 12),
            BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8),  // quoted version and header length
            BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x0f),
            BPF_STMT(BPF_ALU | BPF_LSH | BPF_K, 2),
            BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),
            BPF_STMT(BPF_MISC | BPF_TAX, 0),         // X = both header lengths
            BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8),   // quoted ICMP type
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 8, 0, 5),
            BPF_STMT(BPF_LD | BPF_W | BPF_IND, 12),  // quoted identifier and sequence
            BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xffffff7fu),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, wa, 1, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, wb, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, 0xffffu),  // take it
            BPF_STMT(BPF_RET | BPF_K, 0),        // leave it out
        };
        static_assert(sizeof c == sizeof code, "the jumps above count these instructions");
        std::memcpy(code, c, sizeof c);
        program.len = sizeof code / sizeof code[0];
        program.filter = code;
    }
};

}  // namespace

bool ICMPClient::readReply(const uint8_t* p, int length, Reply* out) {
    if (!p || length < kShortestPacket || (p[0] >> 4) != 4) return false;
    const int ihl = (p[0] & 0x0f) * 4;
    if (ihl < 20 || length < ihl + 8) return false;
    Reply r;
    r.remainingTtl = p[8];
    r.protocol = p[9];
    const uint8_t* icmp = p + ihl;
    r.icmpType = icmp[0];
    if (r.protocol == IPPROTO_ICMP) {
        if (r.icmpType == 0 && length >= ihl + 12) {
            r.request = requestKey(icmp);
            r.timestamp = uint32_t(icmp[8]) | uint32_t(icmp[9]) << 8 | uint32_t(icmp[10]) << 16 | uint32_t(icmp[11]) << 24;
        } else if (r.icmpType == 3 || r.icmpType == 11) {
            // A router's message quotes the IP header and 8 bytes of the request.
            const uint8_t* quoted = icmp + 8;
            const int left = length - ihl - 8;
            if (left >= 20 && (quoted[0] >> 4) == 4) {
                const int qihl = (quoted[0] & 0x0f) * 4;
                if (qihl >= 20 && left >= qihl + 8 && quoted[9] == IPPROTO_ICMP && quoted[qihl] == 8) {
                    r.request = requestKey(quoted + qihl);
                }
            }
        }
    }
    *out = r;
    return true;
}

int ICMPClient::hopsFromRemainingTtl(int c) {
    const int initial = c <= 32 ? 32 : c <= 64 ? 64 : c <= 128 ? 128 : 255;
    return initial - c;
}

void ICMPClient::buildEchoRequest(uint8_t out[12], int id, int seq, uint32_t ts) {
    out[0] = 8;
    out[1] = 0;
    out[2] = out[3] = 0;
    out[4] = uint8_t(id);
    out[5] = uint8_t(id >> 8);
    out[6] = uint8_t(seq);
    out[7] = uint8_t(seq >> 8);
    out[8] = uint8_t(ts);
    out[9] = uint8_t(ts >> 8);
    out[10] = uint8_t(ts >> 16);
    out[11] = uint8_t(ts >> 24);
    const uint16_t sum = checksum(out, 12);
    out[2] = uint8_t(sum >> 8);
    out[3] = uint8_t(sum);
}

std::shared_ptr<ICMPClient> ICMPClient::create() { return std::shared_ptr<ICMPClient>(new ICMPClient()); }

ICMPClient::~ICMPClient() {
    closeFd(preciseFd);
    if (quickClient) quickClient->close();
    if (preciseClient) preciseClient->close();
}

int32_t ICMPClient::nextRequest(uint8_t out[12]) {
    buildEchoRequest(out, identifier.fetch_add(1), sequence.fetch_add(1), nowMs32());
    sentAtMs = steadyMs();
    return requestKey(out);
}

bool ICMPClient::awaited(int32_t request) const {
    return request >= 0 && (request == awaitedA.load() || request == awaitedB.load());
}

bool ICMPClient::sendEchoRequest(int fd, const std::string& address, bool first) {
    uint8_t packet[12];
    const int32_t key = nextRequest(packet);
    if (first) {
        awaitedA = key;
        awaitedB = -1;
    } else {
        awaitedB = key;
    }
    // Best effort: without the filter the probe still works, only less surely under a flood.
    const RequestFilter filter(awaitedA, awaitedB);
    setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter.program, sizeof filter.program);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
    return ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == ssize_t(sizeof packet);
}

bool ICMPClient::sendProbe() {
    if (!preciseClient || ++probes > kMostProbes) return false;
    uint8_t packet[12];
    const int32_t key = nextRequest(packet);
    awaitedA = key;
    awaitedB = key;
    const RequestFilter filter(key, key);
    preciseClient->setSockOpt(SOL_SOCKET, SO_ATTACH_FILTER, &filter.program, sizeof filter.program);
    return !preciseClient->send(reinterpret_cast<const char*>(packet), sizeof packet).failed();
}

std::shared_ptr<aio::UDPClient> ICMPClient::makeClient(bool quick) {
    auto client = aio::UDPClient::create(kSignalRunners);
    if (!client) return nullptr;
    std::weak_ptr<ICMPClient> weak = shared_from_this();
    aio::ClientCallbacks callbacks;
    callbacks.onReceive = [weak, quick](const char* data, int length) {
        if (auto self = weak.lock()) {
            if (quick) {
                self->onQuickRecv(data, length);
            } else {
                self->onPreciseRecv(data, length);
            }
        }
        return length;
    };
    callbacks.onError = [weak, quick](int code) {
        if (auto self = weak.lock()) {
            if (quick) {
                self->onQuickError(code);
            } else {
                self->onPreciseError(code);
            }
        }
    };
    client->setCallbacks(callbacks);
    client->setReadTimeout(kReadTimeoutMs);
    return client;
}

void ICMPClient::report(int value, int64_t delay) {
    if (callback) callback(value, delay);
}

int ICMPClient::openQuickSocket(const std::string& address) {
    if (address.empty()) return error::kTtlNoQuickTarget;
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) return error::kRawSocket;
    const int value = kQuickTtl;
    if (setsockopt(fd, IPPROTO_IP, IP_TTL, &value, sizeof value) != 0 || !sendEchoRequest(fd, address, true) ||
        !sendEchoRequest(fd, address, false)) {
        closeFd(fd);
        return error::kRawSocket;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "[TTL]:send request for quick get ttl, fd:%d, ip:%s\n", fd,
                      address.c_str());
    return fd;
}

int ICMPClient::quickGetTtl(const std::string& address, Callback cb) {
    if (!cb) return error::kTtlBadTarget;
    if (address.empty()) {
        cb(-1, -1);
        state = Failed;
        return error::kTtlBadTarget;
    }
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return error::kTtlBadTarget;
    target = address;
    callback = std::move(cb);
    quickClient = makeClient(true);
    if (!quickClient) return error::kRawSocket;
    closeFd(preciseFd);
    preciseFd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (preciseFd < 0) return error::kRawSocket;
    // Nobody reads it until the precise phase: keep the host's ICMP out of its queue till then.
    const RequestFilter none(-1, -1);
    setsockopt(preciseFd, SOL_SOCKET, SO_ATTACH_FILTER, &none.program, sizeof none.program);
    const int fd = openQuickSocket(target);
    if (fd < 0) return fd;
    state = QuickSent;
    if (quickClient->attachSocket(fd)) {
        closeFd(fd);
        state = Failed;
        return error::kRawSocket;
    }
    if (auto e = quickClient->init(target, 0)) {
        quickClient->close();
        quickClient.reset();
        state = Failed;
        return *e;
    }
    return 0;
}

void ICMPClient::onQuickRecv(const char* data, int length) {
    Reply r;
    if (!readReply(reinterpret_cast<const uint8_t*>(data), length, &r)) return;
    if (!awaited(r.request)) {
        // Somebody else's ICMP: it does not count, but it restarted the
        // read timer, so the silence of the target is timed here too.
        if (steadyMs() - sentAtMs.load() >= kReadTimeoutMs) onQuickError(aio::error::kTimeout);
        return;
    }
    quickClient->setReadTimeout(-1);
    if (r.protocol != IPPROTO_ICMP || r.icmpType != 0) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[TTL]:recv ICMP, but error occur, protocol:%d, type:%d\n",
                          r.protocol, r.icmpType);
        quickClient->close();
        if (state.exchange(Failed) == QuickSent) {
            ttl = -1;
            delayMs = -1;
            report(-1, -1);
        }
        return;
    }
    quickClient->close();
    const int hops = hopsFromRemainingTtl(r.remainingTtl);
    const int32_t delay = int32_t(nowMs32() - r.timestamp);
    kutil::Log::print(kutil::Log::Debug, kTag, "[TTL]:recv ICMP, ttl:%d, round trip time:%d ms\n", hops, delay);
    if (delay < 0) {
        ttl = -1;
        delayMs = -1;
        if (state.exchange(Failed) == QuickSent) report(-1, -1);
        return;
    }
    ttl = hops + 1;
    delayMs = delay;
    int expected = QuickSent;
    if (!state.compare_exchange_strong(expected, QuickReply)) return;
    preciseGetTtl();
    report(ttl, delayMs);
}

void ICMPClient::onQuickError(int) {
    int expected = QuickSent;
    // Only the quick phase's own failure reports, and once.
    if (!state.compare_exchange_strong(expected, Failed)) return;
    kutil::Log::print(kutil::Log::Debug, kTag, "[TTL]:recv error when precise acquisition\n");
    if (quickClient) quickClient->close();
    report(-1, -1);
}

int ICMPClient::preciseGetTtl() {
    if (target.empty()) {
        state = Failed;
        return error::kTtlNoPreciseTarget;
    }
    state = PreciseStarting;
    preciseClient = makeClient(false);
    if (!preciseClient) return error::kRawSocket;
    preciseClient->setAcceptAnyPeer(true);
    preciseClient->setCloseOnError(false);
    const int fd = preciseFd >= 0 ? preciseFd : ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    preciseFd = -1;
    if (fd < 0) return error::kRawSocket;
    probeTtl = ttl.load();
    const int value = probeTtl;
    if (setsockopt(fd, IPPROTO_IP, IP_TTL, &value, sizeof value) != 0 || preciseClient->attachSocket(fd)) {
        closeFd(fd);
        state = Failed;
        return error::kRawSocket;
    }
    if (auto e = preciseClient->init(target, 0)) {
        preciseClient->close();
        state = Failed;
        return *e;
    }
    probes = 0;
    if (!sendProbe()) {
        preciseClient->close();
        state = Failed;
        return error::kRawSocket;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "[TTL]:send request for precise acquisition, fd:%d, ip:%s\n", fd,
                      target.c_str());
    state = PreciseSent;
    return 0;
}

void ICMPClient::finish(int result) {
    preciseClient->close();
    int expected = PreciseSent;
    if (!state.compare_exchange_strong(expected, Done)) return;
    report(result, delayMs);
}

void ICMPClient::fail() {
    if (preciseClient) preciseClient->close();
    const int was = state.exchange(Failed);
    if (was == PreciseSent || was == PreciseStarting) report(-1, -1);
}

void ICMPClient::onPreciseRecv(const char* data, int length) {
    Reply r;
    if (!readReply(reinterpret_cast<const uint8_t*>(data), length, &r)) return;
    if (!preciseClient) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[TTL]:recv ICMP but client is nullptr");
        state = Failed;
        return;
    }
    if (state.load() != PreciseSent) return;
    if (!awaited(r.request)) {
        if (steadyMs() - sentAtMs.load() >= kReadTimeoutMs) onPreciseError(aio::error::kTimeout);
        return;
    }
    preciseClient->setReadTimeout(kReadTimeoutMs);
    kutil::Log::print(kutil::Log::Debug, kTag, "[TTL]:recv ICMP when precise acquisition, protocol:%d, type:%d\n",
                      r.protocol, r.icmpType);
    int next = probeTtl;
    if (r.protocol == IPPROTO_ICMP && r.icmpType == 0) {
        replySeen = true;
        // The target answers at the smallest TTL there is.
        if (ttl < probeTtl || probeTtl <= 1) {
            kutil::Log::print(kutil::Log::Debug, kTag, "[TTL]: precise acquisition success, TTL:%d,\n", probeTtl.load());
            finish(probeTtl);
            return;
        }
        next = probeTtl - 1;
    } else if (!replySeen) {
        next = probeTtl + 1;
    } else if (probeTtl < ttl) {
        probeTtl = probeTtl + 1;
        kutil::Log::print(kutil::Log::Debug, kTag, "[TTL]: precise acquisition success, TTL:%d\n", probeTtl.load());
        finish(probeTtl);
        return;
    }
    if (next > kMostTtl) {
        fail();
        return;
    }
    probeTtl = next;
    const int value = next;
    if (preciseClient->setSockOpt(IPPROTO_IP, IP_TTL, &value, sizeof value) || !sendProbe()) fail();
}

void ICMPClient::onPreciseError(int code) {
    if (state.load() != PreciseSent) return;
    if (code != aio::error::kTimeout) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[TTL]:recv error when precise acquisition\n");
        fail();
        return;
    }
    probeTtl = probeTtl + 1;
    if (replySeen) {
        finish(probeTtl);
        return;
    }
    if (probeTtl > kMostTtl) {
        fail();
        return;
    }
    preciseClient->setReadTimeout(kReadTimeoutMs);
    const int value = probeTtl;
    if (preciseClient->setSockOpt(IPPROTO_IP, IP_TTL, &value, sizeof value) || !sendProbe()) fail();
}

int ICMPClient::restart(const std::string& address, Callback cb) {
    if (quickClient) quickClient->close();
    if (preciseClient) preciseClient->close();
    quickClient.reset();
    preciseClient.reset();
    if (!address.empty()) target = address;
    if (cb) callback = std::move(cb);
    ttl = 0;
    probeTtl = 0;
    delayMs = 0;
    identifier = 1;
    sequence = 1;
    state = New;
    Callback copy = callback;
    return quickGetTtl(target, copy);
}

}  // namespace knet::p2p
