#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::transfer {

// One row of the download list, as the download pages keep it.
struct DownloadListRecord {
    // Not stored: rows read from the list carry 0.
    int64_t id = 0;
    std::string deviceId;
    int32_t channelId = -1;
    // A JSON object with the fields of the item's kind.
    std::string data;
    // 0 none, 1 waiting, 2 downloading, 3 finished, 4 stopped, 5 failed.
    int32_t status = 0;
    // The item's target file (UTF-8); the row's identity.
    std::string path;
    // Percent done, 0 to 100.
    int32_t progress = 0;
    int32_t downloadMode = 0;
    // 0 and 1 device recordings, 2 and 3 cloud-storage clips.
    int32_t videoType = 0;
};

}  // namespace kbusiness::transfer
