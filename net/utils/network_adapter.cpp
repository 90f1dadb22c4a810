#include "net/utils/network_adapter.h"

#include <cstdio>

#include "platform/network_adapters/network_adapters.h"

namespace knet::utils {

namespace {

std::string macText(const std::vector<uint8_t>& bytes) {
    uint8_t b[6] = {};
    for (size_t i = 0; i < sizeof b && i < bytes.size(); ++i) b[i] = bytes[i];
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4],
                  b[5]);
    return text;
}

}  // namespace

bool listAdapters(std::vector<NetworkAdapter>& out) {
    std::vector<platform::AdapterRecord> records;
    if (!platform::readAdapters(records)) return false;
    for (platform::AdapterRecord& record : records) {
        NetworkAdapter adapter;
        adapter.mac = macText(record.hardwareAddress);
        adapter.description = std::move(record.description);
        adapter.name = std::move(record.name);
        adapter.type = record.type;
        for (platform::AdapterIPv4& ipv4 : record.addresses) {
            if (ipv4.ip == "0.0.0.0") continue;
            adapter.addresses.push_back({std::move(ipv4.ip), std::move(ipv4.mask), record.gateway});
        }
        if (!adapter.addresses.empty()) out.push_back(std::move(adapter));
    }
    return true;
}

std::vector<AdapterAddress> findAdapterAddresses(const std::string& mac) {
    std::vector<NetworkAdapter> adapters;
    if (!listAdapters(adapters)) return {};
    for (NetworkAdapter& adapter : adapters) {
        if (adapter.mac == mac) return std::move(adapter.addresses);
    }
    return {};
}

}  // namespace knet::utils
