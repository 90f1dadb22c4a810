// Two projects load through one shared sender while the user-interface
// thread cancels one of them at different moments: the cancel takes back
// both walks' calls at once, nothing runs for them afterwards, and the
// sender serves a fresh load to its end.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "business/halvo/cloud_request_sender.h"
#include "business/halvo/monitor_loader_v2.h"
#include "tests/business/halvo/device_list_sim.h"

namespace {

using halvo::test::platform::Deliveries;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::CloudRequestSender;
using kbusiness::HalvoBusiness::deviceList::MonitorLoaderV2;
using nlohmann::json;

TEST(DeviceListsConcurrency, CancelWhileTwoProjectsLoadThroughOneSender) {
    json lists = halvo::test::platform::generatedDeviceLists("large");
    ASSERT_FALSE(lists.is_discarded());
    PlatformSim sim;
    ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim, lists)) << sim.error();

    for (size_t cancelAfter : {0u, 1u, 3u, 8u}) {
        SCOPED_TRACE(cancelAfter);
        Deliveries walk;
        Deliveries first, second;
        auto sender = std::make_shared<CloudRequestSender>(walk.allDone(), 5, sim.gateway());
        auto a = std::make_shared<MonitorLoaderV2>(first.callbacks(), sender, true, sim.gateway());
        auto b = std::make_shared<MonitorLoaderV2>(second.callbacks(), sender, true, sim.gateway());
        a->loadAuthorizedMonitors("P0001", "", first.pages(), 1, "0");
        b->loadAuthorizedMonitors("P0002", "", second.pages(), 1, "0");
        b->loadNvrs("P0002", second.pages());
        ASSERT_TRUE(first.waitPages(cancelAfter));
        a->cancel();
        EXPECT_EQ(sender->pendingCount(), 0u);
        EXPECT_EQ(sender->queuedCount(), 0u);

        // The sender is usable again: a whole project loads to its end.
        Deliveries again;
        auto c = std::make_shared<MonitorLoaderV2>(again.callbacks(), sender, false, sim.gateway());
        c->loadNvrs("P0003", again.pages());
        ASSERT_TRUE(again.waitLoadEnds(1));
        ASSERT_TRUE(walk.waitFinished());
        EXPECT_TRUE(again.pagesSeen().back().isFinished);
        EXPECT_TRUE(first.finishedSeen().empty()) << "a shared sender's end belongs to its creator";
    }
}

}  // namespace
