#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "business/transfer/cs_event_net_delegate.h"

namespace kbusiness::transfer {

// The event delegate of one cloud clip download: the clip is its only
// event, and its index pages and key come from the business cloud. The
// clip is written once, by the constructor, and only read afterwards.
class CSEventDownloaderDelegate : public CSEventNetDelegate {
public:
    CSEventDownloaderDelegate(const kmedia::transport::CSEvent& event, const std::string& deviceId, int32_t channel,
                              const CloudRequestContext& context);

    // The clip, at position 0, whatever the time.
    std::optional<int> FindEvent(int64_t timeMs, int32_t listId, kmedia::transport::CSEvent& out) override;
    // The clip for a negative position; nothing after it.
    std::optional<int> NextEvent(int32_t position, int32_t listId, kmedia::transport::CSEvent& inOut) override;
    // Nothing: a download never seeks to another event's start.
    std::optional<int> FindEventByStart(int64_t timeMs, int32_t listId, kmedia::transport::CSEvent& out) override;

    const kmedia::transport::CSEvent& event() const { return event_; }

private:
    const kmedia::transport::CSEvent event_;
};

}  // namespace kbusiness::transfer
