#include "platform/display/pci_ids.h"

#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

bool isHex4(const std::string& s, size_t at) {
    if (s.size() < at + 4) return false;
    for (size_t i = at; i < at + 4; ++i) {
        const char c = s[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

uint32_t hex4(const std::string& s, size_t at) {
    return uint32_t(std::strtoul(s.substr(at, 4).c_str(), nullptr, 16));
}

// The text after the id and its two separating spaces.
std::string nameAfter(const std::string& line, size_t idAt) {
    size_t start = idAt + 4;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    size_t end = line.size();
    while (end > start && (line[end - 1] == '\r' || line[end - 1] == ' ')) --end;
    return line.substr(start, end - start);
}

}  // namespace

PciName lookupPciName(uint32_t vendorId, uint32_t deviceId, const std::vector<std::string>& paths) {
    PciName name;
    for (const auto& path : paths) {
        std::ifstream in(path);
        if (!in) continue;
        bool inVendor = false;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            if (line[0] != '\t') {
                if (inVendor) break;  // the vendor's device list has ended
                // Device classes follow the vendors ("C 03  Display controller").
                if (line.compare(0, 2, "C ") == 0) break;
                if (isHex4(line, 0) && hex4(line, 0) == vendorId) {
                    inVendor = true;
                    name.vendor = nameAfter(line, 0);
                }
                continue;
            }
            // One tab: a device; two tabs: a subsystem of the device above.
            if (inVendor && line.size() > 1 && line[1] != '\t' && isHex4(line, 1) &&
                hex4(line, 1) == deviceId) {
                name.device = nameAfter(line, 1);
                break;
            }
        }
        return name;
    }
    return name;
}

const std::vector<std::string>& defaultPciIdsPaths() {
    static const std::vector<std::string> paths = {
        "/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids", "/usr/share/pci.ids"};
    return paths;
}

}  // namespace platform
