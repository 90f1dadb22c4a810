// libFuzzer entry for the MP4 writer (built by run_fuzzers.sh with clang).
// The first byte chooses the part:
// - even: the bytes are a recording information file; every reader and the
//   restore run over it, and a restored context builds its movie box;
// - odd: the bytes are a list of frames for both queues, written by one of
//   the two routes through a small ring, then the movie box is built.
// None may crash, hang or touch memory it does not own.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "media/player/mp4_info_file.h"
#include "media/player/mp4_mux_context.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"

namespace {

using kmedia::player::MP4MuxContext;
using kmedia::player::MP4OutputRoute;

const std::string& scratchDir() {
    static const std::string dir = [] {
        char path[] = "/dev/shm/mp4fuzzXXXXXX";  // tmpfs: the fsync of every refresh costs nothing
        if (!mkdtemp(path)) std::abort();
        return std::string(path);
    }();
    return dir;
}

void readInfo(const uint8_t* data, size_t size) {
    const std::string media = scratchDir() + "/m.mp4";
    FILE* info = fopen(kmedia::player::infoFilePath(media).c_str(), "wb");
    if (!info) std::abort();
    fwrite(data, 1, size, info);
    fclose(info);
    FILE* m = fopen(media.c_str(), "wb");
    std::string filler(1 << 16, '\0');
    fwrite(filler.data(), 1, filler.size(), m);
    fclose(m);

    std::string path;
    int32_t split = 0;
    int64_t a = 0, b = 0, t = 0;
    kmedia::player::readInfoUri(media, &path, &split);
    kmedia::player::readInfoTimes(media, &a, &b, &t);
    kmedia::player::checkInfoFile(media);
    MP4MuxContext ctx;
    ctx.create(64, -1);
    FILE* f = fopen(media.c_str(), "rb+");
    ctx.setFile(f);
    if (ctx.startFileRecording(true, media, 0, 0)) ctx.buildMoov();
    fclose(f);
}

// Frames: [flags][type and track][size low][size high][payload...].
void writeFrames(const uint8_t* data, size_t size) {
    static const int32_t videoCodecs[] = {-1, 100, 101, 102};
    static const int32_t audioCodecs[] = {-1, 200, 210, 211, 212, 214, 216, 219, 220};
    if (size < 4) return;
    auto pool = std::make_shared<kutil::RefCountMemPool>(1u << 17, true, 0);
    kutil::container::ESBufferQueue video(0, pool, false), audio(0, pool, false);
    kutil::container::SystemBuffer ring;
    ring.allocate(4096);
    MP4MuxContext ctx;
    ctx.create(32, -1);
    ctx.setSplitAllNalUnits(true);
    ctx.setDurationCap(true, 2);
    ctx.setByteRing(&ring);
    ctx.setFileSizeLimit(1 << 15);
    FILE* file = nullptr;
    const bool fileRoute = data[1] & 1;
    if (fileRoute) {
        file = tmpfile();
        ctx.setFile(file);
        ctx.startFileRecording(false, scratchDir() + "/w.mp4", 0, 0);
        ctx.setInfoRefreshSeconds(-1);
    }
    const int32_t vc = videoCodecs[data[2] % 4];
    const int32_t ac = audioCodecs[data[3] % 9];
    ctx.setInputQueues(vc != -1 ? &video : nullptr, ac != -1 ? &audio : nullptr);
    if (ac != -1) ctx.setAudioCodec(ac);
    if (vc != -1) ctx.setVideoCodec(vc);
    ctx.allocateTables(vc != -1 && ac != -1 ? 3 : vc != -1 ? 2 : ac != -1 ? 1 : -1);
    ctx.setCreationTime();
    ctx.writeFtyp();
    ctx.writeMdatHeader();
    ctx.flushBuffer();

    size_t at = 4;
    int64_t pts[2] = {0, 0};
    while (at + 4 <= size) {
        const uint8_t flags = data[at];
        const uint8_t kind = data[at + 1];
        size_t n = data[at + 2] | (static_cast<size_t>(data[at + 3]) << 8);
        at += 4;
        if (n > size - at) n = size - at;
        const int track = kind & 1;
        kutil::container::ESBufferFrameHeader h;
        h.setFrameType((kind >> 1) % 3);
        h.setI(flags & 1);
        h.setFlag26(flags & 2);
        h.setFlag22(flags & 4);
        h.setDecodeOnlyI(flags & 8);
        if (flags & 16) {
            h.setHasExtra32(true);
            h.setExtra32(track ? audioCodecs[(kind >> 3) % 9] : videoCodecs[(kind >> 3) % 4]);
        } else if (flags & 32) {
            h.setHasExtra64(true);
            h.setExtra64(1'700'000'000'000LL + pts[track] / 90);
        }
        pts[track] += (flags & 64) ? 900000 * (kind >> 4) : 3600;
        h.pts = pts[track];
        h.dts = (flags & 128) ? pts[track] - 7200 : -1;
        auto& q = track ? audio : video;
        if (n > 0) {
            if (!q.write(data + at, static_cast<unsigned>(n), true)) break;
            q.setTailHeader(h);
            q.markEnd();
        } else {
            kutil::container::ESBufferFrame frame;
            static_cast<kutil::container::ESBufferFrameHeader&>(frame) = h;
            q.push(&frame);
        }
        at += n;
    }
    // Every call drops a frame, writes bytes or ends: a bound on the calls
    // catches a writer that stops making progress.
    const int limit = 16 * (video.size() + audio.size()) + 1000;
    for (int step = 0; step < limit; ++step) {
        const int32_t rc = ctx.writeNextSample(-1);
        if (rc == MP4MuxContext::kVideoWritten) video.dropFront();
        if (rc == MP4MuxContext::kAudioWritten) audio.dropFront();
        ring.consume(ring.readableSize());
        if (rc == MP4MuxContext::kNoFrame) break;
        if (rc < 0 && rc != MP4MuxContext::kCallAgain && rc != MP4MuxContext::kRingFull) {
            // What the muxer does: finish, and start the next file.
            ctx.buildMoov();
            ctx.resetForNewFile();
            ctx.applyPendingCodecs(false, false);
            ctx.clearParameterSets();
            if (rc == MP4MuxContext::kFailed || rc == MP4MuxContext::kUnsupported || rc == MP4MuxContext::kNoQueue)
                break;
        }
    }
    ctx.currentDuration();
    if (fileRoute) {
        ctx.flushPendingData();
        ctx.finishFile();
        fclose(file);
    } else {
        uint32_t end = 0;
        const kutil::container::ByteBuffer* moov = nullptr;
        ctx.buildMoovForFixup(&end, &moov);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halvo::fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] % 2 == 0) {
        readInfo(data + 1, size - 1);
    } else {
        writeFrames(data + 1, size - 1);
    }
    return 0;
}
