#include "business/media/media_file_paths.h"

#include <algorithm>
#include <climits>
#include <chrono>
#include <iterator>
#include <map>
#include <mutex>

#include "net/utils/mac_address.h"
#include "util/file/file_functions.h"
#include "util/string/directories.h"

namespace kbusiness::media {

namespace {

std::mutex rootMutex;
std::string mediaRoot;  // guarded by rootMutex

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Time-stamped paths handed out whose files may not be written yet: the
// engine writes a snapshot or opens a recording only after it was asked
// to, so two paths made in one millisecond would name one file. A path is
// held until its file exists or for kHeldMs (a snapshot without a frame is
// never written).
constexpr int64_t kHeldMs = 60000;
std::mutex handedOutMutex;
std::map<std::string, int64_t> handedOut;  // path -> steady ms it was handed out; guarded by handedOutMutex

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// `path`, or the first free numbered form of it, neither existing nor
// handed out; held from now on.
std::string handOutUnique(const std::string& path) {
    std::lock_guard<std::mutex> lock(handedOutMutex);
    const int64_t now = steadyMs();
    for (auto it = handedOut.begin(); it != handedOut.end();) {
        it = now - it->second >= kHeldMs || kutil::file::exists(it->first) ? handedOut.erase(it) : std::next(it);
    }
    std::string chosen =
        kutil::file::uniqueFileName(path, [](const std::string& name) { return handedOut.count(name) != 0; });
    handedOut.emplace(chosen, now);
    return chosen;
}

// The device id as a file name part: path characters and NULs (at which
// the file system would end the name, "..\0x" naming "..") removed; empty
// when nothing usable is left.
std::string cleanDeviceId(const std::string& deviceID) {
    std::string name = kutil::file::sanitizeFileName(deviceID);
    name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
    if (name.find_first_not_of('.') == std::string::npos) return "";
    return name;
}

// A path the file system can hold: shorter than PATH_MAX, a name of at
// most NAME_MAX bytes.
bool fits(const std::string& folder, const std::string& name) {
    return name.size() <= NAME_MAX && folder.size() + 1 + name.size() < PATH_MAX;
}

std::string pathIn(const std::string& folder, const std::string& name, bool unique) {
    if (!fits(folder, name)) return "";
    const std::string path = folder + "/" + name;
    return unique ? handOutUnique(path) : path;
}

}  // namespace

void AssignMediaRoot(const std::string& folder) {
    std::lock_guard<std::mutex> lock(rootMutex);
    mediaRoot = folder;
    while (mediaRoot.size() > 1 && mediaRoot.back() == '/') mediaRoot.pop_back();
}

std::string MediaRoot() {
    std::lock_guard<std::mutex> lock(rootMutex);
    return mediaRoot;
}

std::string BuildMediaFilePath(const std::string& deviceID, int32_t channelID, const std::string& root,
                               const std::string& subFolder, const std::string& extension, bool withTime,
                               bool isVideo) {
    const std::string device = cleanDeviceId(deviceID);
    if (root.empty() || device.empty()) return "";
    const std::string folder = root + "/" + (isVideo ? "video" : "picture") + "/" + subFolder;
    if (folder.size() >= PATH_MAX || kutil::string::ensureDirectories(folder) != 0) return "";
    std::string name = device + "_" + std::to_string(channelID);
    if (withTime) name += "_" + std::to_string(nowMs());
    if (!extension.empty()) name += "." + extension;
    return pathIn(folder, name, withTime);
}

std::string BuildSnapshotPath(const std::string& deviceID, int32_t channelID, int32_t kind) {
    const char* sub = nullptr;
    switch (kind) {
        case 0: sub = "default"; break;
        case 4:
        case 8: sub = "preset"; break;
        case 5: sub = "cover"; break;
        case 6: sub = "heatMap"; break;
        case 7: sub = "setting"; break;
        default: return "";
    }
    return BuildMediaFilePath(deviceID, channelID, MediaRoot(), sub, "jpg", kind != 5, false);
}

std::string BuildRecordFilePath(const std::string& deviceID, int32_t channelID, int32_t recordType) {
    if (recordType == 0) return BuildMediaFilePath(deviceID, channelID, MediaRoot(), "ts", "ts", true, true);
    if (recordType == 1) return BuildMediaFilePath(deviceID, channelID, MediaRoot(), "mp4", "mp4", true, true);
    return "";
}

std::string BuildLastFramePath(const std::string& deviceID, int32_t channelID, int32_t playType) {
    if (playType == 1) {
        return BuildMediaFilePath(deviceID, channelID, MediaRoot(), "lastFrame/preview", "jpg", false, false);
    }
    if (playType == 2) {
        return BuildMediaFilePath(deviceID, channelID, MediaRoot(), "lastFrame/playback", "jpg", false, false);
    }
    return "";
}

std::string BuildCoverPath(const std::string& deviceID, int32_t channelID, bool temporary) {
    const std::string root = MediaRoot();
    const std::string path =
        BuildMediaFilePath(deviceID, channelID, root, "cover", temporary ? "temp" : "jpg", false, false);
    if (temporary || path.empty() || kutil::file::exists(path)) return path;
    const uint64_t mac = knet::utils::macFromString(deviceID);
    const int32_t channel = channelID < -1 ? -1 : channelID;
    const std::string fallback = pathIn(root, std::to_string(mac) + "_" + std::to_string(channel) + ".jpg", false);
    return !fallback.empty() && kutil::file::exists(fallback) ? fallback : "";
}

std::string BuildPresetPicturePath(const std::string& deviceID, int32_t channelID, int32_t presetIndex) {
    const std::string root = MediaRoot();
    const std::string device = cleanDeviceId(deviceID);
    if (root.empty() || device.empty()) return "";
    const std::string folder = root + "/picture/preset";
    if (folder.size() >= PATH_MAX || kutil::string::ensureDirectories(folder) != 0) return "";
    return pathIn(folder, device + "_" + std::to_string(channelID) + "_" + std::to_string(presetIndex) + ".jpg",
                  false);
}

}  // namespace kbusiness::media
