#include "platform/network_adapters/network_adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace platform {

namespace {

// Longest line we take from a routing table; the kernel's lines are about
// 130 (IPv4) and 150 (IPv6) bytes. Longer lines are not routes we know.
constexpr size_t kMaxRouteLine = 512;

using FileHandle = std::unique_ptr<FILE, int (*)(FILE*)>;

FileHandle openTable(const char* path) { return FileHandle(std::fopen(path, "re"), &std::fclose); }

// Reads one line into `line`; false at the end. A line longer than the
// buffer is read to its end and reported as empty, so it matches nothing.
bool readLine(FILE* file, char (&line)[kMaxRouteLine]) {
    if (!std::fgets(line, sizeof line, file)) return false;
    if (!std::strchr(line, '\n') && !std::feof(file)) {
        int c;
        while ((c = std::fgetc(file)) != EOF && c != '\n') {
        }
        line[0] = '\0';
    }
    return true;
}

// One row of the IPv4 routing table that we use.
struct RouteRow {
    char iface[IFNAMSIZ + 1];
    unsigned destination;
    unsigned gateway;
    unsigned flags;
    unsigned mask;
};

bool parseRouteRow(const char* line, RouteRow& row) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; addresses
    // are the raw 32-bit words of the kernel, in hexadecimal.
    return std::sscanf(line, "%16s %x %x %x %*d %*u %*d %x", row.iface, &row.destination,
                       &row.gateway, &row.flags, &row.mask) == 5;
}

// An "unreachable" or "prohibit" default (a VPN's kill switch, a namespace
// cut off on purpose) is listed as up too, with the reject flag: it carries
// nothing.
bool isDefaultRoute(const RouteRow& row) {
    return row.destination == 0 && row.mask == 0 && (row.flags & RTF_UP) != 0 && (row.flags & RTF_REJECT) == 0;
}

std::string ipv4Text(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &address, text, sizeof text)) return "0.0.0.0";
    return text;
}

// First default gateway per interface, in the order of the routing table.
std::map<std::string, std::string> defaultGateways() {
    std::map<std::string, std::string> gateways;
    FileHandle table = openTable("/proc/net/route");
    if (!table) return gateways;
    char line[kMaxRouteLine];
    while (readLine(table.get(), line)) {
        RouteRow row{};
        if (!parseRouteRow(line, row) || !isDefaultRoute(row)) continue;
        if ((row.flags & RTF_GATEWAY) == 0) continue;
        in_addr address{};
        address.s_addr = row.gateway;  // the kernel prints the word as it lies in memory
        gateways.emplace(row.iface, ipv4Text(address));
    }
    return gateways;
}

bool hasIPv4DefaultRoute() {
    FileHandle table = openTable("/proc/net/route");
    if (!table) return false;
    char line[kMaxRouteLine];
    while (readLine(table.get(), line)) {
        RouteRow row{};
        if (parseRouteRow(line, row) && isDefaultRoute(row)) return true;
    }
    return false;
}

bool hasIPv6DefaultRoute() {
    FileHandle table = openTable("/proc/net/ipv6_route");
    if (!table) return false;
    char line[kMaxRouteLine];
    while (readLine(table.get(), line)) {
        // destination, prefix length, source, source prefix length, next hop,
        // metric, reference count, use, flags, interface.
        char destination[33] = {};
        unsigned prefixLength = 0;
        unsigned flags = 0;
        char iface[IFNAMSIZ + 1] = {};
        if (std::sscanf(line, "%32s %x %*s %*x %*s %*x %*x %*x %x %16s", destination, &prefixLength,
                        &flags, iface) != 4) {
            continue;
        }
        if (prefixLength != 0 || std::strspn(destination, "0") != 32) continue;
        // The kernel keeps an unreachable ::/0 on the loopback interface.
        if ((flags & RTF_UP) == 0 || (flags & RTF_REJECT) != 0) continue;
        return true;
    }
    return false;
}

// "eth0:1" (an address label) belongs to the adapter eth0.
std::string deviceName(const char* interfaceName) {
    const char* colon = std::strchr(interfaceName, ':');
    return colon ? std::string(interfaceName, colon) : std::string(interfaceName);
}

}  // namespace

bool readAdapters(std::vector<AdapterRecord>& out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> guard(list, &freeifaddrs);

    std::vector<AdapterRecord> found;
    auto recordOf = [&found](const std::string& name) -> AdapterRecord& {
        auto it = std::find_if(found.begin(), found.end(),
                               [&name](const AdapterRecord& r) { return r.name == name; });
        if (it != found.end()) return *it;
        AdapterRecord record;
        record.name = name;
        record.description = name;
        found.push_back(std::move(record));
        return found.back();
    };

    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name) continue;
        if ((entry->ifa_flags & IFF_LOOPBACK) != 0 || (entry->ifa_flags & IFF_UP) == 0) continue;
        AdapterRecord& record = recordOf(deviceName(entry->ifa_name));
        const sockaddr* address = entry->ifa_addr;
        if (!address) continue;
        if (address->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(address);
            const size_t length = std::min<size_t>(link->sll_halen, sizeof link->sll_addr);
            record.type = link->sll_hatype;
            record.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
        } else if (address->sa_family == AF_INET) {
            AdapterIPv4 ipv4;
            ipv4.ip = ipv4Text(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
            const sockaddr* mask = entry->ifa_netmask;
            ipv4.mask = (mask && mask->sa_family == AF_INET)
                            ? ipv4Text(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr)
                            : "0.0.0.0";
            record.addresses.push_back(std::move(ipv4));
        }
    }

    const std::map<std::string, std::string> gateways = defaultGateways();
    for (AdapterRecord& record : found) {
        auto it = gateways.find(record.name);
        if (it != gateways.end()) record.gateway = it->second;
        out.push_back(std::move(record));
    }
    return true;
}

bool hasDefaultRoute() { return hasIPv4DefaultRoute() || hasIPv6DefaultRoute(); }

}  // namespace platform
