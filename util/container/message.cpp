/*
 * Renders a message's id and seqNum as short readable text.
 */
#include "util/container/message.h"

namespace kutil::container {

std::string Message::toString() const {
    return "(id: " + std::to_string(id) + ", seqNum: " + std::to_string(seqNum) + ")";
}

}  // namespace kutil::container
