// Writing 60 s of 1080p25 H.264 and AAC (made at run time with ffmpeg) into
// an MP4 file on tmpfs with MP4MuxContext, by the byte-ring route (the ring
// stored by an AsyncFile writer thread, the movie box fixed up after) and by
// the File route, against ffmpeg copying the same two elementary-stream
// files into an MP4 file. Both sides read the elementary streams from the
// page cache (we map them) and cut them into frames themselves: the H.264 stream at its
// access-unit delimiters, the AAC stream at its ADTS frame lengths.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/quiet_tool.h"
#include "media/codec/adts_header.h"
#include "media/codec/media_codec_type.h"
#include "media/player/mp4_mux_context.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"
#include "util/container/system_buffer.h"
#include "util/file/async_file.h"
#include "util/log/log.h"
#include "util/threads/semaphore.h"

namespace {

using kmedia::player::MP4MuxContext;
using kutil::container::ESBufferFrameHeader;
using kutil::container::ESBufferQueue;

constexpr int32_t kRingBytes = 8 << 20;
constexpr int kQueueFrames = 64;

std::string gDir, gVideo, gAudio, gOut;

// A file mapped for reading, as a reader over the page cache sees it.
class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_size > 0) {
            void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (p != MAP_FAILED) {
                data_ = static_cast<const char*>(p);
                size_ = static_cast<size_t>(st.st_size);
            }
        }
        close(fd);
    }
    ~MappedFile() {
        if (data_) munmap(const_cast<char*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const char* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const char* data_ = nullptr;
    size_t size_ = 0;
};

struct Frame {
    size_t at;
    size_t size;
    bool key;
};

// Access units of an Annex-B stream whose units begin with a delimiter
// (type 9); start codes are found by their 01 byte, as a demultiplexer would.
std::vector<Frame> cutVideo(const MappedFile& s) {
    std::vector<Frame> out;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const size_t n = s.size();
    size_t start = SIZE_MAX;
    bool key = false;
    size_t i = 2;
    while (i + 1 < n) {
        const void* one = std::memchr(p + i, 1, n - 1 - i);
        if (!one) break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(one) - p);
        if (p[i - 1] != 0 || p[i - 2] != 0) {
            ++i;
            continue;
        }
        const int type = p[i + 1] & 0x1F;
        if (type == 9) {
            const size_t begin = i >= 3 && p[i - 3] == 0 ? i - 3 : i - 2;
            if (start != SIZE_MAX) out.push_back({start, begin - start, key});
            start = begin;
            key = false;
        } else if (type == 5) {
            key = true;
        }
        i += 2;
    }
    if (start != SIZE_MAX) out.push_back({start, n - start, key});
    return out;
}

std::vector<Frame> cutAudio(const MappedFile& s) {
    std::vector<Frame> out;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    size_t at = 0;
    while (at + 7 <= s.size() && kmedia::codec::isAdtsSync(p + at)) {
        const size_t n = static_cast<size_t>(kmedia::codec::adtsFrameLength(p + at));
        if (n < 7 || at + n > s.size()) break;
        out.push_back({at, n, true});
        at += n;
    }
    return out;
}

void push(ESBufferQueue& q, const MappedFile& s, const Frame& f, int64_t pts) {
    ESBufferFrameHeader h;
    h.setI(f.key);
    h.pts = pts;
    q.write(s.data() + f.at, static_cast<unsigned>(f.size), true);
    q.setTailHeader(h);
    q.markEnd();
}

// One recording from the two files on disk to the MP4 file. `write` runs one
// writeNextSample as the route needs it and answers its code.
template <typename Step>
int64_t recordFrames(MP4MuxContext& ctx, Step step) {
    const MappedFile video(gVideo), audio(gAudio);
    const std::vector<Frame> vf = cutVideo(video), af = cutAudio(audio);
    auto pool = std::make_shared<kutil::RefCountMemPool>(64u << 20, false, 0);
    ESBufferQueue vq(kQueueFrames, pool, false), aq(kQueueFrames, pool, false);
    ctx.setInputQueues(&vq, &aq);
    ctx.setVideoCodec(kmedia::kCodecH264);
    ctx.setAudioCodec(kmedia::kCodecAac);
    ctx.allocateTables(3);
    size_t vi = 0, ai = 0;
    int64_t samples = 0;
    for (;;) {
        while (vq.size() < 8 && vi < vf.size()) push(vq, video, vf[vi], static_cast<int64_t>(vi) * 3600), ++vi;
        while (aq.size() < 8 && ai < af.size()) push(aq, audio, af[ai], static_cast<int64_t>(ai) * 1920), ++ai;
        const int32_t rc = step();
        if (rc == MP4MuxContext::kVideoWritten) vq.dropFront(), ++samples;
        if (rc == MP4MuxContext::kAudioWritten) aq.dropFront(), ++samples;
        if (rc == MP4MuxContext::kNoFrame && vi == vf.size() && ai == af.size()) break;
        if (rc < 0 && rc != MP4MuxContext::kCallAgain && rc != MP4MuxContext::kRingFull &&
            rc != MP4MuxContext::kNoFrame)
            return -1;
    }
    return samples;
}

int64_t recordByRing() {
    kutil::AsyncFile file;
    if (file.open(gOut, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary) != 0) return -1;
    auto ring = std::make_shared<kutil::container::SystemBuffer>();
    ring->allocate(kRingBytes);
    ring->onRead = kutil::threads::Semaphore::create();
    file.startAsyncWrite(ring);
    MP4MuxContext ctx;
    ctx.create(360000, -1);
    ctx.setSplitAllNalUnits(true);
    ctx.setDurationCap(true, 2);
    ctx.setByteRing(ring.get());
    {
        std::lock_guard<std::mutex> guard(file.bufferMutex());
        ctx.setCreationTime();
        ctx.writeFtyp();
        ctx.writeMdatHeader();
        ctx.flushBuffer();
    }
    const int64_t samples = recordFrames(ctx, [&] {
        int32_t rc;
        {
            std::lock_guard<std::mutex> guard(file.bufferMutex());
            rc = ctx.writeNextSample(-1);
        }
        if (rc == MP4MuxContext::kRingFull) {
            // Wait for the writer thread to take bytes out of the ring.
            ring->onRead->waitWhile([&] {
                std::unique_lock<std::mutex> guard(file.bufferMutex(), std::try_to_lock);
                return guard.owns_lock() && ring->writableSize() < (1 << 20);
            });
        }
        return rc;
    });
    file.stopWorker();
    uint32_t end = 0;
    const kutil::container::ByteBuffer* moov = nullptr;
    if (samples <= 0 || !ctx.buildMoovForFixup(&end, &moov)) return -1;
    file.seek(0, end);
    file.writeFile(reinterpret_cast<const char*>(moov->data()), moov->position());
    file.seek(0, ctx.mdatHeaderPosition());
    file.writeFile(reinterpret_cast<const char*>(ctx.mdatSize()), 4);
    file.close();
    return samples;
}

int64_t recordByFile() {
    FILE* f = fopen(gOut.c_str(), "wb");
    if (!f) return -1;
    MP4MuxContext ctx;
    ctx.create(360000, -1);
    ctx.setSplitAllNalUnits(true);
    ctx.setDurationCap(true, 2);
    ctx.setFile(f);
    if (!ctx.startFileRecording(false, gOut, 0, 0)) return -1;
    ctx.setCreationTime();
    ctx.writeFtyp();
    ctx.writeMdatHeader();
    ctx.flushBuffer();
    const int64_t samples = recordFrames(ctx, [&] { return ctx.writeNextSample(-1); });
    const bool ok = samples > 0 && ctx.flushPendingData() && ctx.finishFile();
    fclose(f);
    return ok ? samples : -1;
}

void BM_Mp4Ring(benchmark::State& state) {
    for (auto _ : state)
        if (recordByRing() <= 0) state.SkipWithError("ring recording failed");
}

void BM_Mp4File(benchmark::State& state) {
    for (auto _ : state)
        if (recordByFile() <= 0) state.SkipWithError("file recording failed");
}

void BM_FfmpegCopy(benchmark::State& state) {
    for (auto _ : state) {
        if (!halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-y", "-i", gVideo, "-i", gAudio, "-c", "copy", "-f",
                                       "mp4", gOut}))
            state.SkipWithError("ffmpeg failed");
    }
}

#define MP4_BENCH(fn)                   \
    BENCHMARK(fn)                       \
        ->Unit(benchmark::kMillisecond) \
        ->Iterations(1)                 \
        ->UseRealTime()                 \
        ->Apply([](auto* b) { halvo::bench::repeatForFastest(b, 5); })
MP4_BENCH(BM_Mp4Ring);
MP4_BENCH(BM_Mp4File);
MP4_BENCH(BM_FfmpegCopy);

}  // namespace

int main(int argc, char** argv) {
    kutil::Log::setLevel(kutil::Log::Error);
    char dir[] = "/dev/shm/halvo-mp4-benchXXXXXX";
    if (!mkdtemp(dir)) {
        std::printf("skipped: no tmpfs at /dev/shm\n");
        halvo::bench::printFinalRatio(0);
        return 0;
    }
    gDir = dir;
    gVideo = gDir + "/t.h264";
    gAudio = gDir + "/t.aac";
    gOut = gDir + "/out.mp4";
    const bool made =
        halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25",
                                  "-t", "60", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "8M", "-g", "25",
                                  "-bf", "0", "-x264-params", "aud=1", gVideo}) &&
        halvo::bench::runQuietly(
            {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "60", "-c:a", "aac", gAudio});
    const auto cleanUp = [&] {
        for (const std::string& p : {gVideo, gAudio, gOut}) unlink(p.c_str());
        rmdir(gDir.c_str());
    };
    if (!made) {
        cleanUp();
        std::printf("could not make the inputs with ffmpeg\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    halvo::bench::RatioReporter reporter;
    const bool ran = halvo::bench::runBenchmarks(argc, argv, reporter);
    cleanUp();
    if (!ran) return 1;
    return halvo::bench::printRatios(reporter, {{"MP4 by the ring route", "BM_Mp4Ring", "BM_FfmpegCopy"},
                                                {"MP4 by the File route", "BM_Mp4File", "BM_FfmpegCopy"}}) > 0
               ? 0
               : 1;
}
