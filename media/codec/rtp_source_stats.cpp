/*
 * Tracks one source's sequence numbers: a source on probation must deliver consecutive packets
 * before init() starts the counts, and afterwards a far jump is believed only once its successor
 * follows.
 */
#include "media/codec/rtp_source_stats.h"

namespace kmedia::rtp {

void RTPSourceStats::init(uint16_t seq) {
    baseSeq = seq;
    maxSeq = seq;
    badSeq = kSeqMod + 1;
    cycles = 0;
    received = 0;
    receivedPrior = 0;
    expectedPrior = 0;
    transit = 0;
    jitter = 0;
}

bool RTPSourceStats::update(uint16_t seq) {
    const uint16_t delta = static_cast<uint16_t>(seq - maxSeq);
    if (probation) {
        if (seq == static_cast<uint16_t>(maxSeq + 1)) {
            probation--;
            maxSeq = seq;
            if (probation == 0) {
                init(seq);
                received++;
                return true;
            }
        } else {
            probation = 1;  // RFC 3550 A.1: MIN_SEQUENTIAL - 1
            maxSeq = seq;
        }
        return false;
    }
    if (delta < kMaxDropout) {
        // A smaller number within the dropout range is a wrap: 65535 then 2 gives delta 3 and one
        // more cycle.
        if (seq < maxSeq) cycles += kSeqMod;
        maxSeq = seq;
    } else if (delta <= kSeqMod - kMaxMisorder) {
        if (seq == badSeq) {
            init(seq);  // two sequential packets: the source restarted
        } else {
            // The mask wraps too, so 65535 stores 0.
            badSeq = (static_cast<uint32_t>(seq) + 1) & (kSeqMod - 1);
            return false;
        }
    }
    received++;
    return true;
}

}  // namespace kmedia::rtp
