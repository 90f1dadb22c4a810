#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "media/codec/frame_split.h"
#include "media/demux/cs_demux.h"
#include "tests/media/codec/es_queue_frames.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "util/crypto/digest.h"
#include "util/log/log.h"

namespace halvo::test {

// The key and IV csgen encrypts with unless told otherwise.
constexpr const char* kCsKey = "00112233445566778899aabbccddeeff";
constexpr const char* kCsIv = "0f0e0d0c0b0a09080706050403020100";
// The engine's source buffer for cloud-storage data.
constexpr int32_t kCsInputBytes = 385024;

// What csgen wrote beside a stream: its units and their frames (plaintext).
struct CsManifest {
    struct Frame {
        int media = 0, type = 0;
        size_t size = 0;
        int64_t pts = 0;
        int flags = 0, dtsOffset = 0;
        std::string md5;
    };
    struct Unit {
        size_t offset = 0, size = 0;
        size_t kept = 0;  // frames a reader gets from the unit (all, unless damaged)
        bool truncated = false;
        std::vector<Frame> frames;
    };
    std::vector<Unit> units;
};

struct CsStream {
    std::string bytes;
    CsManifest manifest;
    std::string error;  // csgen's complaint, empty when it ran
};

inline CsManifest readCsManifest(const std::string& text) {
    CsManifest m;
    std::istringstream in(text);
    std::string kind;
    while (in >> kind) {
        if (kind == "unit") {
            CsManifest::Unit u;
            int truncated = 0;
            in >> u.offset >> u.size >> u.kept >> truncated;
            u.truncated = truncated != 0;
            m.units.push_back(u);
        } else if (kind == "frame") {
            CsManifest::Frame f;
            in >> f.media >> f.type >> f.size >> f.pts >> f.flags >> f.dtsOffset >> f.md5;
            if (!m.units.empty()) m.units.back().frames.push_back(f);
        } else {
            std::string rest;
            std::getline(in, rest);
        }
    }
    return m;
}

// Elementary streams made once per suite with ffmpeg: 2 s of noisy test
// pattern at 25 pictures a second in H.264 (key every 25, no B-frames),
// H.265 and MJPEG, AAC in ADTS at 48 kHz and raw G.711 A-law at 8 kHz.
class CsMedia : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        const std::string src = "testsrc2=s=160x120:r=25";
        const std::vector<std::vector<std::string>> makes = {
            {"-f", "lavfi", "-i", src, "-t", "2", "-vf", "noise=alls=20:allf=t+u", "-c:v", "libx264", "-g", "25",
             "-bf", "0", "-x264-params", "log-level=error", media("t.h264")},
            {"-f", "lavfi", "-i", src, "-t", "2", "-c:v", "libx265", "-g", "25", "-x265-params", "log-level=error",
             media("t.h265")},
            {"-f", "lavfi", "-i", src, "-t", "2", "-c:v", "mjpeg", "-f", "mjpeg", media("t.mjpeg")},
            {"-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "2", "-c:a", "aac", "-b:a", "64k", "-f", "adts",
             media("t.aac")},
            {"-f", "lavfi", "-i", "sine=f=440:r=8000", "-t", "2", "-c:a", "pcm_alaw", "-f", "alaw", media("t.alaw")},
        };
        made_ = true;
        for (const auto& args : makes) {
            const auto r = ffmpeg(args);
            if (r.exitCode != 0) {
                made_ = false;
                error_ += r.err;
            }
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(made_) << error_; }

    static std::string media(const std::string& name) { return dir_->file(name); }

    // Runs csgen over the suite's media with `args` (media names as given,
    // e.g. "--video", media("t.h264")).
    static CsStream csgen(std::vector<std::string> args) {
        static int serial = 0;
        const std::string out = dir_->file("u" + std::to_string(++serial) + ".bin");
        const std::string manifest = out + ".txt";
        args.insert(args.begin(), {"/usr/bin/python3", sourceDir() + "/tests/sim/csgen.py", "--out", out,
                                   "--manifest", manifest});
        CsStream s;
        const auto r = runCommand(args);
        if (r.exitCode != 0) {
            s.error = "csgen failed: " + r.err;
            return s;
        }
        s.bytes = readWholeFile(out);
        s.manifest = readCsManifest(readWholeFile(manifest));
        return s;
    }

    static inline TempDir* dir_ = nullptr;
    static inline bool made_ = false;
    static inline std::string error_;
};

// Silences the process logger while it lives: a parser fed damaged data
// logs every unit it drops.
class QuietLog {
public:
    QuietLog() : saved_(kutil::Log::level()) { kutil::Log::setLevel(kutil::Log::Error + 1); }
    ~QuietLog() { kutil::Log::setLevel(saved_); }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;

private:
    int saved_;
};

// What the parser handed over and told along the way.
struct CsRun {
    std::vector<QueuedFrame> video;
    std::vector<QueuedFrame> audio;
    std::vector<int> statuses;  // every status report
    std::vector<int> results;   // parse results other than -2
    bool drained = false;       // answered 1 at the end
};

// Feeds `bytes` in pieces of `fragment` through an input of kCsInputBytes,
// parsing while the parser goes on, with a consumer that takes every
// complete frame after each call; at the end of the bytes it drains. A
// result of 3 is answered by `onNoKey` (which may set the key) or ends the run.
// `beforeFeed` sees the parser and the bytes fed so far before each arrival.
struct CsRunHooks {
    std::function<void(kmedia::demux::CSDemux&)> setup;
    std::function<bool(kmedia::demux::CSDemux&)> onNoKey;
    std::function<void(kmedia::demux::CSDemux&, size_t fed)> beforeFeed;
};

inline CsRun runCsDemux(const std::string& bytes, size_t fragment, const CsRunHooks& hooks = {},
                        int64_t maxCalls = 20'000'000) {
    using kmedia::demux::CSDemux;
    QuietLog quiet;
    CsRun run;
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(kCsInputBytes);
    auto video = makeEsQueue(4096, 32u << 20);
    auto audio = makeEsQueue(4096, 8u << 20);
    CSDemux demux;
    demux.setStatusCallback([&run](CSDemux::Status s) { run.statuses.push_back(static_cast<int>(s)); });
    demux.setInput(input);
    demux.setOutputQueues(audio.get(), video.get());
    if (hooks.setup) hooks.setup(demux);
    size_t fed = 0;
    bool draining = false;
    for (int64_t call = 0; call < maxCalls; ++call) {
        const int r = demux.parse();
        for (auto& f : takeFrames(*video)) run.video.push_back(std::move(f));
        for (auto& f : takeFrames(*audio)) run.audio.push_back(std::move(f));
        if (r != CSDemux::kNeedData) run.results.push_back(r);
        if (r == CSDemux::kDrained) {
            run.drained = true;
            break;
        }
        if (r == CSDemux::kNoKey && !(hooks.onNoKey && hooks.onNoKey(demux))) break;
        if (r != CSDemux::kNeedData) continue;
        if (fed < bytes.size()) {
            if (hooks.beforeFeed) hooks.beforeFeed(demux, fed);
            const size_t n = std::min({fragment, bytes.size() - fed, static_cast<size_t>(input->writableSize())});
            input->write(bytes.data() + fed, static_cast<int32_t>(n));
            fed += n;
        } else if (!draining) {
            demux.setDraining(true);
            draining = true;
        }
    }
    return run;
}

inline std::string md5Of(const std::string& bytes) {
    std::string hex;
    kutil::crypto::md5Hex(bytes, &hex);
    return hex;
}

// Media frames (type 0) with the side frames before them joined in front,
// as the access units a decoder gets.
inline std::vector<QueuedFrame> accessUnits(const std::vector<QueuedFrame>& frames) {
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

inline std::vector<QueuedFrame> ofType(const std::vector<QueuedFrame>& frames, uint32_t type) {
    std::vector<QueuedFrame> out;
    for (const QueuedFrame& f : frames) {
        if (f.header.frameType() == type) out.push_back(f);
    }
    return out;
}

// The frames of one media type that a reader gets from the units csgen
// wrote whole.
inline std::vector<CsManifest::Frame> expectedFrames(const CsManifest& m, int media) {
    std::vector<CsManifest::Frame> out;
    for (const CsManifest::Unit& u : m.units) {
        if (u.truncated) continue;
        for (size_t i = 0; i < u.kept && i < u.frames.size(); ++i) {
            if (u.frames[i].media == media) out.push_back(u.frames[i]);
        }
    }
    return out;
}


// Same count, bytes and order; with `ptsBase` >= 0 also the stamps the
// default re-timing gives (the first source stamp becomes `ptsBase`).
inline void expectFrames(const std::vector<QueuedFrame>& ours, const std::vector<CsManifest::Frame>& theirs,
                         const char* what, int64_t firstSourcePts = -1, int64_t ptsBase = -1) {
    SCOPED_TRACE(what);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(ours[i].data.size(), theirs[i].size) << "frame " << i;
        ASSERT_EQ(md5Of(ours[i].data), theirs[i].md5) << "frame " << i;
        if (theirs[i].media == 0 && theirs[i].type == 1) { EXPECT_TRUE(ours[i].header.isI()) << "frame " << i; }
        if (theirs[i].media == 0 && theirs[i].type == 4) { EXPECT_TRUE(ours[i].header.isVirtualI()) << "frame " << i; }
        if (ptsBase >= 0) {
            const int64_t pts = ptsBase + theirs[i].pts - firstSourcePts;
            EXPECT_EQ(ours[i].header.pts, pts) << "frame " << i;
            EXPECT_EQ(ours[i].header.dts, (theirs[i].flags & 2) ? pts - theirs[i].dtsOffset : pts) << "frame " << i;
        }
    }
}

}  // namespace halvo::test
