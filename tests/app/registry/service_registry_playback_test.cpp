#include "app/registry/service_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(ServiceRegistryPlayback, OneContextMadeOnFirstUse) {
    ServiceRegistry registry;
    std::vector<std::shared_ptr<kbusiness::HalvoBusiness::playback::HalvoPlaybackContext>> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] { seen[i] = registry.playbackContext(); });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(seen[0]);
    for (const auto& context : seen) EXPECT_EQ(context, seen[0]);
    EXPECT_EQ(registry.playbackContext(), seen[0]);
}

}  // namespace
