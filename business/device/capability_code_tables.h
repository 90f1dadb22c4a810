#pragma once

#include "business/device/json/code_table.h"

namespace kbusiness::device {

// Mode names that capability replies carry and the codes the client keeps
// for them; names compare byte for byte.

// Fisheye display modes of a ceiling mount.
inline constexpr json::NameCode kTopDisplayModeCodes[] = {
    {"win_plane_top", 0}, {"360D", 1}, {"180D", 2}, {"cylinder", 3}, {"win_plane_top_quad", 4},
};

// Fisheye display modes of a wall mount.
inline constexpr json::NameCode kWallDisplayModeCodes[] = {
    {"win_plane_wall", 0}, {"longitude", 1}, {"calib", 2}, {"latitude", 3},
};

// PTZ park (idle) actions; the code indexes the twelve park-action flags.
inline constexpr json::NameCode kScanModeCodes[] = {
    {"auto_scan", 0}, {"frame_scan", 1}, {"random_scan", 2}, {"tour", 3},    {"preset", 4},     {"pattern", 5},
    {"panorama_scan", 6}, {"tilt_scan", 7}, {"reboot", 8}, {"adjust", 9}, {"auxoutput", 10}, {"disable", 11},
};

}  // namespace kbusiness::device
