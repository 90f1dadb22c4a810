// libFuzzer target: what the cloud-storage HTTPS reader makes of a segment
// address (the server's base URL and path) and the byte range its index
// names, anywhere in the 64-bit range. No connection is made: the reader
// gets a client that is never connected. An address it takes must keep the
// range it was given.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "media/transport/cs_reader_http.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

class UnconnectedReader : public kmedia::transport::CSReaderHTTP {
public:
    UnconnectedReader() : CSReaderHTTP(nullptr) {}
    std::shared_ptr<knet::aio::HTTPClient> GetClient(const std::string&, int32_t, bool& created) override {
        // One client for every input: each would start a runner otherwise.
        static const auto client =
            knet::aio::HTTPClient::create(knet::aio::HTTPClient::kTransportSSL, knet::aio::signalRunnerOptions);
        created = false;
        client_ = client;
        return client;
    }
    void InstallDropConnection(std::function<void()>& target) override {
        target = [this] { client_.reset(); };
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    FuzzedDataProvider in(data, size);
    const int64_t start = in.ConsumeIntegral<int64_t>();
    const int64_t length = in.ConsumeIntegral<int64_t>();
    const std::string url = in.ConsumeRemainingBytesAsString();
    auto reader = std::make_shared<UnconnectedReader>();
    if (reader->Open(url, start, length, nullptr)) {
        if (reader->start() != start || reader->size() != length) std::abort();
    }
    reader->Close();
    return 0;
}
