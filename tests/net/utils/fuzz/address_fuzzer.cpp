// libFuzzer entry for the address and MAC texts that replies and settings
// carry (built by run_fuzzers.sh with clang, ASan and UBSan). The input is
// up to three texts split at line breaks: an address, a second address and
// a mask. Each answer must agree with the system's own parser and survive
// a round trip through its printed form.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/utils/address.h"
#include "net/utils/mac_address.h"
#include "tests/support/fuzz/fuzz_check.h"

namespace {

// The host-order value inet_pton reads, when the text is one.
bool systemIPv4(const std::string& text, uint32_t* value) {
    if (text.find('\0') != std::string::npos) return false;
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
    *value = ntohl(address.s_addr);
    return true;
}

void checkAddress(const std::string& text) {
    uint32_t expected = 0;
    const bool v4 = knet::utils::isIPv4Address(text);
    FUZZ_CHECK(v4 == systemIPv4(text, &expected));
    const bool v6 = knet::utils::isIPv6Address(text);
    int family = -1;
    const bool known = knet::utils::getAddressFamily(text, &family);
    FUZZ_CHECK(known == (v4 || v6));
    FUZZ_CHECK(!known || family == (v4 ? AF_INET : AF_INET6));
    FUZZ_CHECK(knet::utils::getAddressFamily(text, nullptr) == known);
    // Any text may be read; only a valid one has a defined number.
    const uint32_t number = knet::utils::ipv4FromString(text);
    if (v4) {
        FUZZ_CHECK(number == expected);
        const std::string printed = knet::utils::ipv4ToString(number);
        FUZZ_CHECK(knet::utils::isIPv4Address(printed) && knet::utils::ipv4FromString(printed) == number);
        FUZZ_CHECK(knet::utils::isSameSubnet(text, printed, "255.255.255.255"));
    } else {
        FUZZ_CHECK(!knet::utils::isPrivateIPv4Address(text) && !knet::utils::isValidNetmask(text));
    }
    if (knet::utils::isValidNetmask(text)) {
        const uint32_t hostBits = ~expected;
        FUZZ_CHECK((hostBits & (hostBits + 1)) == 0);
    }

    const uint64_t mac = knet::utils::macFromString(text);
    FUZZ_CHECK(mac < (uint64_t{1} << 48));
    if (mac != 0) {
        FUZZ_CHECK(text.size() == 17);
        FUZZ_CHECK(knet::utils::macFromString(knet::utils::macToString(mac, ':')) == mac);
        FUZZ_CHECK(knet::utils::macFromString(knet::utils::macToString(mac, '-')) == mac);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size > 1024) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string parts[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t end = i < 2 ? input.find('\n', start) : std::string::npos;
        parts[i] = input.substr(std::min(start, input.size()), end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    checkAddress(input);
    for (const std::string& part : parts) checkAddress(part);

    const bool same = knet::utils::isSameSubnet(parts[0], parts[1], parts[2]);
    if (same) {
        uint32_t a = 0, b = 0, m = 0;
        FUZZ_CHECK(systemIPv4(parts[0], &a) && systemIPv4(parts[1], &b) && systemIPv4(parts[2], &m));
        FUZZ_CHECK((a & m) == (b & m) && knet::utils::isValidNetmask(parts[2]));
    }
    // Any 64-bit number prints as a MAC or as nothing.
    if (size >= 8) {
        uint64_t number = 0;
        std::memcpy(&number, data, sizeof number);
        const std::string text = knet::utils::macToString(number, static_cast<char>(data[0]));
        FUZZ_CHECK(text.empty() == (number >= (uint64_t{1} << 48)));
        FUZZ_CHECK(text.empty() || knet::utils::macFromString(text) == number);
    }
    return 0;
}
