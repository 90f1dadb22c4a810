/*
 * Tests what the local and multicast base protocols do themselves, with their other steps replaced
 * by scripted ones. A helper builds either kind with a prepared variable block and parameters and
 * runs its init. The tests then call the first step, or reach a base method by its qualified name,
 * and compare the variable block, the result code and the log.
 */
#include "net/p2p/local_protocol.h"

#include <gtest/gtest.h>

#include "net/p2p/local_protocol_var.h"
#include "net/p2p/multicast_protocol.h"
#include "net/p2p/multicast_protocol_var.h"
#include "tests/net/p2p/scripted_protocols.h"
#include "tests/support/log_capture.h"

namespace halvo::test::p2p {
namespace {

// The bases' own first step, name and connected step; the rest scripted.
template <typename Base, typename Var>
std::shared_ptr<Scripted<Base>> make(const std::function<void(P2PParams&)>& setUp) {
    auto proto = std::make_shared<Scripted<Base>>();
    auto var = std::make_shared<Var>();
    var->version = "1";
    var->p2pFlag = 1;
    // The variable block has to be in place before init, since the local kind's init changes it.
    // The flag starts at 1 so that the change to 0 can be seen.
    proto->var = var;
    auto params = std::make_shared<P2PParams>();
    setUp(*params);
    proto->init(params, std::make_shared<P2PClientInfo>(), std::make_shared<P2PServerInfo>());
    return proto;
}

// Both kinds take the same rows: an address must not be empty and a port must lie in 1 to 65535,
// so 65535 passes and 65536 is refused.
TEST(LocalBasesTest, FirstStepTakesThePeerAddress) {
    struct Row {
        const char* name;
        std::string ip;
        int32_t port;
        int32_t code;
    };
    const Row rows[] = {
        {"valid", "192.168.1.20", 443, 0},
        {"highest port", "192.168.1.20", 65535, 0},
        {"empty address", "", 443, error::kBadArgument},
        {"port 0", "192.168.1.20", 0, error::kBadArgument},
        {"port past 65535", "192.168.1.20", 65536, error::kBadArgument},
    };
    LogCapture log;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto local = make<LocalProtocol, LocalProtocolVar>([&](P2PParams& p) {
            p.strPeerIp = row.ip;
            p.iPeerPort = row.port;
            p.strMulticastIp = "239.1.1.1";  // not the local kind's
            p.iMulticastPort = 5000;
        });
        // The decoys are swapped here: the multicast pair carries the row and the peer pair holds
        // other valid values. A base that read the wrong pair would store the decoy, or accept a
        // row it should refuse.
        auto multicast = make<MulticastProtocol, MulticastProtocolVar>([&](P2PParams& p) {
            p.strMulticastIp = row.ip;
            p.iMulticastPort = row.port;
            p.strPeerIp = "10.0.0.1";
            p.iPeerPort = 80;
        });
        (void)log.take();
        EXPECT_EQ(kutil::errorCode(local->firstStep()), row.code);
        EXPECT_EQ(kutil::errorCode(multicast->firstStep()), row.code);
        // Taken after both first steps, and the log was emptied just before them, so these lines
        // belong to this row alone.
        const std::string lines = log.take();
        auto lv = std::static_pointer_cast<LocalProtocolVar>(local->var);
        auto mv = std::static_pointer_cast<MulticastProtocolVar>(multicast->var);
        if (row.code == 0) {
            EXPECT_EQ(lv->peerIp, row.ip);
            EXPECT_EQ(lv->peerPort, row.port);
            EXPECT_EQ(mv->peerIp, row.ip);
            EXPECT_EQ(mv->peerPort, row.port);
        } else {
            // A refused address leaves the variable block untouched, even when just the port was
            // wrong.
            EXPECT_TRUE(lv->peerIp.empty());
            const std::string where = row.ip + ":" + std::to_string(row.port);
            EXPECT_NE(lines.find("Peer addr error: " + where + " in local"), std::string::npos) << lines;
            EXPECT_NE(lines.find("Peer addr error: " + where + " in multicast"), std::string::npos);
        }
    }
}

TEST(LocalBasesTest, InitNamesAndConnectedStep) {
    auto local = make<LocalProtocol, LocalProtocolVar>([](P2PParams&) {});
    auto multicast = make<MulticastProtocol, MulticastProtocolVar>([](P2PParams&) {});
    // Local requests go straight to the device; the multicast base leaves the flag.
    EXPECT_EQ(local->var->p2pFlag, 0);
    EXPECT_EQ(multicast->var->p2pFlag, 1);
    // The qualified calls bypass the scripted overrides and run the base's own code. The same base
    // method gives each kind its own name.
    EXPECT_EQ(local->LocalProtocol::name(), "Local1");
    EXPECT_EQ(multicast->LocalProtocol::name(), "Multicast1");
    EXPECT_TRUE(local->LocalProtocol::logInfo());
    EXPECT_EQ(local->LocalProtocol::connectedStep(), nullptr);
    EXPECT_EQ(local->currentStage(), P2PProtocol::kWait);
    EXPECT_EQ(local->LocalProtocol::stopStep(), nullptr);
}

}  // namespace
}  // namespace halvo::test::p2p
