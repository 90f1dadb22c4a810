/*
 * Runs nine threads together: thread 0 puts points into the registry one at a time under the
 * unique lock, while the others ask the delegate about them and take no lock themselves. An id may
 * still be unknown, but a known point with too low a version, or one reported offline, adds to
 * torn, which must end at zero.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "app/registry/halvo_biz_media_delegate.h"
#include "app/registry/service_registry.h"
#include "business/halvo/monitor_points.h"
#include "net/npm/npm_dev_param.h"
#include "tests/support/run_together.h"

namespace {

// Player threads ask about devices while the tree fills the monitor points.
TEST(BizMediaDelegateConcurrency, PlayersAskingDuringAFillSeeWholePoints) {
    constexpr int kPlayers = 8;
    constexpr int kPoints = 300;
    ServiceRegistry registry;
    HalvoBizMediaDelegate delegate(registry);
    std::atomic<bool> filled{false};
    std::atomic<int> torn{0};
    halvo::test::runTogether(kPlayers + 1, [&](int index) {
        if (index == 0) {
            for (int i = 0; i < kPoints; ++i) {
                kbusiness::HalvoBusiness::deviceList::MonitorInfo point;
                point.deviceId = "PLY" + std::to_string(i);
                point.parentId = "0";
                point.isOnline = true;
                point.p2pSupportVersions = {"1.2", "1." + std::to_string(i % 10)};
                std::unique_lock<std::shared_mutex> fill(registry.monitorPointsMutex());
                registry.monitorPoints()->putDevice(point);
            }
            filled = true;
            return;
        }
        int rounds = 0;
        // At least two rounds end after the fill, so the last one starts with every point present.
        while (!filled.load() || rounds < 2) {
            for (int i = index; i < kPoints; i += kPlayers) {
                const std::string id = "PLY" + std::to_string(i);
                knet::npm::NPMDevParam params;
                // Asked before isPointOffline: a point may be put between the two calls, and the
                // other order would then count a whole point as torn.
                const bool known = delegate.getDevicePipeParams(id, params);
                const bool offline = delegate.isPointOffline(id);
                // Each point lists 1.2, so its greatest version by text is at least that: PLY8
                // gives 1.8, PLY10 gives 1.2.
                if (known && params.deviceRecord.stunVersion < "1.2") ++torn;
                if (known && offline) ++torn;  // a point, once there, is online
            }
            if (filled.load()) ++rounds;
        }
    });
    EXPECT_EQ(torn.load(), 0);
    EXPECT_FALSE(delegate.isPointOffline("PLY9"));
}

}  // namespace
