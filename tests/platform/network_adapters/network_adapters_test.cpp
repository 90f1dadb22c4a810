/*
 * Checks default-route detection and the adapter list against real kernel state inside a private
 * network namespace. The fixture sets up a veth pair there, the tests change addresses and routes
 * with ip commands, and runInside runs the platform calls within the namespace and brings their
 * result back as text. The host's own adapters and routes therefore do not affect the outcome.
 */
#include "platform/network_adapters/network_adapters.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/network_namespace.h"

namespace {

using halvo::test::NetworkNamespace;

std::string routeState() { return platform::hasDefaultRoute() ? "connected" : "not connected"; }

// A namespace with one veth pair up and no addresses.
class PlatformAdaptersTest : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so machines that cannot make a
        // namespace report a skip instead of a failure.
        if (!ns_.ok()) GTEST_SKIP() << "no network namespace: " << ns_.why();
        // The order matters: the pair must exist before its ends can be changed. The loopback is
        // brought up as well, so its absence from the adapter list cannot be put down to being
        // down.
        for (const auto& step : std::vector<std::vector<std::string>>{
                 {"link", "add", "va", "type", "veth", "peer", "name", "vb"},
                 {"link", "set", "va", "address", "02:11:22:33:44:55"},
                 {"link", "set", "va", "up"},
                 {"link", "set", "vb", "up"},
                 {"link", "set", "lo", "up"}}) {
            ASSERT_TRUE(ns_.ip(step)) << ns_.lastError();
        }
    }

    NetworkNamespace ns_{"platform"};
};

TEST_F(PlatformAdaptersTest, ConnectedOnlyWithADefaultRoute) {
    struct {
        const char* name;
        std::vector<std::string> step;  // empty: none
        const char* state;
    } const cases[] = {
        {"no routes but the loopback's", {}, "not connected"},
        {"a route to a subnet only", {"addr", "add", "10.77.0.2/24", "dev", "va"}, "not connected"},
        {"an IPv6 default route",
         {"-6", "route", "add", "default", "via", "fe80::1", "dev", "va"},
         "connected"},
        {"the IPv6 default route gone", {"-6", "route", "del", "default"}, "not connected"},
        {"an unreachable IPv4 default route", {"route", "add", "unreachable", "default"}, "not connected"},
        {"a prohibit IPv4 default route in its place", {"route", "replace", "prohibit", "default"}, "not connected"},
        {"the prohibit route gone", {"route", "del", "prohibit", "default"}, "not connected"},
        {"an IPv4 default route", {"route", "add", "default", "via", "10.77.0.1"}, "connected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.step.empty()) {
            // A failed step ends the test, since the later rows rely on the routes it should have
            // left.
            ASSERT_TRUE(ns_.ip(c.step)) << ns_.lastError();
        }
        EXPECT_EQ(ns_.runInside(routeState), c.state);
    }
}

TEST_F(PlatformAdaptersTest, ListsUpAdaptersWithTheirLinkAddressEvenWithoutIPv4) {
    const std::string lines = ns_.runInside([] {
        std::vector<platform::AdapterRecord> records;
        // The failure travels out as text, so the searches below miss and print "failed" as their
        // message.
        if (!platform::readAdapters(records)) return std::string("failed");
        std::ostringstream out;
        for (const auto& r : records) {
            out << r.name << " type " << r.type << " bytes " << r.hardwareAddress.size();
            // Only a six-byte address has an index 5 to read.
            if (r.hardwareAddress.size() == 6) out << " last " << int(r.hardwareAddress[5]);
            out << " addresses " << r.addresses.size() << " gateway " << r.gateway << '\n';
        }
        return out.str();
    });
    // 85 is 0x55, the last byte of the address given to va in SetUp. No IPv4 address was added,
    // hence the zero count and the all-zero gateway.
    EXPECT_NE(lines.find("va type 1 bytes 6 last 85 addresses 0 gateway 0.0.0.0\n"),
              std::string::npos)
        << lines;
    // SetUp gives vb no fixed address, so only the length is checked here.
    EXPECT_NE(lines.find("vb type 1 bytes 6"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("lo "), std::string::npos) << lines;
}

}  // namespace
