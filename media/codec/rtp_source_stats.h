#pragma once

#include <cstdint>

namespace kmedia::rtp {

// The receiver's sequence-number state of one RTP source (RFC 3550
// appendix A.1), from which receiver reports take their loss figures.
struct RTPSourceStats {
    static constexpr uint32_t kMaxDropout = 3000;
    static constexpr uint32_t kMaxMisorder = 10;
    static constexpr uint32_t kSeqMod = 65536;

    uint16_t maxSeq = 0;
    uint32_t cycles = 0;  // wraps counted in units of kSeqMod
    uint32_t baseSeq = 0;
    uint32_t badSeq = 0;
    uint32_t probation = 0;
    uint32_t received = 0;
    uint32_t expectedPrior = 0;
    uint32_t receivedPrior = 0;
    uint32_t transit = 0;
    uint32_t jitter = 0;

    void init(uint16_t seq);
    // Counts the packet; false while the source is on probation or after a
    // jump that is not yet believed.
    bool update(uint16_t seq);
};

}  // namespace kmedia::rtp
