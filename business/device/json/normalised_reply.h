#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "business/device/json/member_renamer.h"
#include "business/device/json/one_pass_read.h"
#include "business/device/json/record_io.h"
#include "business/device/json/reply_document.h"
#include "business/device/json/text_fragments.h"
#include "net/utils/gateway_error_codes.h"

namespace kbusiness::device {

// The reply body is not JSON, or a member of it has a kind its record
// cannot take (the reply is then unreadable as a whole): the gateway's own
// code for a reply that is not JSON.
using knet::gateway::error::kReplyNotJson;

namespace json {

// Checks a reply and parses it with its member names rewritten. Returns the
// reply's code: `transportCode` when it is not 0 (the body is not looked
// at), else the top-level "error_code" as the device sent it; 0 with the
// document filled; or kReplyNotJson for a body that is not JSON or whose
// "error_code" is not a number.
int loadNormalisedReply(int transportCode, std::string_view body, const MemberRenamer& renamer,
                        ReplyDocument& document);
int loadNormalisedReply(int transportCode, const TextFragments& body, const MemberRenamer& renamer,
                        ReplyDocument& document);

// Reads a loaded reply into `record`, all or nothing: on kReplyNotJson the
// record is as it was, and the log says which member was refused.
template <class Record>
int commitReply(ReplyDocument& document, Record& record) {
    RecordBackup<Record> backup(record);
    RefusedMember why;
    if (!isOk(readConsuming(document.root(), record, &why))) {
        logRefusedRecord<Record>("DeviceReply", kReplyNotJson, why);
        return kReplyNotJson;
    }
    backup.keep();
    return 0;
}

// The reply read of every device request whose reply carries numbered rows
// or channel sections, for a reply given as its transport code and body
// (whole, or in the fragments it arrived in).
// `Fresh...` is FreshRecord for a record just made (one_pass_read.h), or
// nothing.
template <class Record, class Body, class... Fresh>
int parseNormalisedBody(Record& record, int transportCode, const Body& body, const MemberRenamer& renamer,
                        Fresh... fresh) {
    static_assert(sizeof...(Fresh) == 0 || (sizeof...(Fresh) == 1 && (std::is_same_v<Fresh, FreshRecord> && ...)));
    if constexpr (std::is_convertible_v<const Body&, std::string_view>) {
        if (transportCode != 0) return transportCode;
        // Most replies read in one pass; the rest (and every refused one, so
        // that the log names the member the whole reading refuses) the whole way.
        if (const std::optional<int> code = readReplyInOnePass(std::string_view(body), renamer, record, fresh...))
            return *code;
    }
    ReplyDocument document;
    const int code = loadNormalisedReply(transportCode, body, renamer, document);
    return code != 0 ? code : commitReply(document, record);
}

// The rules of steps 2 and 3 of parseNormalisedReply (below).
template <class Context>
MemberRenamer normalisingRenamer(const Context& context, const std::vector<std::string>& tables,
                                 const std::vector<std::string>& sections) {
    MemberRenamer renamer;
    const bool perChannel =
        (context.multiSensor && context.deviceType == 0 && context.channel > 1) || context.closeupSubChannel;
    if (!sections.empty() && perChannel) {
        for (const std::string& section : sections)
            renamer.addSection(makeChannelSectionName(section, context), section);
    }
    for (const std::string& table : tables) renamer.addTable(table);
    return renamer;
}

}  // namespace json

// Reads a device reply into `record` after rewriting its member names:
//  1. the reply check: a non-zero transport code, or else a non-zero
//     "error_code" of the body, is returned and the record stays as it was;
//  2. when `sections` is not empty and the channel context says the device
//     names sections per channel (a multi-sensor camera, device type 0,
//     asked for its second or a later sensor; or the close-up sub-channel
//     flag), each channel section name (makeChannelSectionName) becomes
//     the plain section name;
//  3. every table name followed by digits becomes the name followed by "_",
//     so all rows of a table share one member name;
//  4. the body is parsed (kReplyNotJson when it is not JSON) and read into
//     the record; a member of a kind the record cannot take makes the whole
//     reply kReplyNotJson, with nothing stored. Returns 0 when read.
// Steps 2 and 3 rename members only, never string values.
//
// `Response` carries `code` and `body`; `Context` carries `deviceType`,
// `multiSensor`, `closeupSubChannel` and `channel` (1-based), and
// makeChannelSectionName(name, context) is found beside it.
//
// parseNormalisedReplyWith also runs `mend` on the parsed, renamed document
// between steps 4's parse and read: for replies whose string values need a
// rule of their own (percent-decoding, say), applied to values, never to
// the text.
template <class Record, class Response, class Context, class Mend>
int parseNormalisedReplyWith(Record& record, const Response& reply, const Context& context,
                             const std::vector<std::string>& tables, const std::vector<std::string>& sections,
                             Mend&& mend) {
    const json::MemberRenamer renamer = json::normalisingRenamer(context, tables, sections);
    json::ReplyDocument document;
    const int code = json::loadNormalisedReply(reply.code, std::string_view(reply.body), renamer, document);
    if (code != 0) return code;
    mend(document.root());
    return json::commitReply(document, record);
}

template <class Record, class Response, class Context>
int parseNormalisedReply(Record& record, const Response& reply, const Context& context,
                         const std::vector<std::string>& tables, const std::vector<std::string>& sections) {
    const json::MemberRenamer renamer = json::normalisingRenamer(context, tables, sections);
    return json::parseNormalisedBody(record, reply.code, std::string_view(reply.body), renamer);
}

// The same for a record just made, as the reply readers' own are: a reply
// it does not take leaves the record in its default state.
template <class Record, class Response, class Context>
int parseNormalisedReply(Record& record, const Response& reply, const Context& context,
                         const std::vector<std::string>& tables, const std::vector<std::string>& sections,
                         json::FreshRecord fresh) {
    const json::MemberRenamer renamer = json::normalisingRenamer(context, tables, sections);
    return json::parseNormalisedBody(record, reply.code, std::string_view(reply.body), renamer, fresh);
}

}  // namespace kbusiness::device
