#pragma once

#include <cstdint>
#include <vector>

namespace kbusiness::media {

// The talk's record of a device channel, as the GUI's delegate reports it:
// whether the channel takes talk audio, and the sample rates it prefers and
// supports. The talk picks its rate from these lists.
struct TalkCapabilityInfo {
    bool supportsTalkAudio = false;
    std::vector<int32_t> preferredSampleRates;  // Hz
    std::vector<int32_t> supportedSampleRates;  // Hz
};

}  // namespace kbusiness::media
