// libFuzzer entry for the cloud-storage data-unit reader (built by
// run_fuzzers.sh with clang). The first byte chooses the piece size the rest
// arrives in (low six bits, 0: whole), whether the key is known (bit 6) and
// whether unit checksums are made right first (bit 7), so mutated payloads
// get past the unit check. The stream is read whole and in those pieces;
// both runs must end with "drained", give the same frames, answer only
// documented codes and report only known states.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/demux/cs_demux.h"
#include "tests/media/codec/es_queue_frames.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/crypto/crc16.h"
#include "util/log/log.h"

namespace {

using kmedia::demux::CSDemux;

constexpr const char* kKey = "00112233445566778899aabbccddeeff";
constexpr const char* kIv = "0f0e0d0c0b0a09080706050403020100";
constexpr int32_t kInputBytes = 385024;

void describeQueue(char kind, kutil::container::ESBufferQueue& q, size_t inputSize, std::string* out) {
    for (const auto& f : halvo::test::takeFrames(q)) {
        // A frame is made of input bytes and at most a few headers.
        if (f.data.size() > inputSize + 64) std::abort();
        *out += kind + std::to_string(f.header.flags) + ":" + std::to_string(f.header.pts) + ":" +
                std::to_string(f.header.dts) + ":" + std::to_string(std::hash<std::string>()(f.data)) + ";";
    }
}

// Writes the CRC-16 of each unit's payload, as far as it lies in the bytes,
// into the unit's header.
void fixUnitCrcs(std::vector<uint8_t>& b) {
    static const uint8_t magic[4] = {0xF5, 0xA7, 0x93, 0xDB};
    for (size_t at = 0; at + CSDemux::kUnitHeaderSize <= b.size(); ++at) {
        if (std::memcmp(&b[at], magic, 4) != 0) continue;
        const uint64_t length = (uint64_t(b[at + 4]) << 24) | (b[at + 5] << 16) | (b[at + 6] << 8) | b[at + 7];
        const size_t payload = at + CSDemux::kUnitHeaderSize;
        if (length > b.size() - payload) continue;
        uint16_t reg;
        kutil::crypto::crc16Init(reg);
        kutil::crypto::crc16Update(reg, &b[payload], static_cast<int>(length));
        const uint16_t crc = kutil::crypto::crc16Value(reg);
        b[at + 24] = static_cast<uint8_t>(crc >> 8);
        b[at + 25] = static_cast<uint8_t>(crc);
    }
}

std::string run(const std::vector<uint8_t>& bytes, size_t piece, bool knowKey) {
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(kInputBytes);
    auto video = halvo::test::makeEsQueue(4096, 2u << 20);
    auto audio = halvo::test::makeEsQueue(4096, 1u << 20);
    CSDemux demux;
    demux.setStatusCallback([](CSDemux::Status s) {
        if (static_cast<int>(s) < 0 || static_cast<int>(s) > 6) std::abort();
    });
    demux.setInput(input);
    demux.setOutputQueues(audio.get(), video.get());
    // The order between the two queues depends on when the consumer looks,
    // not on the stream: each has its own record.
    std::string out, videoFrames, audioFrames;
    const auto all = [&] { return out + "|" + videoFrames + "|" + audioFrames; };
    size_t fed = 0;
    bool draining = false;
    const size_t limit = 8 * bytes.size() + 10000;
    for (size_t step = 0;; ++step) {
        if (step > limit) std::abort();
        const int32_t r = demux.parse();
        describeQueue('v', *video, bytes.size(), &videoFrames);
        describeQueue('a', *audio, bytes.size(), &audioFrames);
        switch (r) {
        case CSDemux::kProgress: case CSDemux::kCodecChanged: case CSDemux::kFailed: case CSDemux::kDecryptFailed:
            continue;
        case CSDemux::kDrained:
            if (input->readableSize() != 0) std::abort();
            return all();
        case CSDemux::kNoKey:
            if (!knowKey) return all() + "nokey";
            demux.setDecryptKey(kKey, kIv);
            knowKey = false;  // a second "no key" ends the run
            continue;
        case CSDemux::kNeedData:
            break;
        default:
            std::abort();
        }
        if (fed < bytes.size()) {
            const size_t n = std::min({piece, bytes.size() - fed, static_cast<size_t>(input->writableSize())});
            if (n == 0) std::abort();  // nothing taken and nothing room for
            if (input->write(bytes.data() + fed, static_cast<int32_t>(n))) std::abort();
            fed += n;
        } else if (!draining) {
            demux.setDraining(true);
            draining = true;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 1 || size > 1 << 16) return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (data[0] & 0x80) fixUnitCrcs(bytes);
    const size_t piece = (data[0] & 0x3F) == 0 ? bytes.size() + 1 : (data[0] & 0x3F);
    const bool key = (data[0] & 0x40) != 0;
    if (run(bytes, bytes.size() + 1, key) != run(bytes, piece, key)) std::abort();
    return 0;
}
