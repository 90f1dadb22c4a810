#pragma once

#include <functional>
#include <string>

namespace kbusiness::transfer {

// Yields the RTSP URL a device recording is streamed from for download.
// The callback gets (0, url) or (failure code, "").
class GetDownloadUrlDelegate {
public:
    using Callback = std::function<void(int code, const std::string& value)>;
    virtual ~GetDownloadUrlDelegate() = default;
    virtual void getDownloadUrl(Callback callback) = 0;
};

}  // namespace kbusiness::transfer
