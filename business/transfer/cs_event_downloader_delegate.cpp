/*
 * Answers a source's event queries from the one clip copied at construction, ignoring the time and
 * list id asked for, and leaves the index and key requests to the base class.
 */
#include "business/transfer/cs_event_downloader_delegate.h"

namespace kbusiness::transfer {

using kmedia::transport::CSEvent;

CSEventDownloaderDelegate::CSEventDownloaderDelegate(const CSEvent& event, const std::string& deviceId,
                                                     int32_t channel, const CloudRequestContext& context)
    : CSEventNetDelegate(deviceId, channel, context), event_(event) {}

std::optional<int> CSEventDownloaderDelegate::FindEvent(int64_t, int32_t, CSEvent& out) {
    out = event_;
    return 0;
}

std::optional<int> CSEventDownloaderDelegate::NextEvent(int32_t position, int32_t, CSEvent& inOut) {
    // Position 0 is the clip itself, so stepping on from it ends the walk.
    if (position >= 0) return std::nullopt;
    inOut = event_;
    return 0;
}

std::optional<int> CSEventDownloaderDelegate::FindEventByStart(int64_t, int32_t, CSEvent&) { return std::nullopt; }

}  // namespace kbusiness::transfer
