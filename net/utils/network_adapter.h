#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace knet::utils {

// One IPv4 address of a network adapter, dotted texts.
struct AdapterAddress {
    std::string ip;
    std::string mask;
    // The adapter's first default gateway, the same for every address of one
    // adapter; "0.0.0.0" when it has none.
    std::string gateway;
};

// One network adapter of the machine.
struct NetworkAdapter {
    // In the order the system lists them; never empty.
    std::vector<AdapterAddress> addresses;
    // "%02x:%02x:%02x:%02x:%02x:%02x" over the first six bytes of the
    // hardware address (zeros where the link has fewer).
    std::string mac;
    std::string description;
    std::string name;
    // The link type as the system gives it (ARPHRD_*).
    uint32_t type = 0;
};

// Appends one record per adapter that has at least one usable IPv4 address
// (0.0.0.0 does not count). False when the system list cannot be read.
// Reentrant.
bool listAdapters(std::vector<NetworkAdapter>& out);

// The addresses of the first adapter whose mac text equals `mac` byte for
// byte (lower-case, colons); empty when there is none or the list cannot be
// read.
std::vector<AdapterAddress> findAdapterAddresses(const std::string& mac);

}  // namespace knet::utils
