// libFuzzer entry for the RTP packet reader and its depacketisers (built by
// run_fuzzers.sh with clang). The first byte chooses the codec, the second
// the AAC stream parameters and the queue's room; then come packets, each
// behind a two-byte big-endian length. Every packet goes through what a
// stream's receiver does with it: header, extension, fragment flags, the
// payload into the queue, the frame finished at its end.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "media/codec/media_codec_type.h"
#include "media/codec/rtp_packet.h"
#include "tests/media/codec/es_queue_frames.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

using kmedia::rtp::RTPPacket;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 2 || size > 1 << 16) return 0;
    static const int32_t kCodecs[] = {kmedia::kCodecH264, kmedia::kCodecH265, kmedia::kCodecMjpeg,
                                      kmedia::kCodecAac, kmedia::kCodecG711A, kmedia::kCodecH264,
                                      kmedia::kCodecH265, kmedia::kCodecAac};
    const int32_t codec = kCodecs[data[0] & 7];
    // AU headers of AAC-hbr (13 + 3 bits), and the shapes a session may
    // announce around them.
    static const RTPPacket::AACConfig kConfigs[] = {
        {16, 16, 48000, {0xFF, 0xF1, 0x4C, 0x80, 0, 0x1F, 0xFC}},
        {16, 16, 8000, {0xFF, 0xF1, 0x6C, 0x40, 0, 0x1F, 0xFC}},
        {13, 16, 16000, {0xFF, 0xF1, 0x60, 0x40, 0, 0x1F, 0xFC}},
        {16, 0, 44100, {0xFF, 0xF1, 0x50, 0x80, 0, 0x1F, 0xFC}},
    };
    const RTPPacket::AACConfig& config = kConfigs[data[1] & 3];
    // Small rooms make the queue refuse packets, which must leave it as it was.
    const int slots = 2 + ((data[1] >> 2) & 7);
    const uint32_t poolBytes = (data[1] & 0x20) ? 4096u : 1u << 18;
    auto queue = halvo::test::makeEsQueue(slots, poolBytes);
    queue->setClockRate(codec == kmedia::kCodecAac ? 48000 : 90000);
    RTPPacket packet;
    bool inFrame = false;
    size_t at = 2;
    while (at + 2 <= size) {
        const size_t len = static_cast<size_t>((data[at] << 8) | data[at + 1]);
        at += 2;
        if (len > size - at) break;
        const uint8_t* p = data + at;
        at += len;
        const int32_t n = static_cast<int32_t>(len);
        if (!packet.parse(p, n)) continue;
        FUZZ_CHECK(packet.version >= 0 && packet.version <= 3);
        FUZZ_CHECK(packet.payloadOffset() >= 12 && packet.payloadLength >= 0 &&
                   int64_t{packet.payloadOffset()} + packet.payloadLength <= n);
        int64_t timeMs = -1;
        bool decodeOnly = false, virtualI = false;
        if (packet.extension) packet.parseExtension(&timeMs, &decodeOnly, &virtualI);
        if (codec == kmedia::kCodecAac) {
            const int before = queue->size();
            const int r = packet.depacketizeAAC(config, queue.get());
            FUZZ_CHECK(r == 0 || r == -1 || r == -2);
            if (r == -2) FUZZ_CHECK(queue->size() == before);
            FUZZ_CHECK(queue->size() - before <= RTPPacket::kMaxAccessUnits);
        } else {
            if (!packet.checkFragment(codec)) continue;
            // As the receivers do, a fragment joins only a frame it began.
            if (!packet.start() && !inFrame) continue;
            const int tailBefore = queue->tailSize();
            const int r = packet.depacketizeVideo(codec, queue.get());
            FUZZ_CHECK(r >= -3 && r <= 1 && r != -1);
            if (r == -2 || r == -3) FUZZ_CHECK(queue->tailSize() == tailBefore);
            if (r == 1) {
                const auto* t = reinterpret_cast<const uint8_t*>(queue->tailData());
                FUZZ_CHECK(queue->tailSize() >= 5 && t[0] == 0 && t[1] == 0 && t[2] == 0 && t[3] == 1);
            }
            if (packet.start()) inFrame = r >= 0;
            if (r >= 0 && packet.end()) {
                packet.finishFrame(packet.timestamp, queue.get(), timeMs, virtualI, decodeOnly, codec);
                queue->markEnd();
                inFrame = false;
            }
        }
        // A consumer keeps up now and then.
        if (packet.sequence % 4 == 0) halvo::test::takeFrames(*queue);
    }
    queue->markEnd();
    halvo::test::takeFrames(*queue);
    return 0;
}
