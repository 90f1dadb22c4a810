#include "net/utils/address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "tests/support/fixed_seed.h"
#include "tests/support/free_port.h"

namespace {

using namespace knet::utils;

struct FamilyCase {
    const char* name;
    std::string text;
    bool ipv4;
    bool ipv6;
};

const FamilyCase kFamilyCases[] = {
    {"dotted", "192.168.0.1", true, false},
    {"zeros", "0.0.0.0", true, false},
    {"ones", "255.255.255.255", true, false},
    {"component_256", "256.0.0.1", false, false},
    {"three_components", "1.2.3", false, false},
    {"five_components", "1.2.3.4.5", false, false},
    {"leading_zero", "01.2.3.4", false, false},
    {"leading_blank", " 1.2.3.4", false, false},
    {"trailing_blank", "1.2.3.4 ", false, false},
    {"hex_component", "0x7f.0.0.1", false, false},
    {"empty", "", false, false},
    {"nul_inside_v4", std::string("1.2.3.4\0.9", 10), false, false},
    {"loopback_v6", "::1", false, true},
    {"any_v6", "::", false, true},
    {"full_v6", "2001:0db8:0000:0000:0000:ff00:0042:8329", false, true},
    {"mapped_v4", "::ffff:1.2.3.4", false, true},
    {"two_double_colons", "1::2::3", false, false},
    {"bracketed_v6", "[::1]", false, false},
    {"scoped_v6", "fe80::1%eth0", false, false},
    {"nul_inside_v6", std::string("::1\0zz", 6), false, false},
    {"host_name", "camera.local", false, false},
};

class AddressFamilyTest : public testing::TestWithParam<FamilyCase> {};

TEST_P(AddressFamilyTest, ClassifiesText) {
    const FamilyCase& c = GetParam();
    EXPECT_EQ(isIPv4Address(c.text), c.ipv4);
    EXPECT_EQ(isValidIPv4(c.text), c.ipv4);
    EXPECT_EQ(isIPv6Address(c.text), c.ipv6);

    int family = -7;
    EXPECT_EQ(getAddressFamily(c.text, &family), c.ipv4 || c.ipv6);
    EXPECT_EQ(family, c.ipv4 ? AF_INET : c.ipv6 ? AF_INET6 : -7);
    EXPECT_EQ(getAddressFamily(c.text, nullptr), c.ipv4 || c.ipv6);
}

INSTANTIATE_TEST_SUITE_P(Texts, AddressFamilyTest, testing::ValuesIn(kFamilyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ipv4NumberTest, TextAndNumberAgreeWithTheSystem) {
    struct {
        uint32_t number;
        const char* text;
    } const cases[] = {
        {0, "0.0.0.0"},
        {0xc0a80001u, "192.168.0.1"},
        {0xffffffffu, "255.255.255.255"},
        {0x0a000005u, "10.0.0.5"},
        {0x7f000001u, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ipv4ToString(c.number), c.text);
        EXPECT_EQ(ipv4FromString(c.text), c.number) << c.text;
    }

    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int i = 0; i < 2000; ++i) {
        const uint32_t number = rng();
        in_addr address{htonl(number)};
        char expected[INET_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET, &address, expected, sizeof expected), nullptr);
        ASSERT_EQ(ipv4ToString(number), expected);
        ASSERT_EQ(ipv4FromString(expected), number);
    }
}

TEST(NetmaskTest, OnlyContiguousMasksPass) {
    struct {
        const char* mask;
        bool valid;
    } const cases[] = {
        {"255.255.255.0", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"255.255.255.254", true},
        {"128.0.0.0", true},
        {"255.255.240.0", true},
        {"255.0.255.0", false},
        {"0.255.255.255", false},
        {"255.255.255.1", false},
        {"254.255.255.0", false},
        {"255.255.255", false},
        {"mask", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidNetmask(c.mask), c.valid) << c.mask;
}

TEST(SameSubnetTest, ComparesUnderContiguousMasksOnly) {
    struct {
        const char* ip1;
        const char* ip2;
        const char* mask;
        bool same;
    } const cases[] = {
        {"192.168.1.10", "192.168.1.200", "255.255.255.0", true},
        {"192.168.1.10", "192.168.1.200", "255.0.255.0", false},
        {"192.168.1.10", "192.168.2.10", "255.255.255.0", false},
        {"192.168.1.10", "192.168.2.10", "255.255.0.0", true},
        {"10.1.2.3", "99.1.2.3", "0.0.0.0", true},
        {"10.1.2.3", "10.1.2.3", "255.255.255.255", true},
        {"10.1.2.3", "10.1.2.4", "255.255.255.255", false},
        {"192.168.1.10", "host", "255.255.255.0", false},
        {"", "192.168.1.10", "255.255.255.0", false},
        {"192.168.1.10", "192.168.1.10", "", false},
        {"::1", "::1", "255.255.255.0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSameSubnet(c.ip1, c.ip2, c.mask), c.same)
            << c.ip1 << " " << c.ip2 << " " << c.mask;
    }
}

TEST(PrivateAddressTest, KnowsTheThreePrivateRanges) {
    struct {
        const char* ip;
        bool isPrivate;
    } const cases[] = {
        {"10.0.0.0", true},         {"10.255.255.255", true},
        {"9.255.255.255", false},   {"11.0.0.0", false},
        {"172.15.255.255", false},  {"172.16.0.0", true},
        {"172.31.255.255", true},   {"172.32.0.1", false},
        {"192.167.255.255", false}, {"192.168.0.0", true},
        {"192.168.255.255", true},  {"192.169.0.0", false},
        {"127.0.0.1", false},       {"8.8.8.8", false},
        {"not an address", false},  {"", false},
        {"fd00::1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPrivateIPv4Address(c.ip), c.isPrivate) << c.ip;
}

TEST(PortTest, ZeroToSixtyFiveThousandFiveHundredThirtyFive) {
    EXPECT_TRUE(isValidPort(0));
    EXPECT_TRUE(isValidPort(1));
    EXPECT_TRUE(isValidPort(65535));
    EXPECT_FALSE(isValidPort(65536));
    EXPECT_FALSE(isValidPort(0xffffffffu));
}

TEST(SocketErrorTest, ReportsTheFailedCallsError) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(uint16_t(halvo::test::freePort()));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Nothing listens on a port that was just freed.
    ASSERT_NE(connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
    EXPECT_EQ(lastSocketError(), ECONNREFUSED);
    close(fd);
}

}  // namespace
