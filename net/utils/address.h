#pragma once

#include <cstdint>
#include <string>

// Small address chores shared by the network layer and the rest of the
// program. Stateless and reentrant: call them from any thread. None logs.
namespace knet::utils {

// An IPv4 address as a number is host order, the first dotted component in
// the most significant byte.

// "a.b.c.d" of the four bytes, most significant first.
std::string ipv4ToString(uint32_t ip);

// The number of a dotted quad. The text is expected to be a valid IPv4
// address (check with isIPv4Address first); components that cannot be read
// count as 0, and components are not masked to a byte.
uint32_t ipv4FromString(const std::string& text);

// The system's IPv4 / IPv6 text parser accepts the whole text.
bool isIPv4Address(const std::string& text);
// The same test under the name the settings input checks use.
inline bool isValidIPv4(const std::string& text) { return isIPv4Address(text); }
bool isIPv6Address(const std::string& text);

// AF_INET for an IPv4 text, else AF_INET6 for an IPv6 text, stored in
// *family when it is not null; false (and *family untouched) for neither.
bool getAddressFamily(const std::string& text, int* family);

// A valid IPv4 text whose ones all lie above its zeros (0.0.0.0 and
// 255.255.255.255 included).
bool isValidNetmask(const std::string& text);

// All three valid IPv4, the mask contiguous, and both addresses equal under
// the mask.
bool isSameSubnet(const std::string& ip1, const std::string& ip2, const std::string& mask);

// 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16; false for a text that is not
// valid IPv4.
bool isPrivateIPv4Address(const std::string& text);

// 0 .. 65535.
bool isValidPort(uint32_t value);

// The calling thread's last socket error (errno).
int lastSocketError();

}  // namespace knet::utils
