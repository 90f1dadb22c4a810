#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The machine's graphics cards as the kernel's DRM subsystem lists them
// (/sys/class/drm/cardN), in card order.

struct DisplayCard {
    unsigned index = 0;     // N of cardN
    uint32_t vendorId = 0;  // PCI vendor, 0 when the card has none
    uint32_t deviceId = 0;  // PCI device, 0 when the card has none
    std::string driver;     // kernel driver ("i915", "amdgpu"), "" when unknown
    // The pci.ids name ("<vendor> <device>"); without the device's name,
    // the vendor's name or the driver, then the ids ("i915 [8086:3e92]");
    // without ids the driver, or "Unknown" when nothing is known.
    std::string description;
};

// Reads the cards under `drmRoot`; names come from the first readable
// pci.ids of `pciIdsPaths`. Empty when there is no card or no DRM folder.
std::vector<DisplayCard> listDisplayCards(const std::string& drmRoot,
                                          const std::vector<std::string>& pciIdsPaths);
// The same for this machine.
std::vector<DisplayCard> listDisplayCards();

}  // namespace platform
