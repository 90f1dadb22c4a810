// The device media service's inbox as its driving thread runs it.

#include "media/transport/net_device_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "util/container/callback_message.h"

namespace {

using kmedia::transport::NetDeviceService;
using Names = std::vector<std::string>;

std::shared_ptr<kutil::container::Message> call(std::function<void()> f) {
    auto message = kutil::container::CallbackMessage::create();
    message->callback = [f](std::shared_ptr<kutil::container::Message>) { f(); };
    return message;
}

// A burst of posts (sixteen sessions' pipe results, say) is taken in one
// pass, in order; what those messages post waits for the next pass.
TEST(NetDeviceService, APassRunsEveryWaitingMessageButNotTheOnesTheyPost) {
    NetDeviceService service;
    Names ran;
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(service.post(call([&ran, i] { ran.push_back(std::to_string(i)); })));
    }
    ASSERT_TRUE(service.post(call([&] {
        ran.push_back("poster");
        service.post(call([&] { ran.push_back("posted"); }));
    })));
    EXPECT_FALSE(service.isIdle());

    EXPECT_EQ(service.processOnce(), 0);
    Names expected;
    for (int i = 0; i < 16; ++i) expected.push_back(std::to_string(i));
    expected.push_back("poster");
    EXPECT_EQ(ran, expected);
    EXPECT_FALSE(service.isIdle());

    EXPECT_EQ(service.processOnce(), 0);
    expected.push_back("posted");
    EXPECT_EQ(ran, expected);
    EXPECT_TRUE(service.isIdle());
    EXPECT_EQ(service.processOnce(), 0);  // nothing waits
}

// A message without a handler is logged and dropped; the others of the
// pass still run and the pass answers -1.
TEST(NetDeviceService, AMessageWithoutHandlerIsDroppedAndTheOthersStillRun) {
    NetDeviceService service;
    Names ran;
    halvo::test::LogCapture log;
    ASSERT_TRUE(service.post(call([&] { ran.push_back("before"); })));
    auto bare = std::make_shared<kutil::container::Message>();
    bare->id = 77;
    ASSERT_TRUE(service.post(bare));
    ASSERT_TRUE(service.post(call([&] { ran.push_back("after"); })));
    EXPECT_EQ(service.processOnce(), -1);
    EXPECT_EQ(ran, (Names{"before", "after"}));
    EXPECT_NE(log.take().find("Unknown msg handle msg id:77"), std::string::npos);
    EXPECT_TRUE(service.isIdle());
    EXPECT_EQ(service.processOnce(), 0);
}

}  // namespace
