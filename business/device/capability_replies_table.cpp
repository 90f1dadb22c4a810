#include "business/device/capability_replies.h"

namespace kbusiness::device {

#define HALVO_DEFINE_RECORD_IO(Record) HALVO_RECORD_IO(, Record)
HALVO_TABLE_REPLIES(HALVO_DEFINE_RECORD_IO)
#undef HALVO_DEFINE_RECORD_IO

}  // namespace kbusiness::device
