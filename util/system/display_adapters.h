#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kutil::system {

// The machine's graphics adapters, for choosing a video back end and for
// the hardware report. These read the system's device lists: call them
// when a choice is made, not per frame.

struct DisplayAdapter {
    std::string description;  // the adapter's description text
    uint32_t vendorId = 0;    // PCI vendor identifier
};

// One entry per adapter in adapter order; the single entry {"Unknown", 0}
// when no adapter can be found.
std::vector<DisplayAdapter> displayAdapters();

// The adapters' names, at most 8; the single name "Unknown" when none can
// be read.
std::vector<std::string> videoControllerNames();
// The number of names videoControllerNames gives.
unsigned videoControllerCount();

}  // namespace kutil::system
