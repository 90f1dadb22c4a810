// libFuzzer entry for the MP4, MP3 and WAV readers (built by
// run_fuzzers.sh with clang). Each reader gets the input as a file that is
// fed whole and in small pieces, with its requests for another offset
// followed. Every run must end within a bound of steps, without touching
// memory it does not own or allocating beyond what the input can justify.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "media/demux/mp3_demux.h"
#include "media/demux/mp4_demux.h"
#include "media/demux/wav_demux.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"

namespace {

// What one step answered, as the feeder needs it.
enum class Step { kGoOn, kNeedInput, kMoveTo, kDone };

// Lets play drive readers whose result codes differ. The lambdas put in here capture the demuxer
// by reference, so the demuxer must outlive the Reader.
struct Reader {
    std::function<Step()> step;
    std::function<int64_t()> offset;  // where to feed from after kMoveTo
    std::function<void()> endInput;
};

// Either queue pointer may be null. The run ends when the reader answers kDone, or asks for input
// again after endInput has been called.
void play(const uint8_t* data, size_t size, size_t piece, kutil::container::SystemBuffer* input,
          const Reader& reader, kutil::container::ESBufferQueue* video, kutil::container::ESBufferQueue* audio) {
    size_t fed = 0;
    bool ended = false;
    // The constant part leaves room for readers that take many steps on tiny inputs: 100 bytes
    // allow 206400 steps, an empty input 200000. Moves count as steps too, so a reader that jumps
    // back and forth forever is also caught.
    const size_t limit = 64 * size + 200000;
    for (size_t steps = 0;; ++steps) {
        if (steps > limit) std::abort();  // no progress: a hang
        const Step s = reader.step();
        // Emptied after every step, so a reader that stopped on a full queue finds room on its
        // next step.
        for (auto* q : {video, audio}) {
            while (q && q->size() > 0) q->dropFront();
        }
        if (s == Step::kDone) return;
        if (s == Step::kMoveTo) {
            const int64_t at = reader.offset();
            // Keeps fed within 0..size, so that size - fed below cannot wrap. With 100 bytes, a
            // request for 250 or for -1 gives fed = 100, and the next kNeedInput goes straight to
            // endInput.
            fed = at < 0 ? size : static_cast<size_t>(std::min<int64_t>(at, static_cast<int64_t>(size)));
            // After a jump back there are bytes to feed again, so the end has to be announced anew
            // once they run out.
            ended = false;
            continue;
        }
        if (s != Step::kNeedInput) continue;
        if (fed < size) {
            // Can be 0 when the buffer has no room. The loop then simply steps again, and the step
            // limit bounds the wait.
            const size_t n = std::min({piece, size - fed, static_cast<size_t>(input->writableSize())});
            input->write(data + fed, static_cast<int32_t>(n));
            fed += n;
        } else if (!ended) {
            reader.endInput();
            ended = true;
        } else {
            return;  // asked for more after the end: the caller's bound
        }
    }
}

// The queues are shared by the three readers, while each block has its own input buffer and
// demuxer, so no parser state passes from one format to the next.
void runAll(const uint8_t* data, size_t size, size_t piece) {
    auto pool = std::make_shared<kutil::RefCountMemPool>(1u << 20, true, 0);
    kutil::container::ESBufferQueue video(512, pool, true);
    kutil::container::ESBufferQueue audio(512, pool, true);
    {
        auto input = std::make_shared<kutil::container::SystemBuffer>();
        input->allocate(1 << 16);
        kmedia::demux::MP4Demux mp4;
        mp4.setInputBuffer(input);
        mp4.setQueues(&video, &audio);
        const Reader r{[&] {
                           const int v = mp4.parse();
                           if (v == kmedia::demux::MP4Demux::kReposition) return Step::kMoveTo;
                           // A full queue is treated like a request for input: play has just
                           // emptied the queues, feeds one more piece and steps again.
                           if (v == kmedia::demux::MP4Demux::kNeedInput || v == kmedia::demux::MP4Demux::kQueueFull)
                               return Step::kNeedInput;
                           if (v == kmedia::demux::MP4Demux::kEnd || v == kmedia::demux::MP4Demux::kError)
                               return Step::kDone;
                           return Step::kGoOn;
                       },
                       [&] { return mp4.repositionOffset(); }, [&] { mp4.setEndOfInput(); }};
        play(data, size, piece, input.get(), r, &video, &audio);
        // The second play has its own step limit and feeds from byte 0 until the reader asks for
        // another offset.
        if (mp4.movieParsed() && mp4.seek(1000) == 0) play(data, size, piece, input.get(), r, &video, &audio);
    }
    {
        auto input = std::make_shared<kutil::container::SystemBuffer>();
        input->allocate(1 << 16);
        kmedia::demux::MP3Demux mp3;
        mp3.setInputBuffer(input);
        mp3.setQueue(&audio);
        mp3.setFileSize(static_cast<int64_t>(size));
        const Reader r{[&] {
                           const int v = mp3.parse();
                           if (v == kmedia::demux::MP3Demux::kNeedInput || v == kmedia::demux::MP3Demux::kQueueFull)
                               return Step::kNeedInput;
                           // Input that is not MPEG audio is an ordinary outcome for a fuzzer, so
                           // it ends the run without an abort.
                           if (v == kmedia::demux::MP3Demux::kEnd || v == kmedia::demux::MP3Demux::kError ||
                               v == kmedia::demux::MP3Demux::kNotMpegAudio)
                               return Step::kDone;
                           return Step::kGoOn;
                       },
                       [&] { return mp3.seekBytePosition(); }, [&] { mp3.setEndOfInput(); }};
        play(data, size, piece, input.get(), r, nullptr, &audio);
        // Aims at the middle: a duration of 5001 ms gives 2500. Nothing is replayed if the seek is
        // refused.
        if (mp3.seek(static_cast<int64_t>(mp3.info().durationMs / 2)) == 0) {
            play(data, size, piece, input.get(), r, nullptr, &audio);
        }
    }
    {
        auto input = std::make_shared<kutil::container::SystemBuffer>();
        input->allocate(1 << 16);
        kmedia::demux::WAVDemux wav;
        wav.setInput(input);
        wav.setQueue(&audio);
        const Reader r{[&] {
                           const int v = wav.step();
                           if (v == kmedia::demux::WAVDemux::kSeekNeeded) {
                               // Done within the step, so the seek is already applied when play
                               // asks for seekTarget.
                               wav.applySeek();
                               return Step::kMoveTo;
                           }
                           if (v == kmedia::demux::WAVDemux::kNeedInput || v == kmedia::demux::WAVDemux::kQueueFull)
                               return Step::kNeedInput;
                           // Tested after the named codes, so the catch-all for negative answers
                           // cannot swallow one of them.
                           if (v == kmedia::demux::WAVDemux::kEnd || v < 0) return Step::kDone;
                           return Step::kGoOn;
                       },
                       [&] { return wav.seekTarget(); }, [&] { wav.setEndOfInput(); }};
        play(data, size, piece, input.get(), r, nullptr, &audio);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    // One more than the size keeps the piece above zero even for an empty input, and leaves buffer
    // room as the only limit on a write.
    runAll(data, size, size + 1);
    // Small pieces make headers and frames straddle writes: 200 bytes arrive as 97, 97 and 6 if
    // the buffer has room.
    runAll(data, size, 97);
    return 0;
}
