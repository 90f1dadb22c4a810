#pragma once

#include <cstdint>

// Result codes of the business players.
namespace kbusiness::media {

constexpr int32_t kBizErrorMissing = -600801;   // nothing to play, the instance is gone, or no owner to run it
constexpr int32_t kBizErrorBusy = -600813;      // the item's media instance is still running
constexpr int32_t kBizRecordTooShort = -600864; // a recording too short to keep; its file was removed
constexpr int32_t kBizDiskFull = -600865;       // the disk is full
constexpr int32_t kBizRecordError3 = -600866;   // record status 3 of the windows
constexpr int32_t kBizRecordError4 = -600867;   // record status 4 of the windows

}  // namespace kbusiness::media
