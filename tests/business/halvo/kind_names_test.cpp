/*
 * Checks two functions that turn a list of kind names into a bit mask, with a single table whose
 * rows carry the function to call, the names and the expected bits.
 */
#include "business/halvo/kind_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kbusiness::HalvoBusiness::deviceList::connectionKindMask;
using kbusiness::HalvoBusiness::deviceList::mediaKindMask;

TEST(KindNames, MasksOfNameLists) {
    // Bits are ORed, so a repeated name counts once; case matters. An unknown name adds nothing,
    // but a connection list without one known name yields 6, the p2p and relay bits.
    const struct {
        int32_t (*mask)(const std::vector<std::string>&);
        std::vector<std::string> names;
        int32_t bits;
    } rows[] = {
        {mediaKindMask, {"video", "thumbnail"}, 33},
        {mediaKindMask, {"video", "video"}, 1},
        {mediaKindMask, {}, 0},
        {mediaKindMask, {"Video"}, 0},
        {mediaKindMask, {"picture", "videoRange", "pictureRange", "condenseVideo"}, 30},
        {connectionKindMask, {"local", "relay"}, 5},
        {connectionKindMask, {"localRtspNetAdapt"}, 8},
        {connectionKindMask, {}, 6},
        {connectionKindMask, {"unknown"}, 6},
        {connectionKindMask, {"p2p"}, 2},
        {connectionKindMask, {"P2P", "local"}, 1},
    };
    for (const auto& row : rows) {
        std::string names;
        for (const std::string& n : row.names) names += n + ",";
        SCOPED_TRACE(names);
        EXPECT_EQ(row.mask(row.names), row.bits);
    }
}

}  // namespace
