// libFuzzer entry for the reader of "$"/"@" RTP packet streams (built by
// run_fuzzers.sh with clang). The first byte chooses the size of the pieces
// the rest arrives in (0: whole); the stream is read whole and in those
// pieces, as a socket may cut it anywhere. Both runs must end, give the same
// frames, answer only documented codes and keep the stream list coherent.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "media/demux/rtp_demux.h"
#include "tests/media/codec/es_queue_frames.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"

namespace {

using kmedia::demux::RTPDemux;

// Streams past this many get no queues: their packets stop the reader with
// -3, as a caller that binds only the streams it shows would see.
constexpr int kBoundStreams = 4;

void describeQueue(char kind, kutil::container::ESBufferQueue& q, std::string* out) {
    for (const auto& f : halvo::test::takeFrames(q)) {
        *out += kind + std::to_string(f.header.flags) + ":" + std::to_string(f.header.pts) + ":" +
                std::to_string(f.header.extra) + ":" + std::to_string(std::hash<std::string>()(f.data)) + ";";
    }
}

std::string run(const uint8_t* data, size_t size, size_t piece) {
    std::shared_ptr<kutil::container::SystemBuffer> input = kutil::container::SystemBuffer::create();
    input->allocate(1 << 17);
    RTPDemux demux;
    demux.setInput(input);
    std::unique_ptr<kutil::container::ESBufferQueue> video[kBoundStreams], audio[kBoundStreams];
    for (int i = 0; i < kBoundStreams; ++i) {
        video[i] = halvo::test::makeEsQueue(256, 1u << 20);
        audio[i] = halvo::test::makeEsQueue(256, 1u << 20);
    }
    // One record per queue and one of the answers: the order between
    // queues depends on when the consumer looks, not on the stream.
    std::string out, frames[2 * kBoundStreams];
    const auto take = [&] {
        for (int i = 0; i < kBoundStreams; ++i) {
            describeQueue('v', *video[i], &frames[2 * i]);
            describeQueue('a', *audio[i], &frames[2 * i + 1]);
        }
    };
    const auto all = [&] {
        take();
        for (const std::string& f : frames) out += "|" + f;
        return out;
    };
    size_t fed = 0;
    // Every answer but -4 consumes a packet or binds queues; -4 feeds or ends.
    const size_t limit = 4 * size + 1000;
    for (size_t step = 0;; ++step) {
        if (step > limit) std::abort();
        const int rc = demux.parseNext();
        take();
        if (rc < -5 || rc > 2) std::abort();
        if (rc != -4) out += "r" + std::to_string(rc) + ";";
        if (rc == 1) {
            for (const RTPDemux::Event& e : demux.events()) {
                const RTPDemux::StreamEntry* entry = demux.streamAt(e.index);
                if (!entry) std::abort();
                if (e.kind != RTPDemux::kRemoved && entry->id != e.id) std::abort();
                if (e.kind == RTPDemux::kRemoved && entry->id != -1) std::abort();
                if (e.kind != RTPDemux::kRemoved && e.index < kBoundStreams)
                    demux.bindQueues(e.index, video[e.index].get(), audio[e.index].get());
            }
        } else if (rc == -3 || rc == -5) {
            return all();
        } else if (rc == -2) {
            // The queues were emptied above: a queue still full would never
            // drain, and the packet would wait for good.
            std::abort();
        } else if (rc == -4) {
            if (fed < size) {
                const size_t n = std::min(piece, size - fed);
                if (input->write(data + fed, static_cast<int32_t>(n))) std::abort();
                fed += n;
            } else if (!demux.endOfInput()) {
                demux.setEndOfInput(true);
            } else {
                if (!demux.isDrained() && input->readableSize() >= 4 + RTPDemux::kPacketBytes) std::abort();
                return all();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 1 || size > 1 << 16) return 0;
    const size_t piece = data[0] == 0 ? size : data[0];
    if (run(data + 1, size - 1, size) != run(data + 1, size - 1, piece)) std::abort();
    return 0;
}
