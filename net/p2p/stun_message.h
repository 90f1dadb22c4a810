#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace knet::p2p {

// The NAT types a detection can end in (only even values occur).
enum NatType : int {
    OpenInternet = 0,
    FullCone = 2,
    RestrictedCone = 4,
    PortRestrictedCone = 6,
    SymmetricNat = 8,
    SymmetricFirewall = 10,
    UdpBlocked = 12,
    Unknown = 14,
};

using StunTransactionId = std::array<uint8_t, 16>;

struct StunAddress {
    uint8_t family = 0;
    uint16_t port = 0;     // host order
    uint32_t address = 0;  // IPv4, host order
};

// A parsed classic STUN message; a fresh record is all zeros.
struct StunMessage {
    uint16_t type = 0;
    uint16_t length = 0;
    StunTransactionId transactionId{};
    uint32_t changeRequest = 0;
    bool xorOnly = false;
    std::string username;
    std::string password;
    std::string serverName;
    std::string messageIntegrity;
    StunAddress mapped;
    StunAddress response;
    StunAddress source;
    StunAddress changed;
    StunAddress reflectedFrom;
    StunAddress xorMapped;
    StunAddress secondary;
    std::array<uint16_t, 8> unknownAttributes{};
    int unknownAttributeCount = 0;
    uint8_t errorClass = 0;
    uint8_t errorNumber = 0;
    std::string errorReason;
};

// What sets the two clients' codecs apart: the bounds on texts and
// integrity bytes, and how loudly each complains.
struct StunCodecOptions {
    // 0: no upper bound (the datagram still bounds every value).
    int maxTextLength = 0;
    int maxIntegrityLength = 0;
    // Level of the address decoder's own messages.
    int addressLogLevel = 4;
    // Level of buildRequest's failure messages.
    int buildLogLevel = 4;

    // The mapped-address client: texts up to 256 bytes, integrity up to 20.
    static StunCodecOptions forStunClient() { return {256, 20, 4, 1}; }
    // The NAT-type detector.
    static StunCodecOptions forDetector() { return {0, 0, 1, 4}; }
};

constexpr int kStunBufferSize = 2048;
constexpr int kStunHeaderSize = 20;
constexpr int kStunRequestSize = 28;

// Writes a Binding Request with one CHANGE-REQUEST attribute holding `flags`
// and a fresh transaction ID (returned through `id`) into `buffer` of
// `capacity` bytes. Returns its length (28), or -1 when it does not fit or no
// random bytes could be had.
int buildBindingRequest(uint8_t* buffer, int capacity, uint32_t flags, StunTransactionId& id);

// Wraps the builder for test 1 (no flags), 2 (change IP and port) and 3
// (change port). Returns the length, or -1.
int buildStunRequest(int test, uint8_t* buffer, int capacity, StunTransactionId& id,
                     const StunCodecOptions& options);

// Fills `message` from the datagram; 0 on success, -1 on failure (fields
// decoded before the failure stay). Never reads past `length`, never throws.
// Without options it reads as the mapped-address client does.
int parseStunMessage(const uint8_t* data, int length, StunMessage* message,
                     const StunCodecOptions& options = StunCodecOptions::forStunClient());

// "a.b.c.d" of a host-order IPv4 address.
std::string stunIpText(uint32_t address);

}  // namespace knet::p2p

namespace knet::p2p {

// Whether the host-order IPv4 address is one of this host's interface
// addresses. Binding a socket to the mapped address cannot tell this on
// Linux: the asking socket itself already holds that port.
bool isLocalIpv4Address(uint32_t address);

}  // namespace knet::p2p
