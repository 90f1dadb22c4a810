#pragma once

#include <cstddef>
#include <string>

// The usage event of a finished device-tree load, kept apart from the main
// window: the registry's and the device model's headers use "signals" as a
// plain name, which Qt's keywords take.

// The page the event names for the window's stack index: the preview
// (0), the playback (1), else "Unknown"; behind "HalvoClient/".
std::string deviceTreeLoadFinishPath(int stackIndex);

// The number of monitor points the registry's list holds now, read under
// its shared lock.
size_t registryMonitorPointCount();

// Records "HalvoClient.DevTree.LoadFinish" with "MonitorPointsNum" for the
// page at stackIndex.
void recordDeviceTreeLoadFinish(int stackIndex, size_t monitorPoints);
