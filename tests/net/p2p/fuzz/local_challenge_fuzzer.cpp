// libFuzzer entry for the reader of a LAN device's Digest challenge, which
// the local road answers once (built by run_fuzzer.sh with clang, ASan and
// UBSan). The input is the "WWW-Authenticate" value as the HTTP reader hands
// it over; the answer goes back as the "Authorization" header.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/aio/http_request_writer.h"
#include "net/p2p/p2p_http_client.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size > 8192) return 0;
    const std::string value(reinterpret_cast<const char*>(data), size);
    const std::string line = "WWW-Authenticate: " + value;
    std::string answer = "untouched";
    const bool made = knet::p2p::P2PHTTPClient::digestAuthorization("GET", line, "admin", "secret",
                                                                    "/stream?channel=1", answer);
    if (!made) {
        if (answer != "untouched") std::abort();
        return 0;
    }
    if (line.size() > knet::p2p::P2PHTTPClient::kMaxChallengeBytes) std::abort();
    if (answer.rfind("Digest username=\"admin\", realm=\"", 0) != 0) std::abort();
    // Made of the challenge's own pieces: a value fit for a header gives one.
    if (knet::aio::HTTPRequestWriter::isHeaderValue(value) && !knet::aio::HTTPRequestWriter::isHeaderValue(answer)) {
        std::abort();
    }
    return 0;
}
