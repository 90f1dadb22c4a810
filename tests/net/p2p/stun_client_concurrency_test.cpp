// The STUN clients' I/O callbacks (runner threads) against the owner's
// steps, resets and delay queries.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "net/p2p/stun_client.h"
#include "net/p2p/stun_client_quicly_get_nat.h"
#include "tests/net/p2p/stun_responder.h"
#include "tests/support/stun_server.h"

namespace knet::p2p {
namespace {

using R = kutil::Result<int32_t, int32_t>;

TEST(StunClientConcurrency, DetectorRunsAndResetsWhileAnswersArrive) {
    test::StunResponder::Script script;
    script.mappedIp = 0xCB007105;
    script.repeatI = true;
    test::StunResponder responder(script);
    ASSERT_TRUE(responder.start());
    auto detector = StunClientQuiclyGetNat::create(1);
    auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    detector->setNotifySemaphore(wake);
    detector->setServer("127.0.0.1", responder.port());
    for (int run = 0; run < 5; ++run) {
        R r = R::ofError(1);
        ASSERT_TRUE(halvo::test::driveSteps([&] { return (r = detector->getNatType()) != R::ofError(1); },
                                            [&] {
                                                const int64_t d = detector->nextSendDelay();
                                                return d == INT64_MAX ? 20 : d;
                                            },
                                            *wake, 20000));
        EXPECT_EQ(r.value(), FullCone);
        // Half the runs end with the sockets kept, while late answers come in.
        detector->reset(run % 2 == 0);
    }
}

TEST(StunClientConcurrency, MappedAddressQueriesOneAfterAnother) {
    test::StunResponder::Script script;
    script.repeatI = true;
    test::StunResponder responder(script);
    ASSERT_TRUE(responder.start());
    for (int run = 0; run < 5; ++run) {
        auto client = StunClient::create(1);
        auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
        client->setNotifySemaphore(wake);
        client->setServer("127.0.0.1", responder.port());
        std::string ip;
        int port = 0;
        int result = 1;
        ASSERT_TRUE(halvo::test::driveSteps([&] { return (result = client->getMappedAddress(ip, port)) != 1; },
                                            [&] {
                                                const int64_t d = client->nextSendDelay();
                                                return d == INT64_MAX ? 20 : d;
                                            },
                                            *wake, 20000));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ip, "127.0.0.1");
    }
}

}  // namespace
}  // namespace knet::p2p
