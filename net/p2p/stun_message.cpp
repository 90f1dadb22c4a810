#include "net/p2p/stun_message.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "util/log/log.h"

namespace knet::p2p {
namespace {

const char* const kTag = "stun client";

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t read32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void write16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void write32(uint8_t* p, uint32_t v) {
    write16(p, static_cast<uint16_t>(v >> 16));
    write16(p + 2, static_cast<uint16_t>(v));
}

bool fillRandom(uint8_t* p, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = getrandom(p + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool parseAddress(const uint8_t* value, int length, StunAddress* out, const StunCodecOptions& o) {
    if (length != 8) {
        kutil::Log::print(o.addressLogLevel, kTag,
                          "StunClient Message attribute address, size not match, %d != %d\n", length, 8);
        return false;
    }
    if (value[1] != 1) {
        kutil::Log::print(o.addressLogLevel, kTag,
                          "StunClient Message attribute address, we only support IPV4 family, %d != IPV4(%d)\n",
                          value[1], 1);
        return false;
    }
    out->family = value[1];
    out->port = read16(value + 2);
    out->address = read32(value + 4);
    return true;
}

bool parseText(const uint8_t* value, int length, int bound, std::string* out) {
    if (length % 4 != 0 || (bound > 0 && length > bound)) {
        kutil::Log::print(kutil::Log::Error, kTag,
                          "StunClient Message attribute string length not match or not align on word "
                          "boundaries or buffer not enough, %d\n",
                          length);
        return false;
    }
    out->assign(reinterpret_cast<const char*>(value), static_cast<size_t>(length));
    return true;
}

StunAddress* addressSlot(uint16_t type, StunMessage* m, const char** failure) {
    switch (type) {
    case 0x0001: *failure = "StunClient Message attribute parse mapped address failed\n"; return &m->mapped;
    case 0x0002: *failure = "StunClient Message attribute parse response address failed\n"; return &m->response;
    case 0x0004: *failure = "StunClient Message attribute parse source address failed\n"; return &m->source;
    case 0x0005: *failure = "StunClient Message attribute parse change address failed\n"; return &m->changed;
    case 0x000B: *failure = "StunClient Message attribute parse reflectedFrom failed\n"; return &m->reflectedFrom;
    case 0x8020: *failure = "StunClient Message attribute parse xorMappedAddress failed\n"; return &m->xorMapped;
    case 0x8050: *failure = "StunClient Message attribute parse secondary address failed\n"; return &m->secondary;
    default: return nullptr;
    }
}

// One attribute's value; false fails the parse (messages already logged).
bool parseAttribute(uint16_t type, const uint8_t* value, int length, StunMessage* m,
                    const StunCodecOptions& o) {
    const char* failure = nullptr;
    if (StunAddress* slot = addressSlot(type, m, &failure)) {
        if (parseAddress(value, length, slot, o)) return true;
        kutil::Log::print(kutil::Log::Error, kTag, "%s", failure);
        return false;
    }
    switch (type) {
    case 0x0003:
        if (length != 4) {
            kutil::Log::print(kutil::Log::Error, kTag,
                              "StunClient Message attribute change request length not match, %d != %d\n",
                              length, 4);
            return false;
        }
        m->changeRequest = read32(value);
        return true;
    case 0x0006:
    case 0x0007:
    case 0x8022:
    case 0x0008: {
        std::string* out = type == 0x0006   ? &m->username
                           : type == 0x0007 ? &m->password
                           : type == 0x8022 ? &m->serverName
                                            : &m->messageIntegrity;
        const int bound = type == 0x0008 ? o.maxIntegrityLength : o.maxTextLength;
        if (parseText(value, length, bound, out)) return true;
        kutil::Log::print(kutil::Log::Error, kTag,
                          type == 0x0006   ? "StunClient Message attribute parse username failed\n"
                          : type == 0x0007 ? "StunClient Message attribute parse password failed\n"
                          : type == 0x8022 ? "StunClient Message attribute parse ServerName failed\n"
                                           : "StunClient Message attribute parse MessageIntegrity failed\n");
        return false;
    }
    case 0x0009: {
        if (length < 5 || length % 4 != 0) {
            kutil::Log::print(kutil::Log::Error, kTag,
                              "StunClient Message attribute error length not match or not align on word "
                              "boundaries or buffer not enough, %d\n",
                              length);
            kutil::Log::print(kutil::Log::Error, kTag, "StunClient Message attribute parse errorMessage failed\n");
            return false;
        }
        m->errorClass = value[2];
        m->errorNumber = static_cast<uint8_t>(value[3] % 100);
        const int reason = length - 4 > 255 ? 255 : length - 4;
        // The reason ends at its first zero byte, as a terminated text would.
        const char* text = reinterpret_cast<const char*>(value + 4);
        m->errorReason.assign(text, strnlen(text, static_cast<size_t>(reason)));
        return true;
    }
    case 0x000A:
        if (length > 16 || length % 4 != 0) {
            kutil::Log::print(kutil::Log::Error, kTag,
                              "StunClient Message attribute unknow length not match or not align on word "
                              "boundaries or buffer not enough, %d\n",
                              length);
            kutil::Log::print(kutil::Log::Error, kTag,
                              "StunClient Message attribute parse unknowAttribute failed\n");
            return false;
        }
        m->unknownAttributeCount = length / 2;
        for (int i = 0; i < m->unknownAttributeCount; ++i) m->unknownAttributes[i] = read16(value + 2 * i);
        return true;
    case 0x8021:
        m->xorOnly = true;
        return true;
    default:
        kutil::Log::print(kutil::Log::Error, kTag, "StunClient Message does not support attribute %d, %d\n", type,
                          length);
        return type >= 0x8000;
    }
}

}  // namespace

int buildBindingRequest(uint8_t* buffer, int capacity, uint32_t flags, StunTransactionId& id) {
    if (!buffer || capacity < kStunRequestSize) return -1;
    StunTransactionId fresh{};
    if (!fillRandom(fresh.data(), fresh.size())) return -1;
    write16(buffer, 0x0001);
    write16(buffer + 2, 8);
    std::memcpy(buffer + 4, fresh.data(), fresh.size());
    write16(buffer + 20, 0x0003);
    write16(buffer + 22, 4);
    write32(buffer + 24, flags);
    id = fresh;
    return kStunRequestSize;
}

int buildStunRequest(int test, uint8_t* buffer, int capacity, StunTransactionId& id,
                     const StunCodecOptions& options) {
    uint32_t flags = 0;
    switch (test) {
    case 1: flags = 0; break;
    case 2: flags = 0x06; break;
    case 3: flags = 0x02; break;
    default:
        kutil::Log::print(options.buildLogLevel, kTag, "StunClient error, no such test\n");
        return -1;
    }
    const int length = buildBindingRequest(buffer, capacity, flags, id);
    if (length <= 0) {
        kutil::Log::print(options.buildLogLevel, kTag, "StunClient BuildStunRequest failed, TestI failed\n");
        return -1;
    }
    return length;
}

int parseStunMessage(const uint8_t* data, int length, StunMessage* message, const StunCodecOptions& options) {
    if (!data || !message || length < kStunHeaderSize) {
        kutil::Log::print(kutil::Log::Error, kTag, "StunClient Message error, parse failed, %p, %d, %p\n",
                          static_cast<const void*>(data), length, static_cast<void*>(message));
        return -1;
    }
    message->type = read16(data);
    message->length = read16(data + 2);
    std::memcpy(message->transactionId.data(), data + 4, message->transactionId.size());
    if (message->length + kStunHeaderSize != length) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "StunClient Message length does not match the real length, [%d] != [%d]\n",
                          message->length + kStunHeaderSize, length);
        return -1;
    }
    int remaining = message->length;
    const uint8_t* p = data + kStunHeaderSize;
    while (remaining > 0) {
        if (remaining < 4) {
            kutil::Log::print(kutil::Log::Error, kTag, "StunClient Message can not get the whole attribute head\n");
            return -1;
        }
        const uint16_t type = read16(p);
        const int attrLength = read16(p + 2);
        if (remaining - 4 < attrLength) {
            kutil::Log::print(kutil::Log::Error, kTag,
                              "StunClient Message attribute length and payload length does not match\n");
            return -1;
        }
        if (!parseAttribute(type, p + 4, attrLength, message, options)) return -1;
        p += attrLength + 4;
        remaining -= attrLength + 4;
    }
    return 0;
}

std::string stunIpText(uint32_t address) {
    in_addr a{};
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool isLocalIpv4Address(uint32_t address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        found = ntohl(in->sin_addr.s_addr) == address;
    }
    freeifaddrs(list);
    return found;
}

}  // namespace knet::p2p
