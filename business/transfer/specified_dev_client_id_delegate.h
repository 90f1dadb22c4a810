#pragma once

#include <string>

#include "business/transfer/get_user_id_delegate.h"

namespace kbusiness::transfer {

// Gives a fixed client id at once, on the calling thread: the message
// centre opens the sessions of message clips with "0".
class SpecifiedDevClientIdDelegate : public GetUserIdDelegate {
public:
    explicit SpecifiedDevClientIdDelegate(const std::string& clientId) : clientId_(clientId) {}
    void getUserId(Callback callback) override;

private:
    const std::string clientId_;
};

}  // namespace kbusiness::transfer
