#pragma once

#include <cstdint>
#include <string>

// Paths of the media files under the user's media root: snapshots, local
// recordings, last-frame, cover and preset pictures. Each builder creates
// the folders of its path (not the file) and returns the path, or an empty
// text when it cannot: no media root, a device id that is no file name, a
// folder that cannot be made, a path the file system cannot hold, or a
// kind, record type or play type without a form. Device ids are cleaned
// of path characters, so every path stays under the root.
//
// Threads: any; the root is guarded.
namespace kbusiness::media {

void AssignMediaRoot(const std::string& folder);
std::string MediaRoot();

// root/(video|picture)/subFolder/<deviceID>_<channelID>[_<ms>][.extension];
// a path with a time part that names an existing file, or one handed out
// whose file is not written yet, gets a free name.
std::string BuildMediaFilePath(const std::string& deviceID, int32_t channelID, const std::string& root,
                               const std::string& subFolder, const std::string& extension, bool withTime,
                               bool isVideo);
// Kind 0 "default", 4 and 8 "preset", 5 "cover" (no time part), 6 "heatMap", 7 "setting".
std::string BuildSnapshotPath(const std::string& deviceID, int32_t channelID, int32_t kind);
// Type 0 video/ts/...ts, 1 video/mp4/...mp4.
std::string BuildRecordFilePath(const std::string& deviceID, int32_t channelID, int32_t recordType);
// Play type 1 picture/lastFrame/preview, 2 picture/lastFrame/playback.
std::string BuildLastFramePath(const std::string& deviceID, int32_t channelID, int32_t playType);
// picture/cover/<deviceID>_<channelID>.temp or .jpg; a missing .jpg falls
// back to root/<MAC as a number>_<channel>.jpg when that file exists.
std::string BuildCoverPath(const std::string& deviceID, int32_t channelID, bool temporary);
std::string BuildPresetPicturePath(const std::string& deviceID, int32_t channelID, int32_t presetIndex);

}  // namespace kbusiness::media
