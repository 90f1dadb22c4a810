#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/utils/error_text_registry.h"

namespace {

using knet::gateway::Error;

// Lookups on several threads while another thread swaps a category's table
// and adds new categories (so the category map grows and rehashes).
TEST(ErrorTextRegistryConcurrencyTest, LookupsWhileRegistering) {
    knet::utils::registerBuiltinErrorTexts();
    static const knet::utils::ErrorTextTable replacement = {{-10100, "replacement"}};
    static const knet::utils::ErrorTextTable extra = {{-1, "extra"}};

    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const std::string text = knet::utils::errorText(Error(-10100));
                if (text != "JSON消息体格式错误" && text != "replacement") ++unexpected;
                if (knet::utils::errorText(Error(-600126)) != "网络错误") ++unexpected;
            }
        });
    }
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            if (i % 2) {
                knet::utils::registerErrorTexts(1, &replacement);
            } else {
                knet::utils::registerBuiltinErrorTexts();
            }
            knet::utils::registerErrorTexts(10000 + i, &extra);
        }
    });
    writer.join();
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(unexpected.load(), 0);
    knet::utils::registerBuiltinErrorTexts();
    EXPECT_EQ(knet::utils::errorText(Error(-1, 10999)), "extra");
}

}  // namespace
