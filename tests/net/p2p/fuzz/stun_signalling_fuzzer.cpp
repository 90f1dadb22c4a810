// libFuzzer entry for the readers of the device's STUN signalling replies
// (built by run_fuzzer.sh with clang, ASan and UBSan). Any reply text goes
// through both dialects' readers: nothing may throw or crash, and what they
// keep stays within the bounds the punch relies on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/p2p/stun_signalling.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    using namespace knet::p2p;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    knet::p2p::P2PParams params;
    params.sendPunchPacketNum = size % 2 == 0;
    for (const StunDialect* d : {&StunDialect::camel(), &StunDialect::snake()}) {
        StunProtocolVar var;
        stun_signalling::parseRequestP2PReply(*d, reply, var);
        if (var.sid.size() > stun_signalling::kMaxSidBytes) std::abort();
        StunProtocolVar punch;
        stun_signalling::parseIsPunchReadyReply(*d, &params, reply, punch);
        if (punch.sid.size() > stun_signalling::kMaxSidBytes) std::abort();
        // What was read goes out again in the next request.
        std::string body;
        stun_signalling::buildIsP2pReady(*d, var, &body);
        if (body.empty()) std::abort();
    }
    return 0;
}
