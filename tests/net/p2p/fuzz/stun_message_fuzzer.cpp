// libFuzzer entry for the STUN answer parser (built by run_fuzzer.sh with
// clang, ASan and UBSan). Any datagram goes through both clients' bounds;
// a parse must stay inside the datagram and keep every text within bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/p2p/stun_message.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size > 4096) return 0;
    // An exact-size copy, so that any read past the datagram is caught.
    std::vector<uint8_t> datagram(data, data + size);
    for (const auto& options : {knet::p2p::StunCodecOptions::forStunClient(), knet::p2p::StunCodecOptions::forDetector()}) {
        knet::p2p::StunMessage m;
        const int r = knet::p2p::parseStunMessage(datagram.data(), static_cast<int>(size), &m, options);
        if (r != 0 && r != -1) std::abort();
        if (options.maxTextLength > 0 &&
            (m.username.size() > 256 || m.password.size() > 256 || m.serverName.size() > 256)) {
            std::abort();
        }
        if (options.maxIntegrityLength > 0 && m.messageIntegrity.size() > 20) std::abort();
        if (m.errorReason.size() > 255 || m.errorNumber > 99 || m.unknownAttributeCount > 8) std::abort();
        if (m.mapped.family != 0 && m.mapped.family != 1) std::abort();
    }
    return 0;
}
