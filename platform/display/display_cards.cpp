#include "platform/display/display_cards.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/display/pci_ids.h"

namespace platform {
namespace {

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// "card" followed by digits only; connectors ("card0-HDMI-A-1") and render
// nodes are skipped.
bool parseCardName(const char* name, unsigned* index) {
    if (std::string(name).compare(0, 4, "card") != 0 || name[4] == '\0') return false;
    unsigned value = 0;
    for (const char* p = name + 4; *p; ++p) {
        if (*p < '0' || *p > '9' || value > 100000) return false;
        value = value * 10 + unsigned(*p - '0');
    }
    *index = value;
    return true;
}

// A sysfs id file holds "0x8086\n".
uint32_t readId(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!in || !(in >> text)) return 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (end == text.c_str() || v > 0xFFFFFFFFul) return 0;
    return uint32_t(v);
}

std::string driverName(const std::string& deviceDir) {
    char target[PATH_MAX];
    const ssize_t n = readlink((deviceDir + "/driver").c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    target[n] = '\0';
    const std::string link(target);
    const size_t slash = link.rfind('/');
    return slash == std::string::npos ? link : link.substr(slash + 1);
}

std::string describe(const DisplayCard& card, const std::vector<std::string>& pciIdsPaths) {
    if (card.vendorId != 0) {
        const PciName name = lookupPciName(card.vendorId, card.deviceId, pciIdsPaths);
        if (!name.vendor.empty() && !name.device.empty()) return name.vendor + " " + name.device;
        char ids[32];
        std::snprintf(ids, sizeof ids, "[%04x:%04x]", unsigned(card.vendorId),
                      unsigned(card.deviceId));
        if (!name.vendor.empty()) return name.vendor + " " + ids;
        return card.driver.empty() ? std::string(ids) : card.driver + " " + ids;
    }
    return card.driver.empty() ? std::string("Unknown") : card.driver;
}

}  // namespace

std::vector<DisplayCard> listDisplayCards(const std::string& drmRoot,
                                          const std::vector<std::string>& pciIdsPaths) {
    std::vector<DisplayCard> cards;
    std::unique_ptr<DIR, DirCloser> dir(opendir(drmRoot.c_str()));
    if (!dir) return cards;
    while (const dirent* entry = readdir(dir.get())) {
        DisplayCard card;
        if (!parseCardName(entry->d_name, &card.index)) continue;
        const std::string deviceDir = drmRoot + "/" + entry->d_name + "/device";
        card.vendorId = readId(deviceDir + "/vendor");
        card.deviceId = readId(deviceDir + "/device");
        card.driver = driverName(deviceDir);
        cards.push_back(std::move(card));
    }
    std::sort(cards.begin(), cards.end(),
              [](const DisplayCard& a, const DisplayCard& b) { return a.index < b.index; });
    for (auto& card : cards) card.description = describe(card, pciIdsPaths);
    return cards;
}

std::vector<DisplayCard> listDisplayCards() {
    return listDisplayCards("/sys/class/drm", defaultPciIdsPaths());
}

}  // namespace platform
