// libFuzzer entry for the readers that open a file themselves (built by
// run_fuzzers.sh with clang): the input is written to a file, which the WAV
// and MP3 probes read by path and the MP4 and MP3 readers read through an
// opened stream, following their own requests for other offsets. Every run
// must end within a bound of steps with an answer among the documented
// ones, without touching memory it does not own.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ios>
#include <memory>
#include <string>

#include "media/demux/mp3_demux.h"
#include "media/demux/mp4_demux.h"
#include "media/demux/wav_demux.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"
#include "util/container/system_buffer.h"
#include "util/file/async_file.h"

namespace {

using kmedia::demux::MP3Demux;
using kmedia::demux::MP4Demux;

// One file per fuzzing process, rewritten for every input.
const std::string& inputPath() {
    static const std::string path = halvo::fuzz::processTempPath("halvo_file_readers") + ".bin";
    static const bool removedAtExit = (std::atexit([] { ::unlink(path.c_str()); }), true);
    (void)removedAtExit;
    return path;
}

void writeInput(const uint8_t* data, size_t size) { halvo::fuzz::writeWholeFile(inputPath(), data, size); }

void drain(kutil::container::ESBufferQueue& q) {
    while (q.size() > 0) q.dropFront();
}

void readMp4(kutil::container::ESBufferQueue& video, kutil::container::ESBufferQueue& audio, bool seek) {
    kutil::AsyncFile file;
    if (file.open(inputPath(), std::ios_base::in | std::ios_base::binary) != kutil::AsyncFile::Ok) return;
    MP4Demux mp4;
    mp4.setQueues(&video, &audio);
    FUZZ_CHECK(mp4.setInputStream(&file));
    const int info = mp4.parseUntilInfo();
    FUZZ_CHECK(info == MP4Demux::kMovieParsed || info == MP4Demux::kError);
    if (info != MP4Demux::kMovieParsed) return;
    auto first = std::make_shared<kutil::container::SystemBuffer>();
    first->allocate(1 << 16);
    const int n = mp4.readFirstVideoFrame(first.get());
    FUZZ_CHECK(n == MP4Demux::kError || n == MP4Demux::kNeedInput || (n >= 0 && n <= first->readableSize()));
    if (seek) mp4.seek(1000);
    for (int steps = 0;; ++steps) {
        FUZZ_CHECK(steps < 1000000);
        const int r = mp4.parse();
        // A stream reader is fed by the reader itself.
        FUZZ_CHECK(r != MP4Demux::kNeedInput && r != MP4Demux::kReposition);
        drain(video);
        drain(audio);
        if (r == MP4Demux::kEnd || r == MP4Demux::kError) return;
    }
}

void readMp3(kutil::container::ESBufferQueue& audio, size_t size, bool seek) {
    kmedia::demux::MP3Info probed;
    const int p = MP3Demux::probeFile(inputPath(), &probed);
    FUZZ_CHECK(p == 0 || p == -1);
    kutil::AsyncFile file;
    if (file.open(inputPath(), std::ios_base::in | std::ios_base::binary) != kutil::AsyncFile::Ok) return;
    MP3Demux mp3;
    mp3.setQueue(&audio);
    mp3.setFileSize(static_cast<int64_t>(size));
    FUZZ_CHECK(mp3.setInputStream(&file));
    bool sought = !seek;
    for (int steps = 0;; ++steps) {
        FUZZ_CHECK(steps < 1000000);
        const int r = mp3.parse();
        FUZZ_CHECK(r != MP3Demux::kNeedInput);
        drain(audio);
        if (r == MP3Demux::kInfoReady && !sought) {
            sought = true;
            mp3.seek(static_cast<int64_t>(mp3.info().durationMs / 2));
        }
        if (r == MP3Demux::kEnd || r == MP3Demux::kError || r == MP3Demux::kNotMpegAudio) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 1) return 0;
    const bool seek = data[0] & 1;
    writeInput(data + 1, size - 1);
    auto pool = std::make_shared<kutil::RefCountMemPool>(1u << 20, true, 0);
    kutil::container::ESBufferQueue video(512, pool, true);
    kutil::container::ESBufferQueue audio(512, pool, true);
    kmedia::demux::WavProbeInfo wav;
    const int w = kmedia::demux::WAVDemux::probe(inputPath(), wav);
    FUZZ_CHECK(w == 0 || w == -1);
    if (w == 0) FUZZ_CHECK(wav.fileSize == static_cast<int64_t>(size - 1));
    readMp4(video, audio, seek);
    readMp3(audio, size - 1, seek);
    return 0;
}
