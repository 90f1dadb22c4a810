#include "business/device/json/normalised_reply.h"

namespace kbusiness::device::json {

namespace {

template <class Body>
int load(int transportCode, const Body& body, const MemberRenamer& renamer, ReplyDocument& document) {
    if (transportCode != 0) return transportCode;
    if (!document.parse(body, &renamer)) return kReplyNotJson;
    int32_t code = 0;
    if (!isOk(replyErrorCode(document.errorCodeValue(), code))) return kReplyNotJson;
    return code;
}

}  // namespace

int loadNormalisedReply(int transportCode, std::string_view body, const MemberRenamer& renamer,
                        ReplyDocument& document) {
    return load(transportCode, body, renamer, document);
}

int loadNormalisedReply(int transportCode, const TextFragments& body, const MemberRenamer& renamer,
                        ReplyDocument& document) {
    return load(transportCode, body, renamer, document);
}

}  // namespace kbusiness::device::json
