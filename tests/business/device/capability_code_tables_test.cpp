#include "business/device/capability_code_tables.h"

#include <gtest/gtest.h>

#include "business/device/fish_eye_capability.h"
#include "business/device/ptz_capability.h"

namespace {

using kbusiness::device::FishEyeCapability;
using kbusiness::device::PTZCapability;

TEST(CapabilityCodeTables, NamesGiveTheirCodesAndOthersMinusOne) {
    struct Case {
        int32_t (*lookup)(std::string_view);
        const char* name;
        int32_t code;
    };
    const Case cases[] = {
        {&FishEyeCapability::topDisplayModeCode, "win_plane_top", 0},
        {&FishEyeCapability::topDisplayModeCode, "360D", 1},
        {&FishEyeCapability::topDisplayModeCode, "360d", -1},
        {&FishEyeCapability::topDisplayModeCode, "180D", 2},
        {&FishEyeCapability::topDisplayModeCode, "cylinder", 3},
        {&FishEyeCapability::topDisplayModeCode, "win_plane_top_quad", 4},
        {&FishEyeCapability::topDisplayModeCode, "calib", -1},
        {&FishEyeCapability::topDisplayModeCode, "", -1},
        {&FishEyeCapability::wallDisplayModeCode, "win_plane_wall", 0},
        {&FishEyeCapability::wallDisplayModeCode, "longitude", 1},
        {&FishEyeCapability::wallDisplayModeCode, "calib", 2},
        {&FishEyeCapability::wallDisplayModeCode, "latitude", 3},
        {&FishEyeCapability::wallDisplayModeCode, "360D", -1},
        {&FishEyeCapability::wallDisplayModeCode, "", -1},
        {&PTZCapability::scanModeCodes, "auto_scan", 0},
        {&PTZCapability::scanModeCodes, "frame_scan", 1},
        {&PTZCapability::scanModeCodes, "random_scan", 2},
        {&PTZCapability::scanModeCodes, "tour", 3},
        {&PTZCapability::scanModeCodes, "preset", 4},
        {&PTZCapability::scanModeCodes, "pattern", 5},
        {&PTZCapability::scanModeCodes, "panorama_scan", 6},
        {&PTZCapability::scanModeCodes, "tilt_scan", 7},
        {&PTZCapability::scanModeCodes, "reboot", 8},
        {&PTZCapability::scanModeCodes, "adjust", 9},
        {&PTZCapability::scanModeCodes, "auxoutput", 10},
        {&PTZCapability::scanModeCodes, "disable", 11},
        {&PTZCapability::scanModeCodes, "Disable", -1},
        {&PTZCapability::scanModeCodes, "disable ", -1},
        {&PTZCapability::scanModeCodes, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.lookup(c.name), c.code);
    }
    EXPECT_EQ(std::size(kbusiness::device::kScanModeCodes), 12u);
}

}  // namespace
