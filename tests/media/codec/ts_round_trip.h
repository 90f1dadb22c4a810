#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "media/codec/frame_split.h"
#include "media/codec/ts_mux.h"
#include "media/codec/wav_header.h"
#include "tests/media/codec/es_queue_frames.h"
#include "tests/media/codec/mux_queues.h"
#include "tests/media/demux/ts_demux_run.h"

namespace halvo::test {

// A program's frames as they reach a writer.
struct Frames {
    std::vector<QueuedFrame> video;
    std::vector<QueuedFrame> audio;
};

// Raw audio cut into frames of `bytes` (each behind a WAV header when one
// is given), stamped in 90 kHz from `bytesPerSecond`.
inline std::vector<QueuedFrame> audioFrames(const std::string& raw, size_t bytes, int64_t bytesPerSecond,
                                            const uint8_t* wavHeader) {
    std::vector<QueuedFrame> out;
    for (size_t at = 0; at + bytes <= raw.size(); at += bytes) {
        QueuedFrame f;
        f.header.setFrameType(kmedia::codec::kEsMediaFrame);
        f.header.setI(true);
        f.header.pts = f.header.dts = 90000 + int64_t(at) * 90000 / bytesPerSecond;
        if (wavHeader) {
            uint8_t header[kmedia::codec::kWavHeaderBytes];
            std::memcpy(header, wavHeader, sizeof header);
            const uint32_t size = static_cast<uint32_t>(bytes);
            std::memcpy(header + 40, &size, 4);
            f.data.assign(reinterpret_cast<const char*>(header), sizeof header);
        }
        f.data += raw.substr(at, bytes);
        out.push_back(std::move(f));
    }
    return out;
}

// The frames written as one program of a transport stream.
inline std::string writeTransportStream(const Frames& in, int32_t videoStreamType,
                                        const kmedia::demux::CSAudioInfo& audio) {
    kmedia::mux::TSMux mux;
    auto video = makeEsQueue(4096, 16u << 20);
    auto sound = makeEsQueue(4096, 4u << 20);
    for (const auto& f : in.video) putFrame(*video, f);
    for (const auto& f : in.audio) putFrame(*sound, f);
    mux.setQueues(0, video.get(), sound.get());
    mux.setStreamType(0, kmedia::mux::TSMux::kVideo, videoStreamType);
    mux.configureAudio(0, audio);
    kutil::container::SystemBuffer output;
    output.allocate(1 << 16);
    mux.setOutput(&output);
    std::string ts;
    for (int64_t step = 0; step < 10000000; ++step) {
        const int r = mux.writeNext();
        if (r == kmedia::mux::TSMux::kVideoDone) video->dropFront();
        if (r == kmedia::mux::TSMux::kAudioDone) sound->dropFront();
        if (r == kmedia::mux::TSMux::kOutputFull) drainOutput(output, &ts);
        if (r == kmedia::mux::TSMux::kQueueEmpty || r == kmedia::mux::TSMux::kNothingYet) break;
    }
    drainOutput(output, &ts);
    return ts;
}

// Writes the frames as a transport stream and demultiplexes it again, as a
// recording of a device stream arrives.
inline Frames throughTransportStream(const Frames& in, int32_t videoStreamType, const kmedia::demux::CSAudioInfo& audio) {
    auto out = runTsDemux(writeTransportStream(in, videoStreamType, audio), 1 << 16);
    return Frames{std::move(out.video), std::move(out.audio)};
}

}  // namespace halvo::test
