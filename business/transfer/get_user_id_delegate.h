#pragma once

#include <functional>
#include <string>

namespace kbusiness::transfer {

// Yields the user id a device download session is opened with. The
// callback gets (0, id) or (failure code, "").
class GetUserIdDelegate {
public:
    using Callback = std::function<void(int code, const std::string& value)>;
    virtual ~GetUserIdDelegate() = default;
    virtual void getUserId(Callback callback) = 0;
};

}  // namespace kbusiness::transfer
