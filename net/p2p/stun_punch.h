#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "util/container/callback_message.h"

namespace knet::aio {
class UDPClient;
}

namespace knet::p2p {

// One of the two punch sockets of an attempt: the base socket (the one that
// asked the STUN server) or the socket on the fixed port.
struct PunchSocket {
    std::shared_ptr<aio::UDPClient> client;
    bool primed = false;       // the first low-TTL pair went out (or, drilling, the first datagram was handled)
    bool synReceived = false;  // the device's SYN arrived on this socket
    bool succeeded = false;    // this socket won; its descriptor has been handed on
    int32_t sendCount = 0;
    std::string name;
    std::string peerIp;  // where this socket last heard the device from; the ACKs go there
    int32_t peerPort = -1;
};

// One received punch datagram, or one socket error, on its way from an I/O
// thread to the thread that steps the protocol.
struct PunchRecvMsg : kutil::container::CallbackMessage {
    int32_t errorCode = 0;  // 0 for a datagram
    std::string data;       // the payload up to its first zero byte
    std::string fromIp;
    int32_t fromPort = -1;
    // The whole datagram had the shape of a UDT handshake control packet.
    bool udtHandshake = false;
    std::shared_ptr<aio::UDPClient> client;  // the client that received it
    // With fpMode 2 (one socket for both punch sockets): it came from the
    // device's fixed port and counts on the fixed-port socket.
    bool onFixedPort = false;
};

// The rules of the punch that need no socket.
namespace punch {

// The two sockets' names, as the log and the stream layer know them.
inline constexpr const char* kBaseName = "base fd";
inline constexpr const char* kFixedPortName = "fd on fixed port";

// Roles: 1 through (high TTL with port prediction), 2 hole drilling (low TTL
// from many ports), 3 origin strategy, 4 origin but passthrough, -1 the
// device does not cooperate (origin strategy).
constexpr int32_t kRoleThrough = 1;
constexpr int32_t kRoleDrilling = 2;
constexpr int32_t kRoleOrigin = 3;
constexpr int32_t kRoleOriginPassthrough = 4;
constexpr int32_t kRoleNoCooperation = -1;

// NAT types the role table names.
constexpr int32_t kNatPortRestricted = 6;
constexpr int32_t kNatSymmetric = 8;

// Attempts that may drill from probe sockets at the same time, and the
// probe sockets' spread around the own LAN port.
constexpr int32_t kMaxProbeSlots = 5;
constexpr int32_t kProbeSpread = 50;
// Datagrams of a through round: the spread around the device's port, then
// random ports.
constexpr int32_t kPredictSpread = 50;
constexpr int32_t kPredictRandom = 300;
// Budgets of the log record.
constexpr int32_t kThroughBudget = 400;
constexpr int32_t kDrillingBudget = 100;
// The TTL of the first pair while the hop count is unknown, and the default
// assumed when the system's cannot be read.
constexpr int32_t kLowTtlUnknownHops = 5;
constexpr int32_t kFallbackTtl = 128;
// One second between rounds.
constexpr int64_t kRoundMs = 1000;

// `fpMode` bits: the own NAT kept the port, the device's did.
constexpr int32_t kOwnPortKept = 1;
constexpr int32_t kDevicePortKept = 2;

// `punchFlags` bits written by the punch.
constexpr int32_t kFlagSameWan = 1;
constexpr int32_t kFlagFixedPort = 4;
constexpr int32_t kFlagPrediction = 8;

// The role for the two NAT types (A own, D device), the device's cooperation
// flags and the connection's request counter.
int32_t decidePunchRole(int32_t appNat, int32_t devNat, bool cooperation, bool hasRequestTimes,
                        bool undifferentiated, int32_t requestTimes);
// The port a device (or this client) listens on when its NAT keeps ports:
// base + 1000, wrapped into the range from 49152.
int32_t fixedPort(int32_t port);
// The TTL of low-TTL datagrams: one past the measured hop count, or 5.
int32_t lowTtl(int32_t wanTtl);

enum class Datagram { Syn, Ack, UdtHandshake, Trash };
// What a payload (up to its first zero byte) means for session `sid`;
// `udtHandshake` says the whole datagram had a UDT handshake's shape.
Datagram classify(const std::string& payload, bool udtHandshake, const std::string& sid);
// True when the datagram is a UDT version 4 handshake control packet: only
// those may stand for the device's ACK, a bare first byte 0x80 does not.
bool isUdtHandshake(const char* data, int length);
// The ACK of `sid`: its first byte incremented by one.
std::string ackOf(const std::string& sid);

// Process-wide: attempts holding a probe slot, and the sockets' default TTL
// (read once). Touched on the thread that steps the P2P context; atomic so
// that several contexts in one process stay sound.
extern std::atomic<int32_t> probeSlotCount;
extern std::atomic<int32_t> defaultTtl;

}  // namespace punch

}  // namespace knet::p2p
