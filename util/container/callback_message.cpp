#include "util/container/callback_message.h"

namespace kutil::container {

std::shared_ptr<CallbackMessage> CallbackMessage::create() {
    return std::make_shared<CallbackMessage>();
}

void CallbackMessage::invoke() {
    if (callback) callback(shared_from_this());
}

}  // namespace kutil::container
