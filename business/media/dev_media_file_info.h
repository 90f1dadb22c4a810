#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kbusiness::media {

// The result of a snapshot, a recording or a last-frame capture, as the
// finish callback of a business player receives it.
struct DevMediaFileInfo {
    struct File {
        int32_t channelID = -1;
        int64_t renderHandle = 0;
        std::string path;
    };
    int32_t errorCode = 0;  // the mapped result code of the engine's report
    int32_t type = 0;       // 1 record, 2 snapshot, 3 last frame
    std::string deviceID;
    std::vector<File> files;
};

}  // namespace kbusiness::media
