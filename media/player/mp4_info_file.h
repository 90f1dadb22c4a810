#pragma once

#include <cstdint>
#include <string>

namespace kmedia::player {

// The recording information file kept beside a media file while an MP4
// recording is written through the File route. It lets a recording cut off
// by a crash continue in the same media file, and lets downloads continue.
// All readers check the magic and the version and bound every length.

// The media path with "info.bin" appended; empty for an empty path.
std::string infoFilePath(const std::string& mediaPath);

// True when the information file of `mediaPath` is intact and names a media
// file that can be opened for reading.
bool checkInfoFile(const std::string& mediaPath);

// True when the information file of `mediaPath` is intact and the media
// file it names holds at least the bytes it says were stored: a recording
// continued from it refuses a shorter file.
bool infoFileFitsMedia(const std::string& mediaPath);

// The media path stored in the information file (the file the recording
// stopped in) and its split index.
bool readInfoUri(const std::string& mediaPath, std::string* storedPath, int32_t* splitIndex);

// The caller's two values and the time up to which the file surely holds
// complete GOPs.
bool readInfoTimes(const std::string& mediaPath, int64_t* valueA, int64_t* valueB, int64_t* completeTime);

namespace mp4info {

constexpr char kMagic[] = "quorvex.mp4info";
constexpr int32_t kMagicBytes = 15;
constexpr uint32_t kVersion = 1;
constexpr uint32_t kMaxPathBytes = 4096;
constexpr int32_t kRecordBytes = 29;
// Byte counts of the fixed parts: the file without path, parameter sets and
// records, and the task section without the path.
constexpr int32_t kFixedBytes = 161 + 45;
constexpr uint32_t kTaskSectionFixed = 56;

}  // namespace mp4info

}  // namespace kmedia::player
