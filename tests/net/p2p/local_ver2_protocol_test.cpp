#include "net/p2p/local_ver2_protocol.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "net/aio/aio_error.h"
#include "tests/net/p2p/protocol_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace halvo::test::p2p {
namespace {

using namespace knet::p2p;

std::shared_ptr<LocalVer2Protocol> make(int port) {
    auto proto = std::make_shared<LocalVer2Protocol>();
    auto params = std::make_shared<P2PParams>();
    params->iP2PVerID = 4;
    params->strPeerIp = "127.0.0.1";
    params->iPeerPort = port;
    params->llConnectTimeout = 10000;
    proto->init(params, std::make_shared<P2PClientInfo>(), std::make_shared<P2PServerInfo>());
    EXPECT_FALSE(proto->firstStep());
    return proto;
}

long fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// A socat started a moment ago may not listen yet, and a probe would take
// its one connection: attempts are made until one stands or the deadline
// passes (each refused attempt ends at once with the transport's code).
std::shared_ptr<LocalVer2Protocol> connectWhenListening(int port, int32_t& status) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    kutil::threads::Semaphore pause;
    for (;;) {
        auto proto = make(port);
        ProtocolDriver driver(*proto);
        status = driver.connect();
        if (status == 0 || std::chrono::steady_clock::now() >= until) return proto;
        std::unique_lock<std::mutex> lock(pause.mutex);
        pause.cond.wait_for(lock, std::chrono::milliseconds(20));
    }
}

bool waitForExit(ChildProcess& child) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    kutil::threads::Semaphore pause;
    while (child.running()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::unique_lock<std::mutex> lock(pause.mutex);
        pause.cond.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

TEST(LocalVer2Test, ConnectsWithoutSendingAByte) {
    TempDir dir;
    const std::string got = dir.path() + "/got";
    const int port = freePort();
    ChildProcess socat;
    // Writes what it receives, and ends when the client closes.
    ASSERT_TRUE(socat.start({"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                             "CREATE:" + got}));
    int32_t status = error::kInProgress;
    auto proto = connectWhenListening(port, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(proto->currentStage(), P2PProtocol::kFinish);
    EXPECT_EQ(proto->stageName(203), "Connecting TCP");
    proto.reset();  // closes the connection: socat ends
    EXPECT_TRUE(waitForExit(socat));
    EXPECT_EQ(fileSize(got), 0);
}

TEST(LocalVer2Test, RefusedPortEndsWithTheTransportsCode) {
    auto proto = make(freePort());
    ProtocolDriver driver(*proto);
    EXPECT_EQ(driver.connect(), knet::aio::error::kConnectFailed);
    auto none = std::make_shared<LocalVer2Protocol>();
    EXPECT_EQ(none->send("x", 1).error, error::kUnavailable);
    auto response = std::make_shared<knet::gateway::HTTPResponse>(200, std::unordered_map<std::string, std::string>{});
    EXPECT_EQ(kutil::errorCode(none->checkResponse(response, nullptr)), error::kFinished);
    EXPECT_EQ(none->currentStage(), P2PProtocol::kIdle);
}

}  // namespace
}  // namespace halvo::test::p2p
