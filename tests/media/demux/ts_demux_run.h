#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/demux/ts_demux.h"
#include "tests/media/codec/es_queue_frames.h"
#include "util/container/system_buffer.h"

namespace halvo::test {

// Everything a demultiplexer handed over for one program.
struct DemuxOutput {
    std::vector<QueuedFrame> video;
    std::vector<QueuedFrame> audio;
    std::vector<int> results;  // parse results other than 0, -4 in order
    bool finished = false;     // reached the end of the input
};

// Feeds `ts` in pieces of `fragment` bytes through an input ring of
// `ringBytes`, parsing until the demultiplexer asks for more, attaches
// queues to the first program it reports and takes every frame the moment
// it completes. Stops at the end of the input, or after `maxSteps` parse calls.
inline DemuxOutput runTsDemux(const std::string& ts, size_t fragment, int32_t ringBytes = 1 << 20,
                              int64_t maxSteps = INT64_MAX,
                              const std::function<void(kmedia::demux::TSDemux&)>& setup = {}) {
    DemuxOutput out;
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(ringBytes);
    kmedia::demux::TSDemux demux;
    demux.setKeyFrameDetection(true);
    demux.setSplitMode(1);
    demux.setInput(input);
    if (setup) setup(demux);
    auto video = makeEsQueue(4096, 32u << 20);
    auto audio = makeEsQueue(4096, 8u << 20);
    size_t fed = 0;
    for (int64_t step = 0; step < maxSteps; ++step) {
        const int r = demux.parse();
        if (r == kmedia::demux::TSDemux::kTablesChanged) {
            for (const auto& change : demux.changes()) {
                const int32_t index = demux.entryIndexOf(change.programNumber);
                if (index >= 0) demux.attachQueues(video.get(), audio.get(), index);
            }
        }
        for (auto& f : takeFrames(*video)) out.video.push_back(std::move(f));
        for (auto& f : takeFrames(*audio)) out.audio.push_back(std::move(f));
        if (r != 0 && r != kmedia::demux::TSDemux::kNeedData) out.results.push_back(r);
        if (r == kmedia::demux::TSDemux::kNeedData) {
            if (fed < ts.size()) {
                const size_t n = std::min({fragment, ts.size() - fed, static_cast<size_t>(input->writableSize())});
                input->write(ts.data() + fed, static_cast<int32_t>(n));
                fed += n;
            } else if (!demux.isDraining()) {
                demux.setDraining();
            }
        } else if (demux.isDraining() && input->readableSize() == 0 && r == kmedia::demux::TSDemux::kBroken) {
            out.finished = true;
            break;
        }
        if (fed == ts.size() && !demux.isDraining() && demux.needsMoreData()) demux.setDraining();
    }
    return out;
}

// One line per frame: type, flags, stamps, extra and a digest of the bytes.
inline std::string describeFrames(const std::vector<QueuedFrame>& frames) {
    std::string s;
    for (const auto& f : frames) {
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : f.data) h = (h ^ c) * 1099511628211ull;
        s += std::to_string(f.header.flags) + " " + std::to_string(f.header.pts) + " " +
             std::to_string(f.header.dts) + " " + std::to_string(f.header.extra) + " " +
             std::to_string(f.data.size()) + " " + std::to_string(h) + "\n";
    }
    return s;
}

}  // namespace halvo::test
