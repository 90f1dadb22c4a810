#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Names of PCI vendors and devices from the pci.ids database that desktop
// systems carry (package pci.ids or hwdata).

struct PciName {
    std::string vendor;  // "" when the vendor is not listed
    std::string device;  // "" when the device is not listed under it
};

// Looks the pair up in the first readable file of `paths`.
PciName lookupPciName(uint32_t vendorId, uint32_t deviceId, const std::vector<std::string>& paths);

// Where Debian and other distributions put the database.
const std::vector<std::string>& defaultPciIdsPaths();

}  // namespace platform
