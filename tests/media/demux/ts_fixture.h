#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/codec/frame_split.h"
#include "tests/media/codec/es_queue_frames.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/temp_dir.h"

namespace halvo::test {

// Media frames (type 0) of a queue, each with the bytes of the side frames
// (parameter sets) that came before it, as a packet of a player would be.
inline std::vector<QueuedFrame> pictures(const std::vector<QueuedFrame>& frames) {
    std::vector<QueuedFrame> out;
    std::string pending;
    for (const QueuedFrame& f : frames) {
        if (f.header.frameType() == kmedia::codec::kEsSideFrame) {
            pending += f.data;
        } else if (f.header.frameType() == kmedia::codec::kEsMediaFrame) {
            out.push_back({f.header, pending + f.data});
            pending.clear();
        }
    }
    return out;
}

// Header-only frames that mark a gap (discontinuity) or not.
inline int countMarkers(const std::vector<QueuedFrame>& frames, bool discontinuity) {
    int n = 0;
    for (const QueuedFrame& f : frames) {
        if (f.header.frameType() == kmedia::codec::kEsMarkerFrame && f.header.hasFlag22() == discontinuity) ++n;
    }
    return n;
}

// The fixture stream, made once per suite: 10 s of noisy test pattern in
// H.264 with a key frame every 25 pictures and no B-frames, and AAC.
class TsFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        path_ = dir_->file("fixture.ts");
        auto made = ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-f", "lavfi", "-i",
                            "sine=f=440:r=48000", "-t", "10", "-vf", "noise=alls=30:allf=t+u", "-c:v", "libx264",
                            "-g", "25", "-bf", "0", "-x264-params", "log-level=error", "-c:a", "aac", "-b:a", "64k",
                            "-f", "mpegts", path_});
        made_ = made.exitCode == 0;
        error_ = made.err;
        ts_ = readWholeFile(path_);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(made_) << error_; }

    static inline TempDir* dir_ = nullptr;
    static inline std::string path_;
    static inline std::string ts_;
    static inline bool made_ = false;
    static inline std::string error_;
};

struct ProbedPacket {
    int64_t pts = -1, dts = -1;
    size_t size = 0;
    bool key = false;
};

// The packets of one stream of a file as ffprobe sees them.
inline std::vector<ProbedPacket> probePackets(const std::string& path, int streamIndex) {
    auto r = runCommand({"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pts,dts,size,flags", "-of",
                         "default=nw=1", path});
    std::vector<ProbedPacket> out;
    ProbedPacket p;
    int index = -1;
    for (auto& [key, value] : keyValues(r.out)) {
        if (key == "stream_index") index = std::stoi(value);
        if (key == "pts") p.pts = value == "N/A" ? -1 : std::stoll(value);
        if (key == "dts") p.dts = value == "N/A" ? -1 : std::stoll(value);
        if (key == "size") p.size = std::stoul(value);
        if (key == "flags") {
            p.key = value.find('K') != std::string::npos;
            if (index == streamIndex) out.push_back(p);
            p = ProbedPacket();
        }
    }
    return out;
}

// Equal counts, stamps, key flags and sizes.
inline void expectSamePackets(const std::vector<QueuedFrame>& ours, const std::vector<ProbedPacket>& theirs,
                              const char* what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(ours.size(), theirs.size());
    int keys = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(ours[i].header.pts, theirs[i].pts) << "packet " << i;
        ASSERT_EQ(ours[i].header.dts, theirs[i].dts) << "packet " << i;
        ASSERT_EQ(ours[i].header.isI(), theirs[i].key) << "packet " << i;
        ASSERT_EQ(ours[i].data.size(), theirs[i].size) << "packet " << i;
        keys += theirs[i].key ? 1 : 0;
    }
    EXPECT_GT(keys, 0);
}

// The fixture cut packet by packet: the first `keepTables` packets stay, of
// the others one in about `every` is dropped by `rng`.
template <typename Rng>
std::string dropPackets(const std::string& ts, int every, Rng& rng, int* dropped, size_t keepTables = 4) {
    std::string cut;
    *dropped = 0;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        if (at >= keepTables * 188 && rng() % static_cast<uint32_t>(every) == 0) {
            ++*dropped;
            continue;
        }
        cut.append(ts, at, 188);
    }
    return cut;
}

}  // namespace halvo::test
