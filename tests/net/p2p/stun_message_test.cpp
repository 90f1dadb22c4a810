#include "net/p2p/stun_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace knet::p2p {
namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, int v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

Bytes attr(int type, const Bytes& value) {
    Bytes b;
    put16(b, type);
    put16(b, static_cast<int>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

Bytes address(int family, int port, uint32_t ip) {
    return {0, static_cast<uint8_t>(family), static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port),
            static_cast<uint8_t>(ip >> 24), static_cast<uint8_t>(ip >> 16), static_cast<uint8_t>(ip >> 8),
            static_cast<uint8_t>(ip)};
}

// A Binding Response header (ID 1..16) followed by the attributes.
Bytes message(const std::vector<Bytes>& attrs, int lengthSkew = 0) {
    Bytes body;
    for (const Bytes& a : attrs) body.insert(body.end(), a.begin(), a.end());
    Bytes m;
    put16(m, 0x0101);
    put16(m, static_cast<int>(body.size()) + lengthSkew);
    for (int i = 1; i <= 16; ++i) m.push_back(static_cast<uint8_t>(i));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

int parse(const Bytes& m, StunMessage* out, const StunCodecOptions& o) {
    return parseStunMessage(m.data(), static_cast<int>(m.size()), out, o);
}

// Without options: the mapped-address client's bounds apply.
int parse(const Bytes& m, StunMessage* out) {
    return parseStunMessage(m.data(), static_cast<int>(m.size()), out);
}

TEST(StunMessage, HeaderOnlyParsesToZeros) {
    StunMessage m;
    ASSERT_EQ(parse(message({}), &m), 0);
    EXPECT_EQ(m.type, 0x0101);
    EXPECT_EQ(m.length, 0);
    EXPECT_EQ(m.transactionId[0], 1);
    EXPECT_EQ(m.transactionId[15], 16);
    EXPECT_EQ(m.mapped.address, 0u);
    EXPECT_EQ(m.changed.port, 0);
    EXPECT_EQ(m.changeRequest, 0u);
    EXPECT_TRUE(m.username.empty());
    EXPECT_EQ(m.errorNumber, 0);
}

TEST(StunMessage, LogsUnderTheStunClientTag) {
    halvo::test::LogCapture log;
    StunMessage m;
    EXPECT_EQ(parse(message({attr(0x0001, Bytes(4, 0))}), &m), -1);
    EXPECT_NE(log.take().find("stun client: StunClient Message attribute parse mapped address failed"),
              std::string::npos);
}

TEST(StunMessage, LengthMismatchFailsBeforeAttributes) {
    const Bytes mapped = attr(0x0001, address(1, 4000, 0x0A000001));
    for (int skew : {-12, -4, -1, 1, 4, 100}) {
        StunMessage m;
        EXPECT_EQ(parse(message({mapped}, skew), &m), -1) << skew;
        EXPECT_EQ(m.mapped.port, 0) << skew;
    }
    StunMessage m;
    const Bytes shortOne(19, 0);
    EXPECT_EQ(parse(shortOne, &m), -1);
    EXPECT_EQ(parseStunMessage(nullptr, 20, &m), -1);
}

TEST(StunMessage, ClassicAnswerParsesWhole) {
    // MAPPED, SOURCE, CHANGED and a 24-byte SOFTWARE (0x8022), as coturn answers.
    const Bytes software(24, 'a');
    StunMessage m;
    ASSERT_EQ(parse(message({attr(0x0001, address(1, 40000, 0xC0A80102)), attr(0x0004, address(1, 3478, 0x7F000001)),
                             attr(0x0005, address(1, 3479, 0x7F000002)), attr(0x8022, software)}),
                    &m),
              0);
    EXPECT_EQ(m.mapped.port, 40000);
    EXPECT_EQ(stunIpText(m.mapped.address), "192.168.1.2");
    EXPECT_EQ(m.source.port, 3478);
    EXPECT_EQ(m.changed.port, 3479);
    EXPECT_EQ(stunIpText(m.changed.address), "127.0.0.2");
    EXPECT_EQ(m.serverName, std::string(24, 'a'));
}

TEST(StunMessage, UnknownAttributesAboveAndBelowTheOptionalRange) {
    const Bytes mapped = attr(0x0001, address(1, 5000, 0x01020304));
    const Bytes changed = attr(0x0005, address(1, 5001, 0x01020305));
    StunMessage skipped;
    EXPECT_EQ(parse(message({mapped, attr(0x8028, {1, 2, 3, 4}), changed}), &skipped), 0);
    EXPECT_EQ(skipped.changed.port, 5001);
    // stund's answers carry 0x0020 after CHANGED-ADDRESS: the parse fails but
    // the addresses before it are there for the clients to read.
    StunMessage failed;
    EXPECT_EQ(parse(message({mapped, changed, attr(0x0020, address(1, 1, 1))}), &failed), -1);
    EXPECT_EQ(failed.mapped.port, 5000);
    EXPECT_EQ(failed.changed.port, 5001);
    StunMessage stopped;
    EXPECT_EQ(parse(message({mapped, attr(0x0030, {0, 0, 0, 0}), changed}), &stopped), -1);
    EXPECT_EQ(stopped.changed.port, 0);
}

TEST(StunMessage, AttributeValues) {
    StunMessage m;
    ASSERT_EQ(parse(message({attr(0x0009, {0, 0, 4, 120, 'B', 'a', 'd', 0}), attr(0x0003, {0, 0, 0, 6}),
                             attr(0x8021, {}), attr(0x000A, {0x00, 0x30, 0x80, 0x28}),
                             attr(0x8020, address(1, 9, 0x0A0B0C0D)), attr(0x8050, address(1, 7, 0x0A0B0C0E))}),
                    &m),
              0);
    EXPECT_EQ(m.errorClass, 4);
    EXPECT_EQ(m.errorNumber, 20);
    EXPECT_EQ(m.errorReason, "Bad");
    EXPECT_EQ(m.changeRequest, 6u);
    EXPECT_TRUE(m.xorOnly);
    ASSERT_EQ(m.unknownAttributeCount, 2);
    EXPECT_EQ(m.unknownAttributes[0], 0x0030);
    EXPECT_EQ(m.unknownAttributes[1], 0x8028);
    EXPECT_EQ(m.xorMapped.address, 0x0A0B0C0Du);
    EXPECT_EQ(m.secondary.port, 7);
}

struct BadCase {
    const char* name;
    Bytes attribute;
};

TEST(StunMessage, MalformedAttributesFail) {
    const BadCase cases[] = {
        {"ipv6 family", attr(0x0001, address(2, 1, 1))},
        {"address of 12 bytes", attr(0x0005, Bytes(12, 0))},
        {"change request of 8 bytes", attr(0x0003, Bytes(8, 0))},
        {"username not word-aligned", attr(0x0006, Bytes(5, 'u'))},
        {"error code of 4 bytes", attr(0x0009, Bytes(4, 0))},
        {"error code not word-aligned", attr(0x0009, Bytes(6, 0))},
        {"unknown list of 20 bytes", attr(0x000A, Bytes(20, 0))},
        {"truncated attribute head", Bytes{0x00, 0x01}},
    };
    for (const BadCase& c : cases) {
        StunMessage m;
        EXPECT_EQ(parse(message({c.attribute}), &m), -1) << c.name;
    }
    // A value running past the datagram.
    Bytes overrun = message({attr(0x8022, Bytes(8, 's'))});
    overrun[23] = 12;
    overrun[3] = static_cast<uint8_t>(overrun.size() - 20);
    StunMessage m;
    EXPECT_EQ(parse(overrun, &m), -1);
}

TEST(StunMessage, BoundsDifferBetweenTheClients) {
    struct Bound {
        int type;
        int limit;
    };
    for (const Bound& b : {Bound{0x0006, 256}, Bound{0x0007, 256}, Bound{0x8022, 256}, Bound{0x0008, 20}}) {
        StunMessage at, over, unbounded;
        EXPECT_EQ(parse(message({attr(b.type, Bytes(b.limit, 'x'))}), &at), 0) << b.type;
        EXPECT_EQ(parse(message({attr(b.type, Bytes(b.limit + 4, 'x'))}), &over), -1) << b.type;
        EXPECT_EQ(parse(message({attr(b.type, Bytes(b.limit + 4, 'x'))}), &unbounded, StunCodecOptions::forDetector()),
                  0)
            << b.type;
    }
    // The reason text keeps at most 255 bytes.
    Bytes error = {0, 0, 5, 0};
    error.resize(4 + 300, 'r');
    StunMessage m;
    ASSERT_EQ(parse(message({attr(0x0009, error)}), &m, StunCodecOptions::forDetector()), 0);
    EXPECT_EQ(m.errorReason.size(), 255u);
}

TEST(StunMessage, RequestsPerTest) {
    struct Case {
        int test;
        uint8_t flags;
    };
    std::set<std::string> ids;
    for (const Case& c : {Case{1, 0}, Case{2, 6}, Case{3, 2}, Case{1, 0}}) {
        uint8_t buffer[kStunBufferSize] = {};
        StunTransactionId id{};
        ASSERT_EQ(buildStunRequest(c.test, buffer, sizeof buffer, id, StunCodecOptions::forStunClient()), 28);
        const uint8_t head[] = {0x00, 0x01, 0x00, 0x08};
        EXPECT_EQ(std::memcmp(buffer, head, 4), 0);
        EXPECT_EQ(std::memcmp(buffer + 4, id.data(), 16), 0);
        const uint8_t change[] = {0x00, 0x03, 0x00, 0x04, 0, 0, 0, c.flags};
        EXPECT_EQ(std::memcmp(buffer + 20, change, 8), 0) << c.test;
        ids.insert(std::string(id.begin(), id.end()));
        StunMessage parsed;
        ASSERT_EQ(parseStunMessage(buffer, 28, &parsed), 0);
        EXPECT_EQ(parsed.changeRequest, c.flags);
    }
    EXPECT_EQ(ids.size(), 4u);
    uint8_t buffer[kStunBufferSize];
    StunTransactionId id{};
    EXPECT_EQ(buildStunRequest(4, buffer, sizeof buffer, id, StunCodecOptions::forDetector()), -1);
    EXPECT_EQ(buildBindingRequest(buffer, 27, 0, id), -1);
}

}  // namespace
}  // namespace knet::p2p

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <fstream>

#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/stun_server.h"
#include "tests/support/temp_dir.h"

namespace knet::p2p {
namespace {

// One Binding Request to a real server on 127.0.0.1 and its parsed answer.
// Each attempt uses a fresh socket: coturn spreads its listener over
// SO_REUSEPORT sockets, one per thread, and one that is not served yet
// would otherwise swallow every retry from the same source port.
int askServer(int port, StunMessage* answer, int* localPort) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint8_t request[kStunBufferSize];
    StunTransactionId id{};
    const int length = buildStunRequest(1, request, sizeof request, id, StunCodecOptions::forStunClient());
    for (int attempt = 0; attempt < 40; ++attempt) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sendto(fd, request, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        int result = -100;
        if (poll(&p, 1, 500) == 1) {
            uint8_t data[2048];
            const ssize_t n = recv(fd, data, sizeof data, 0);
            if (n >= 20 && std::memcmp(data + 4, id.data(), 16) == 0) {
                result = parseStunMessage(data, static_cast<int>(n), answer, StunCodecOptions::forStunClient());
            }
        }
        sockaddr_in local{};
        socklen_t len = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
        *localPort = ntohs(local.sin_port);
        close(fd);
        if (result != -100) return result;
    }
    return -100;
}

// The last lines coturn wrote, for a failure message.
std::string logTail(const std::string& path) {
    std::ifstream in(path);
    std::deque<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        if (lines.size() > 15) lines.pop_front();
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(StunMessage, CoturnClassicAnswerParsesWhole) {
    if (!halvo::test::haveProgram("turnserver")) GTEST_SKIP() << "coturn is not installed";
    // A free port can be taken by another test's server before coturn
    // binds it; an answer is ours only while coturn runs and names our
    // alternative port, else the test tries again on fresh ports. coturn
    // runs single-threaded (one socket per address, nothing spread over
    // SO_REUSEPORT threads still starting) and keeps its pid file and
    // database in the test's folder, away from the system's.
    std::string failure;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = halvo::test::freePort(true);
        int alt = halvo::test::freePort(true);
        if (alt == port) alt = port + 1;
        halvo::test::TempDir dir;
        const std::string log = dir.path() + "/coturn.log";
        halvo::test::ChildProcess coturn;
        ASSERT_TRUE(coturn.start({"turnserver", "--stun-only", "-n", "--no-cli", "--no-tls", "--no-dtls", "-m", "0",
                                  "-L", "127.0.0.1", "-L", "127.0.0.2", "-p", std::to_string(port),
                                  "--alt-listening-port", std::to_string(alt), "--pidfile", dir.path() + "/coturn.pid",
                                  "--userdb", dir.path() + "/turndb", "--log-file", "stdout"},
                                 log));
        if (!halvo::test::waitForUdpPort(port, 20000)) {
            failure = "coturn never bound port " + std::to_string(port) + ":\n" + logTail(log);
            continue;
        }
        StunMessage m;
        int localPort = 0;
        const int r = askServer(port, &m, &localPort);
        if (!coturn.running() || r == -100 || (r == 0 && m.changed.port != alt)) {
            failure = "attempt on " + std::to_string(port) + "/" + std::to_string(alt) + " gave " + std::to_string(r) +
                      " (changed port " + std::to_string(m.changed.port) + ", coturn " +
                      (coturn.running() ? "running" : "gone") + "):\n" + logTail(log);
            continue;
        }
        ASSERT_EQ(r, 0) << logTail(log);
        EXPECT_EQ(stunIpText(m.mapped.address), "127.0.0.1");
        EXPECT_EQ(m.mapped.port, localPort);
        EXPECT_EQ(stunIpText(m.changed.address), "127.0.0.2");
        EXPECT_EQ(m.changed.port, alt);
        return;
    }
    FAIL() << "coturn did not answer on its own ports in three attempts; last: " << failure;
}

TEST(StunMessage, StundAnswerStopsAfterTheChangedAddress) {
    halvo::test::StunServer server;
    if (!server.start("127.0.0.1", "127.0.0.2")) GTEST_SKIP() << "stund is not available";
    StunMessage m;
    int localPort = 0;
    // stund follows CHANGED-ADDRESS with attribute 0x0020, which fails the
    // parse; the addresses before it are what the clients read.
    EXPECT_EQ(askServer(server.port(), &m, &localPort), -1);
    EXPECT_EQ(m.mapped.port, localPort);
    EXPECT_EQ(stunIpText(m.changed.address), "127.0.0.2");
    EXPECT_EQ(m.changed.port, server.otherPort());
}

}  // namespace
}  // namespace knet::p2p
