// The multicast road through the pipe manager's thread and the real
// protocol class: the result carries a send buffer only, and what the
// caller writes there leaves as one datagram per interleaved frame.

#include "net/npm/multicast_pipe.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/net/npm/real_road.h"
#include "util/container/system_buffer.h"

namespace halvo::test::npm {
namespace {

TEST(MulticastPipeRoad, WrittenFramesLeaveAsDatagrams) {
    // The group's side: a UDP socket on 127.0.0.1.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);

    RealRoad road;
    ASSERT_EQ(road.manager.start(), nullptr);
    const int32_t id = road.request("DEV1", kMulticastBit, [port](NetworkStartDetectArgs& args, NPMDevParam&) {
        args.multicastIp = "127.0.0.1";
        args.multicastPort = port;
        args.localIp = "127.0.0.1";
    });
    ASSERT_TRUE(road.results.waitFor(1));
    PipeResult result;
    {
        std::lock_guard<std::mutex> lock(road.results.mutex);
        result = road.results.got[0];
    }
    ASSERT_EQ(result.errorCode, 0);
    EXPECT_EQ(result.pipeId, id);
    EXPECT_EQ(result.p2pType, kMulticastBit);
    EXPECT_FALSE(result.recvBuffer);
    ASSERT_TRUE(result.sendBuffer);
    // Two frames written at once leave as two datagrams.
    std::string frames = std::string("$\x01\x00\x03", 4) + "abc" + std::string("$\x02\x00\x01", 4) + "z";
    result.sendBuffer->locked([&](kutil::container::SystemBuffer& b) { return b.writeString(frames); });
    for (const std::string& want : {std::string("$\x01\x00\x03", 4) + "abc", std::string("$\x02\x00\x01", 4) + "z"}) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1);
        char got[64];
        const ssize_t n = recv(fd, got, sizeof got, 0);
        EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), want);
    }
    road.manager.stopPipe(id, kAllKinds);
    close(fd);
}

}  // namespace
}  // namespace halvo::test::npm
