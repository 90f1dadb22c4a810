#include "util/system/display_adapters.h"

#include "platform/display/display_cards.h"

namespace kutil::system {
namespace {

constexpr size_t kMaxControllerNames = 8;
constexpr const char* kUnknown = "Unknown";

}  // namespace

std::vector<DisplayAdapter> displayAdapters() {
    std::vector<DisplayAdapter> adapters;
    for (const auto& card : platform::listDisplayCards())
        adapters.push_back({card.description, card.vendorId});
    if (adapters.empty()) adapters.push_back({kUnknown, 0});
    return adapters;
}

std::vector<std::string> videoControllerNames() {
    std::vector<std::string> names;
    for (const auto& card : platform::listDisplayCards()) {
        if (names.size() == kMaxControllerNames) break;
        names.push_back(card.description);
    }
    if (names.empty()) names.push_back(kUnknown);
    return names;
}

unsigned videoControllerCount() { return unsigned(videoControllerNames().size()); }

}  // namespace kutil::system
