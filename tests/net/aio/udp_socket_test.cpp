/*
 * Binds real sockets through bindUdpSocket and then asks the kernel, by getsockname and
 * getsockopt, what they ended up with, so a true return value alone does not pass a successful
 * bind. A table covers loopback and wildcard addresses in both IP families, and separate tests
 * cover the buffer sizes and the refusals. Successful binds ask for port 0, so the kernel picks a
 * free port and no fixed number can collide with another process.
 */
#include "net/aio/udp_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace {

using knet::aio::bindUdpSocket;

// An owned UDP socket of `family`.
struct UdpSocket {
    explicit UdpSocket(int family) : fd(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~UdpSocket() {
        // Also runs when a failed ASSERT leaves the test early; a socket that could not be opened
        // has -1 here and is skipped.
        if (fd >= 0) close(fd);
    }
    int fd;
};

// The socket's bound address as text and its port; empty when unbound.
std::string boundAddress(int fd, int* port) {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return {};
    // Large enough for either family's text; zero-filled, so a family other than the two below
    // yields an empty string and leaves *port untouched.
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        *port = ntohs(v4.sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        *port = ntohs(v6.sin6_port);
    }
    return text;
}

struct BindCase {
    const char* name;
    int family;
    const char* address;
    const char* expected;  // the bound address
};

class BindUdpSocketTest : public testing::TestWithParam<BindCase> {};

TEST_P(BindUdpSocketTest, BindsTheAddressOnAnEphemeralPort) {
    const BindCase& c = GetParam();
    UdpSocket s(c.family);
    ASSERT_GE(s.fd, 0);
    ASSERT_TRUE(bindUdpSocket(s.fd, c.family, c.address, 0, 65536));
    int port = 0;
    EXPECT_EQ(boundAddress(s.fd, &port), c.expected);
    EXPECT_GT(port, 0);
}

// The last argument names each case after its `name`, which googletest requires to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, BindUdpSocketTest,
    testing::Values(BindCase{"IPv4Loopback", AF_INET, "127.0.0.1", "127.0.0.1"},
                    BindCase{"IPv4Any", AF_INET, "", "0.0.0.0"},
                    BindCase{"IPv6Loopback", AF_INET6, "::1", "::1"},
                    BindCase{"IPv6Any", AF_INET6, "", "::"}),
    [](const testing::TestParamInfo<BindCase>& i) { return std::string(i.param.name); });

TEST(BindUdpSocketTest, AsksForBothBuffers) {
    UdpSocket s(AF_INET);
    ASSERT_TRUE(bindUdpSocket(s.fd, AF_INET, "127.0.0.1", 0, 16384));
    int receive = 0, send = 0;
    socklen_t length = sizeof receive;
    ASSERT_EQ(getsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &receive, &length), 0);
    // getsockopt overwrites the length it is given, so it is set again before the second call.
    length = sizeof send;
    ASSERT_EQ(getsockopt(s.fd, SOL_SOCKET, SO_SNDBUF, &send, &length), 0);
    // Linux doubles what is asked for, for its own bookkeeping; the
    // defaults are far larger than this.
    EXPECT_EQ(receive, 2 * 16384);
    EXPECT_EQ(send, 2 * 16384);
}

TEST(BindUdpSocketTest, RefusesATakenPortAndAnUnknownFamily) {
    UdpSocket first(AF_INET);
    ASSERT_TRUE(bindUdpSocket(first.fd, AF_INET, "127.0.0.1", 0, 65536));
    // `first` stays open to the end of the test, which keeps its port taken while `second` asks
    // for it.
    int port = 0;
    boundAddress(first.fd, &port);
    UdpSocket second(AF_INET);
    EXPECT_FALSE(bindUdpSocket(second.fd, AF_INET, "127.0.0.1", port, 65536));
    EXPECT_EQ(boundAddress(second.fd, &port), "0.0.0.0");  // still unbound

    UdpSocket local(AF_UNIX);
    EXPECT_FALSE(bindUdpSocket(local.fd, AF_UNIX, "", 0, 65536));
}

}  // namespace
