/*
 * Converts IPv4 texts to host-order numbers and back, and answers yes-or-no questions about
 * addresses, netmasks and ports. The address tests rely on inet_pton through parse; the mask,
 * subnet and private-range tests first take a number from parseIPv4, so a text that does not parse
 * makes them false. ipv4FromString stands apart: it reads with sscanf and reports no failure.
 */
#include "net/utils/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

namespace knet::utils {

namespace {

// The system parser reads a C string, so a text with a NUL inside would be
// judged by its first part only; such a text is no address.
bool parse(int family, const std::string& text, void* out) {
    if (text.find('\0') != std::string::npos) return false;
    return inet_pton(family, text.c_str(), out) == 1;
}

// Host-order number of a valid IPv4 text.
bool parseIPv4(const std::string& text, uint32_t* number) {
    in_addr address{};
    if (!parse(AF_INET, text, &address)) return false;
    *number = ntohl(address.s_addr);
    return true;
}

bool isContiguous(uint32_t mask) {
    const uint32_t hostBits = ~mask;
    return (hostBits & (hostBits + 1)) == 0;
}

}  // namespace

std::string ipv4ToString(uint32_t ip) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (ip >> 24) & 0xffu, (ip >> 16) & 0xffu,
                  (ip >> 8) & 0xffu, ip & 0xffu);
    return text;
}

uint32_t ipv4FromString(const std::string& text) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return (a << 24) | (b << 16) | (c << 8) | d;
}

bool isIPv4Address(const std::string& text) {
    in_addr address{};
    return parse(AF_INET, text, &address);
}

bool isIPv6Address(const std::string& text) {
    in6_addr address{};
    return parse(AF_INET6, text, &address);
}

bool getAddressFamily(const std::string& text, int* family) {
    int found;
    if (isIPv4Address(text)) {
        found = AF_INET;
    } else if (isIPv6Address(text)) {
        found = AF_INET6;
    } else {
        return false;
    }
    if (family) *family = found;
    return true;
}

bool isValidNetmask(const std::string& text) {
    uint32_t mask = 0;
    return parseIPv4(text, &mask) && isContiguous(mask);
}

bool isSameSubnet(const std::string& ip1, const std::string& ip2, const std::string& mask) {
    uint32_t a = 0, b = 0, m = 0;
    if (!parseIPv4(ip1, &a) || !parseIPv4(ip2, &b) || !parseIPv4(mask, &m)) return false;
    return isContiguous(m) && (a & m) == (b & m);
}

bool isPrivateIPv4Address(const std::string& text) {
    uint32_t ip = 0;
    if (!parseIPv4(text, &ip)) return false;
    return (ip & 0xff000000u) == 0x0a000000u      // 10.0.0.0/8
           || (ip & 0xfff00000u) == 0xac100000u   // 172.16.0.0/12
           || (ip & 0xffff0000u) == 0xc0a80000u;  // 192.168.0.0/16
}

bool isValidPort(uint32_t value) { return value <= 65535; }

// Read it straight after the failed call, before another library call can change errno.
int lastSocketError() { return errno; }

}  // namespace knet::utils
