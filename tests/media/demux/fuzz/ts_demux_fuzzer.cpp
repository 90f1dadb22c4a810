// libFuzzer entry for the transport-stream demultiplexer (built by
// run_fuzzer.sh with clang). The input is fed whole and in small pieces;
// both runs must end, give the same frames, and never touch memory they do
// not own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "media/demux/ts_demux.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"

namespace {

std::string demux(const uint8_t* data, size_t size, size_t piece) {
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(1 << 16);
    kmedia::demux::TSDemux d;
    d.setKeyFrameDetection(true);
    d.setSplitMode(1);
    d.setInput(input);
    auto pool = std::make_shared<kutil::RefCountMemPool>(1u << 20, true, 0);
    kutil::container::ESBufferQueue video(512, pool, true);
    kutil::container::ESBufferQueue audio(512, pool, true);
    std::string out;
    size_t fed = 0;
    // Every step consumes bytes or completes something: a bound on the
    // steps catches a demultiplexer that stops making progress.
    const size_t limit = 8 * size + 10000;
    for (size_t step = 0;; ++step) {
        if (step > limit) std::abort();
        const int r = d.parse();
        if (r == kmedia::demux::TSDemux::kTablesChanged) {
            for (const auto& c : d.changes()) {
                const int32_t i = d.entryIndexOf(c.programNumber);
                if (i >= 0) d.attachQueues(&video, &audio, i);
            }
        }
        for (auto* q : {&video, &audio}) {
            while (q->size() > 0) {
                const auto& f = q->front()->value;
                out += std::to_string(f.flags) + ":" + std::to_string(f.pts) + ":" + std::to_string(q->frontSize()) + ";";
                q->dropFront();
            }
        }
        if (r == kmedia::demux::TSDemux::kNeedData) {
            if (fed < size) {
                const size_t n = std::min(piece, size - fed);
                input->write(data + fed, static_cast<int32_t>(n));
                fed += n;
            } else if (!d.isDraining()) {
                d.setDraining();
            }
        } else if (r == kmedia::demux::TSDemux::kBroken && d.isDraining() && input->readableSize() == 0) {
            return out;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog(kutil::Log::Error);
    if (size > 1 << 20) return 0;
    if (demux(data, size, 1 << 16) != demux(data, size, 7)) std::abort();
    return 0;
}
