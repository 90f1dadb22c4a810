// libFuzzer target: a stored cloud-storage clip read back by the local-file
// reader. The input is the clip's bytes and the byte range its index names
// (anywhere in the 64-bit range); the transfer must end, be told once, and
// leave in the buffer exactly the clip's bytes of that range.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "media/transport/cs_reader_file.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

struct Told : kmedia::transport::CSReader::Callback {
    void OnReaderError(int32_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++errors;
        changed.notify_all();
    }
    void OnReaderFinished() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++finishes;
        changed.notify_all();
    }
    bool waitForEnd() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(5),
                                  [&] { return finishes + errors > 0; });
    }
    std::mutex mutex;  // guards errors and finishes
    std::condition_variable changed;
    int errors = 0;
    int finishes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    static const std::string path = [] {
        static std::string name = "/tmp/cs_reader_file_fuzzer." + std::to_string(getpid()) + ".bin";
        std::atexit([] { unlink(name.c_str()); });
        return name;
    }();
    FuzzedDataProvider in(data, size);
    const int64_t start = in.ConsumeBool() ? in.ConsumeIntegral<int64_t>() : in.ConsumeIntegralInRange<int64_t>(0, 70000);
    const int64_t length = in.ConsumeBool() ? in.ConsumeIntegral<int64_t>() : in.ConsumeIntegralInRange<int64_t>(-1, 70000);
    const std::string clip = in.ConsumeRemainingBytesAsString();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << clip;

    auto buffer = std::shared_ptr<kutil::container::SystemBuffer>(kutil::container::SystemBuffer::create());
    if (!buffer->allocate(1 << 20)) return 0;
    Told told;
    kmedia::transport::CSReaderFile reader(nullptr);
    if (!reader.Open(path, start, length, &told)) {
        // Only a range the file cannot seek to is refused.
        if (start <= 0) std::abort();
        return 0;
    }
    if (reader.start() != start || reader.size() != length) std::abort();
    if (reader.Read(buffer) != 0) std::abort();
    if (!told.waitForEnd()) std::abort();  // the transfer must end and say so
    if (told.finishes == 1 && !reader.IsFinished()) std::abort();
    if (told.errors == 0) {
        // A start before the file reads from its beginning.
        const size_t from = start <= 0 ? 0 : static_cast<size_t>(std::min<int64_t>(start, clip.size()));
        const size_t count = length < 0 ? std::string::npos : static_cast<size_t>(std::min<int64_t>(length, clip.size()));
        const std::string want = clip.substr(from, count);
        auto hold = reader.LockBuffer();
        if (buffer->readableSize() != static_cast<int32_t>(want.size())) std::abort();
        std::string got(want.size(), '\0');
        if (!want.empty() && buffer->peek(0, static_cast<int32_t>(got.size()), got.data())) std::abort();
        if (got != want) std::abort();
    }
    reader.Close();
    return 0;
}
