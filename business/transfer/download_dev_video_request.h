#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "business/transfer/download_dev_media_request.h"
#include "business/transfer/get_download_url_delegate.h"
#include "business/transfer/get_user_id_delegate.h"

namespace kbusiness::transfer {

// Codec numbers of the media framework that the recording downloads ask for.
namespace output_codec {
constexpr int32_t kUnchanged = -1;  // both -1: the player's settings stay
constexpr int32_t kSource = -2;     // keep the source's video codec
constexpr int32_t kH264 = 100;
constexpr int32_t kAac = 200;
}  // namespace output_codec

// A download of one device channel's recording (or of a message clip) over
// a time range. The recording delegate reads its parameters through
// paramsDelegate and its client id or stream address through the other two.
class DownloadDevVideoRequest : public DownloadDevMediaRequest {
public:
    // The parameters delegate's key (empty without one), recordMode,
    // videoCodec and endTime, joined by "-": the same item kept in another
    // codec, or resumable and plain, are separate jobs.
    std::string key() const override;

    int32_t playMode = 2;
    // 1: an interrupted download of the same target is continued; 0: a new file.
    int32_t recordMode = 0;
    // The output audio codec, then three values that travel unused.
    int32_t audioCodec = output_codec::kUnchanged;
    std::array<int32_t, 3> audioExtra{{0, 0, 0}};
    int32_t videoCodec = output_codec::kUnchanged;
    int64_t endTime = -1;  // ms since 1970; the end when nothing is resumed
    std::shared_ptr<GetDownloadUrlDelegate> urlDelegate;
    std::shared_ptr<GetUserIdDelegate> userIdDelegate;
};

}  // namespace kbusiness::transfer
