#include "net/npm/network_pipe_manager.h"

#include <gtest/gtest.h>

namespace {

using knet::npm::NetworkPipeManager;
using knet::npm::NPMServerInfo;
using knet::npm::ServerRecord;

NPMServerInfo cloudLogin() {
    NPMServerInfo info;
    info.token = "token-1";
    info.cloudService = "service.smbCloud";
    info.deviceService = "service.smbDevice";
    info.stunHost = "stun.example.test";
    info.stunPort = 3478;
    info.serverRecords["defaultid"] = ServerRecord{"", "", "", "", "https://cloud.example.test"};
    info.serverRecords["DEV1"] = ServerRecord{"a", "b", "c", "d", "e"};
    return info;
}

TEST(NetworkPipeManagerServerInfo, StartsWithoutStunPort) {
    NetworkPipeManager manager;
    EXPECT_EQ(manager.serverInfo().stunPort, -1);
    EXPECT_TRUE(manager.serverInfo().serverRecords.empty());
}

TEST(NetworkPipeManagerServerInfo, StoresFieldsAndRecords) {
    NetworkPipeManager manager;
    manager.setServerInfo(cloudLogin(), false);
    const NPMServerInfo held = manager.serverInfo();
    EXPECT_EQ(held.token, "token-1");
    EXPECT_EQ(held.stunHost, "stun.example.test");
    EXPECT_EQ(held.stunPort, 3478);
    ASSERT_EQ(held.serverRecords.size(), 2u);
    EXPECT_EQ(held.serverRecords.at("DEV1").relayHttpsServer, "d");
}

// Keeping the current fields changes only the records: an existing key is
// overwritten whole, a new one added, none removed.
TEST(NetworkPipeManagerServerInfo, KeepCurrentMergesRecordsOnly) {
    NetworkPipeManager manager;
    manager.setServerInfo(cloudLogin(), false);
    NPMServerInfo update;
    update.token = "other";
    update.serverRecords["DEV1"] = ServerRecord{"1", "", "", "", ""};
    update.serverRecords["DEV2"] = ServerRecord{"x", "y", "z", "w", "v"};
    manager.setServerInfo(update, true);
    const NPMServerInfo held = manager.serverInfo();
    EXPECT_EQ(held.token, "token-1");
    EXPECT_EQ(held.stunPort, 3478);
    ASSERT_EQ(held.serverRecords.size(), 3u);
    EXPECT_EQ(held.serverRecords.at("DEV1"), (ServerRecord{"1", "", "", "", ""}));
    EXPECT_EQ(held.serverRecords.at("DEV2").relayMasterServer, "v");
    EXPECT_EQ(held.serverRecords.at("defaultid").relayMasterServer, "https://cloud.example.test");
}

// A private-server login replaces the fields (token and STUN empty) but
// keeps the records of the cloud login.
TEST(NetworkPipeManagerServerInfo, ReplacingFieldsKeepsRecords) {
    NetworkPipeManager manager;
    manager.setServerInfo(cloudLogin(), false);
    NPMServerInfo privateLogin;
    privateLogin.serverUrl = "https://server.example.test:8443";
    manager.setServerInfo(privateLogin, false);
    const NPMServerInfo held = manager.serverInfo();
    EXPECT_TRUE(held.token.empty());
    EXPECT_EQ(held.stunPort, -1);
    EXPECT_EQ(held.serverUrl, "https://server.example.test:8443");
    EXPECT_EQ(held.serverRecords.size(), 2u);
}

}  // namespace
