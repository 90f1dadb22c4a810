#pragma once

#include <functional>

namespace kbusiness::transfer {

// Asked before a device-media download begins (for example whether the
// device may be read now). The callback gets (0, 0) to go on, or a non-zero
// check with the code that ends the download; it may answer on any thread,
// at once or later.
class PreStartCheck {
public:
    using Callback = std::function<void(int check, int code)>;
    virtual ~PreStartCheck() = default;
    virtual void check(Callback callback) = 0;
};

}  // namespace kbusiness::transfer
