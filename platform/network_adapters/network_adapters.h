#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One IPv4 address of an adapter, both texts in dotted form.
struct AdapterIPv4 {
    std::string ip;
    std::string mask;
};

// One network adapter as the system lists it.
struct AdapterRecord {
    // The interface name (eth0, wlp2s0, ...).
    std::string name;
    // The system keeps no separate description of an interface: its name.
    std::string description;
    // The link type of the interface (ARPHRD_ETHER, ARPHRD_IEEE80211, ...).
    uint32_t type = 0;
    // The link-layer address bytes; empty when the link has none.
    std::vector<uint8_t> hardwareAddress;
    // IPv4 addresses in the order the system lists them; may be empty.
    std::vector<AdapterIPv4> addresses;
    // The first default gateway through this adapter, "0.0.0.0" when none.
    std::string gateway = "0.0.0.0";
};

// Lists the machine's adapters that are up, the loopback interface left out
// (as a system adapter list has it), in the order of the system's interface
// list. Adapters without any IPv4 address are listed too. Returns false when
// the system list cannot be read.
//
// Reads the calling thread's network namespace. Reentrant.
bool readAdapters(std::vector<AdapterRecord>& out);

// The system's "connected" state: true when a default route is present.
bool hasDefaultRoute();

}  // namespace platform
