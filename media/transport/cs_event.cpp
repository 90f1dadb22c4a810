#include "media/transport/cs_event.h"

#include "util/log/log.h"

namespace kmedia::transport {

namespace {
constexpr const char* kTag = "CSClient";
}

std::optional<int> CSReader::RequestIndex(const CSEvent& event, int32_t start, int32_t startTimestamp,
                                          int32_t limit, CSEventDelegate::IndexCallback callback) {
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Reader index, start:%d, startTimestamp:%d, limit:%d",
                      static_cast<void*>(this), start, startTimestamp, limit);
    limit_ = limit;
    std::optional<int> id;
    if (delegate_) id = delegate_->RequestIndex(event, start, startTimestamp, limit, std::move(callback));
    if (!id) kutil::Log::print(kutil::Log::Error, kTag, "[%p] Reader index get error", static_cast<void*>(this));
    return id;
}

std::optional<int> CSReader::RequestDecryptKey(const std::string& keyId, CSEventDelegate::KeyCallback callback) {
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Reader get decrypt, key:%s", static_cast<void*>(this),
                      keyId.c_str());
    if (!delegate_) return std::nullopt;
    return delegate_->RequestDecryptKey(keyId, std::move(callback));
}

}  // namespace kmedia::transport
