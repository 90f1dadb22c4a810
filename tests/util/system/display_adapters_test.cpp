#include "util/system/display_adapters.h"

#include <gtest/gtest.h>

#include "platform/display/display_cards.h"

namespace {

using namespace kutil::system;

// The machine's own cards, as the layer lists them, are what the adapter
// list reports; a machine without any reports the one "Unknown" entry.
TEST(DisplayAdaptersTest, ReportsTheMachinesCards) {
    const auto cards = platform::listDisplayCards();
    const auto adapters = displayAdapters();
    const auto names = videoControllerNames();
    if (cards.empty()) {
        ASSERT_EQ(adapters.size(), 1u);
        EXPECT_EQ(adapters[0].description, "Unknown");
        EXPECT_EQ(adapters[0].vendorId, 0u);
        EXPECT_EQ(names, std::vector<std::string>{"Unknown"});
        EXPECT_EQ(videoControllerCount(), 1u);
        return;
    }
    ASSERT_EQ(adapters.size(), cards.size());
    for (size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(adapters[i].description, cards[i].description);
        EXPECT_EQ(adapters[i].vendorId, cards[i].vendorId);
    }
    ASSERT_EQ(names.size(), std::min<size_t>(cards.size(), 8));
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], cards[i].description);
    EXPECT_EQ(videoControllerCount(), names.size());
}

}  // namespace
