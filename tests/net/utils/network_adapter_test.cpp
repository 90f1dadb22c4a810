#include "net/utils/network_adapter.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/support/network_namespace.h"

namespace {

using halvo::test::NetworkNamespace;
using knet::utils::findAdapterAddresses;
using knet::utils::listAdapters;
using knet::utils::NetworkAdapter;

// One line per address: name mac type ip mask gateway.
std::string describe(const std::vector<NetworkAdapter>& adapters) {
    std::ostringstream out;
    for (const NetworkAdapter& a : adapters) {
        for (const auto& address : a.addresses) {
            out << a.name << ' ' << a.mac << ' ' << a.type << ' ' << address.ip << ' '
                << address.mask << ' ' << address.gateway << '\n';
        }
        if (a.addresses.empty()) out << a.name << " without addresses\n";
        if (a.description != a.name) out << a.name << " described as " << a.description << '\n';
    }
    return out.str();
}

// Lines of one adapter, by adapter name.
std::map<std::string, std::string> byAdapter(const std::string& lines) {
    std::map<std::string, std::string> out;
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) out[line.substr(0, line.find(' '))] += line + "\n";
    return out;
}

class AdapterListTest : public testing::Test {
protected:
    void SetUp() override {
        if (!ns_.ok()) GTEST_SKIP() << "no network namespace: " << ns_.why();
        // va/vb: a veth pair, both up; va carries three addresses (one under
        // a label) and the default route, vb one address and no gateway.
        // vc/vd: a pair left down, whose address must not be listed. lo is up
        // with its address and must not be listed either.
        const std::vector<std::vector<std::string>> steps = {
            {"link", "add", "va", "type", "veth", "peer", "name", "vb"},
            {"link", "set", "va", "address", "02:11:22:33:44:55"},
            {"link", "set", "vb", "address", "02:aa:bb:cc:dd:ee"},
            {"addr", "add", "10.77.0.2/24", "dev", "va"},
            {"addr", "add", "10.77.1.9/16", "dev", "va"},
            {"addr", "add", "10.77.2.3/24", "dev", "va", "label", "va:1"},
            {"addr", "add", "10.88.0.1/24", "dev", "vb"},
            {"link", "set", "va", "up"},
            {"link", "set", "vb", "up"},
            {"link", "set", "lo", "up"},
            {"route", "add", "default", "via", "10.77.0.1", "dev", "va"},
            {"link", "add", "vc", "type", "veth", "peer", "name", "vd"},
            {"addr", "add", "10.99.0.1/24", "dev", "vc"},
        };
        for (const auto& step : steps) ASSERT_TRUE(ns_.ip(step)) << ns_.lastError();
    }

    NetworkNamespace ns_{"adapters"};
};

TEST_F(AdapterListTest, ListsAddressesMaskGatewayAndMacOfEachAdapter) {
    bool exited = false;
    const std::string lines = ns_.runInside(
        [] {
            std::vector<NetworkAdapter> adapters;
            if (!listAdapters(adapters)) return std::string("list failed\n");
            return describe(adapters);
        },
        &exited);
    ASSERT_TRUE(exited);
    const std::map<std::string, std::string> adapters = byAdapter(lines);
    ASSERT_EQ(adapters.size(), 2u) << lines;
    EXPECT_EQ(adapters.at("va"),
              "va 02:11:22:33:44:55 1 10.77.0.2 255.255.255.0 10.77.0.1\n"
              "va 02:11:22:33:44:55 1 10.77.1.9 255.255.0.0 10.77.0.1\n"
              "va 02:11:22:33:44:55 1 10.77.2.3 255.255.255.0 10.77.0.1\n");
    EXPECT_EQ(adapters.at("vb"), "vb 02:aa:bb:cc:dd:ee 1 10.88.0.1 255.255.255.0 0.0.0.0\n");
}

TEST_F(AdapterListTest, FindsAnAdapterByItsLowerCaseMacOnly) {
    const std::string found = ns_.runInside([] {
        std::ostringstream out;
        for (const char* mac : {"02:11:22:33:44:55", "02:AA:BB:CC:DD:EE", "02-11-22-33-44-55",
                                "02:aa:bb:cc:dd:ee", "02:00:00:00:00:01"}) {
            const auto addresses = findAdapterAddresses(mac);
            out << mac << ':';
            for (const auto& a : addresses) out << ' ' << a.ip << '/' << a.mask << '>' << a.gateway;
            out << '\n';
        }
        return out.str();
    });
    EXPECT_EQ(found,
              "02:11:22:33:44:55: 10.77.0.2/255.255.255.0>10.77.0.1 "
              "10.77.1.9/255.255.0.0>10.77.0.1 10.77.2.3/255.255.255.0>10.77.0.1\n"
              "02:AA:BB:CC:DD:EE:\n"
              "02-11-22-33-44-55:\n"
              "02:aa:bb:cc:dd:ee: 10.88.0.1/255.255.255.0>0.0.0.0\n"
              "02:00:00:00:00:01:\n");
}

TEST_F(AdapterListTest, AppendsToWhatTheCallerHas) {
    const std::string lines = ns_.runInside([] {
        std::vector<NetworkAdapter> adapters(1);
        adapters[0].name = "kept";
        adapters[0].addresses.push_back({"1.2.3.4", "255.0.0.0", "0.0.0.0"});
        listAdapters(adapters);
        return std::to_string(adapters.size()) + " " + adapters.front().name;
    });
    EXPECT_EQ(lines, "3 kept");
}

}  // namespace
