/*
 * Checks the JSON text and the bookkeeping of device commands against a delegate that records
 * them. A table of small callables, each sending one command on a new handler, is compared with
 * exact texts; a second table holds the requests that must be refused. The other tests follow the
 * state a handler keeps between calls: the sequence number, the queue of commands awaiting a
 * reply, and the deadline taken from an injected clock. The tables depend on a fresh handler for
 * each case, since the expected texts have sequence number 0.
 */
#include "media/transport/net_device_cmd_handler.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/media/transport/cmd_handler_support.h"
#include "tests/support/log_capture.h"

namespace halvo::test::media {
namespace {

using kmedia::player::PlayOptions;
using kmedia::transport::StreamInfoType;
using kmedia::transport::StreamNotification;
using Args = knet::npm::NetworkStartDetectArgs;

using Send = std::function<CmdResult(NetDeviceCmdHandler&)>;

// A start command of `type` over a session that `shape` adjusts.
Send start(int32_t type, std::function<void(SessionParam&, Args&)> shape) {
    // The callable runs long after start() has returned, so type and shape are captured by copy.
    // The session is rebuilt on each call, and shape gets its detect arguments by reference, which
    // requires sessionOf to have set them.
    return [type, shape](NetDeviceCmdHandler& h) {
        SessionParam p = sessionOf(type);
        shape(p, *p.detectArgs);
        return h.sendStart(3, p);
    };
}

// sendNotification returns a plain number. It is wrapped as a value to fit Send, so a refused
// notification shows up as the value -3 and not as an error.
Send notify(StreamInfoType type, int32_t reason, int64_t sequence) {
    return [=](NetDeviceCmdHandler& h) {
        StreamNotification n;
        n.type = type;
        n.reason = reason;
        n.sequence = sequence;
        return CmdResult::ofValue(h.sendNotification(3, n));
    };
}

// The expected text is compared byte for byte: keys are in sorted order at each level and there is
// no white space.
struct TextCase {
    const char* name;
    Send send;
    std::string expected;
};

// For cases that test the session just as sessionOf makes it.
void noChange(SessionParam&, Args&) {}

// Built once and kept for the whole run, so the reference stays valid and a case can be found
// again by its index. Across the cases a negative channel goes out as 0, resolution 0 is VGA, 2 is
// THIRD and the unknown 5 is HD. A preview or play command with nothing to say has null where its
// object would be.
const std::vector<TextCase>& textCases() {
    static const std::vector<TextCase> cases = {
        {"stop", [](NetDeviceCmdHandler& h) { return h.sendStop(3); },
         R"({"params":{"method":"do","stop":["null"]},"seq":0,"type":"request"})"},
        {"preview without channels", start(1, noChange),
         R"({"params":{"method":"get","preview":null},"seq":0,"type":"request"})"},
        {"preview VGA, negative channel as 0",
         start(1, [](SessionParam&, Args& a) { a.channels = {1, -5}, a.resolution = 0; }),
         R"({"params":{"method":"get","preview":{"channels":[1,0],"resolutions":["VGA","VGA"]}},"seq":0,"type":"request"})"},
        {"preview THIRD", start(1, [](SessionParam&, Args& a) { a.channels = {2}, a.resolution = 2; }),
         R"({"params":{"method":"get","preview":{"channels":[2],"resolutions":["THIRD"]}},"seq":0,"type":"request"})"},
        {"preview HD by default", start(1, [](SessionParam&, Args& a) { a.channels = {2}; }),
         R"({"params":{"method":"get","preview":{"channels":[2],"resolutions":["HD"]}},"seq":0,"type":"request"})"},
        {"share info copied unchanged",
         start(1, [](SessionParam&, Args& a) { a.share = true, a.shareFirst = R"({"z":1,"a":{"t":"é"}})"; }),
         R"({"params":{"extra_data":{"share_info":{"a":{"t":"é"},"z":1}},"method":"get","preview":null},"seq":0,"type":"request"})"},
        {"share flag with empty text", start(1, [](SessionParam&, Args& a) { a.share = true; }),
         R"({"params":{"method":"get","preview":null},"seq":0,"type":"request"})"},
        {"share text not JSON", start(1, [](SessionParam&, Args& a) { a.share = true, a.shareFirst = "{bad"; }),
         R"({"params":{"method":"get","preview":null},"seq":0,"type":"request"})"},
        {"share text an empty object", start(1, [](SessionParam&, Args& a) { a.share = true, a.shareFirst = "{}"; }),
         R"({"params":{"method":"get","preview":null},"seq":0,"type":"request"})"},
        {"share text without the share flag", start(1, [](SessionParam&, Args& a) { a.shareFirst = R"({"a":1})"; }),
         R"({"params":{"method":"get","preview":null},"seq":0,"type":"request"})"},
        {"playback: client id 12ab is 12, unset start 0, mask of [1,3]",
         start(2,
               [](SessionParam&, Args& a) {
                   // Event type n sets bit n - 1, so 1 and 3 give 1 + 4 = 5. By the same rule 32
                   // sets the sign bit in the next case, and 33 comes round to bit 0 in the one
                   // after. The client id is read up to the first character that is no digit.
                   a.channels = {3}, a.clientId = "12ab", a.scale = "1/1", a.eventTypes = {1, 3};
               }),
         R"({"params":{"method":"get","playback":{"channels":[3],"client_id":12,"scale":"1/1","start_time":"0","type":5}},"seq":0,"type":"request"})"},
        {"playback: event type 32 makes the mask negative",
         start(2, [](SessionParam&, Args& a) { a.clientId = " -7", a.eventTypes = {32}, a.startTime = 1999; }),
         R"({"params":{"method":"get","playback":{"client_id":-7,"scale":"","start_time":"1","type":-2147483648}},"seq":0,"type":"request"})"},
        {"playback: 33 sets bit 0, 0 and -4 ignored",
         start(2, [](SessionParam&, Args& a) { a.clientId = "1", a.eventTypes = {33, 0, -4}; }),
         R"({"params":{"method":"get","playback":{"client_id":1,"scale":"","start_time":"0","type":1}},"seq":0,"type":"request"})"},
        {"playback: empty list form",
         start(2, [](SessionParam& p, Args& a) { p.eventTypesAsList = 1, a.clientId = "1"; }),
         R"({"params":{"method":"get","playback":{"client_id":1,"event_type":[],"scale":"","start_time":"0"}},"seq":0,"type":"request"})"},
        {"playback2: texts, timestamp, excluded list",
         start(2,
               [](SessionParam& p, Args& a) {
                   // Version 1.1 selects playback2. The timestamp is the largest unsigned 64-bit
                   // number, which would come out as -1 if it passed through a signed type.
                   p.playbackVersion = "1.1", p.eventTypesAsList = 1, p.timestamp = 18446744073709551615ull;
                   // playback2 sends the client id as text, so one that is no number is accepted
                   // here. Times are held in milliseconds and sent in whole seconds, rounded down:
                   // 1500 gives 1 and 7999 gives 7.
                   a.clientId = "c-1", a.scale = "2/1", a.startTime = 1500, a.endTime = 7999;
                   // The list keeps the order given, 4 before 2. The exclude flag changes only the
                   // key it is sent under.
                   a.eventTypes = {4, 2}, a.typeExclude = true, a.channels = {1};
               }),
         R"({"params":{"method":"get","playback2":{"channels":[1],"client_id":"c-1","end_time":"7","event_type_exclude":[4,2],"scale":"2/1","start_time":"1","timestamp":"18446744073709551615"}},"seq":0,"type":"request"})"},
        {"playback2: excluded mask only as type_exclude",
         start(2,
               [](SessionParam& p, Args& a) {
                   // Type 2 sets bit 1, so the mask is 2. It appears under the excluding key
                   // alone, with no "type" beside it.
                   p.playbackVersion = "1.5", a.eventTypes = {2}, a.typeExclude = true;
               }),
         R"({"params":{"method":"get","playback2":{"client_id":"","end_time":"0","scale":"","start_time":"0","type_exclude":2}},"seq":0,"type":"request"})"},
        {"talk half duplex naming its channel",
         start(3, [](SessionParam& p, Args& a) { p.talkNamesChannel = 1, a.audioMode = 0, a.channels = {-2, 4}; }),
         R"({"params":{"method":"get","talk":{"channel":0,"mode":"half_duplex"}},"seq":0,"type":"request"})"},
        {"talk vad", start(3, [](SessionParam&, Args& a) { a.audioMode = 1, a.channels = {4}; }),
         R"({"params":{"method":"get","talk":{"mode":"vad"}},"seq":0,"type":"request"})"},
        {"talk aec", start(3, [](SessionParam&, Args& a) { a.audioMode = 2; }),
         R"({"params":{"method":"get","talk":{"mode":"aec"}},"seq":0,"type":"request"})"},
        {"download: media type 3 with unset start sends -1",
         start(4, [](SessionParam&, Args& a) { a.clientId = "7", a.mediaType = 3; }),
         R"({"params":{"download":{"client_id":7,"media_type":3,"start_time":"-1"},"method":"get"},"seq":0,"type":"request"})"},
        {"download: other media type leaves the unset start out",
         start(4, [](SessionParam&, Args& a) { a.clientId = "7", a.mediaType = 1; }),
         R"({"params":{"download":{"client_id":7,"media_type":1},"method":"get"},"seq":0,"type":"request"})"},
        {"download: range, file and event types as texts",
         start(4,
               [](SessionParam&, Args& a) {
                   // A leading plus sign is accepted in the client id. Here the event types are
                   // sent as texts and -3 is kept, whereas the playback mask ignores numbers below
                   // 1.
                   a.clientId = "+8", a.startTime = 5000, a.endTime = 9000, a.fileId = "f/1", a.eventTypes = {2, -3};
                   a.channels = {5};
               }),
         R"({"params":{"download":{"channels":[5],"client_id":8,"end_time":"9","event_type":["2","-3"],"file_id":"f/1","media_type":0,"start_time":"5"},"method":"get"},"seq":0,"type":"request"})"},
        {"upload greeter in",
         start(7, [](SessionParam& p, Args&) { p.uploadTarget = 1, p.uploadId = 5, p.uploadSubType = 1; }),
         R"({"params":{"method":"get","upload":{"for":"greeter","id":"5","types":["in"]}},"seq":0,"type":"request"})"},
        {"upload user audio without id", start(7, [](SessionParam& p, Args&) { p.uploadTarget = 2; }),
         R"({"params":{"method":"get","upload":{"for":"usr_def_audio"}},"seq":0,"type":"request"})"},
        {"upload face photo of sub-type 4",
         start(7,
               [](SessionParam& p, Args&) {
                   // The id 9 is set but doesn't appear in the expected text: this target sends
                   // the new and the concerned id in its place. The sub-type goes out as the text
                   // "4", not as a list of names.
                   p.uploadTarget = 3, p.uploadSubType = 4, p.uploadId = 9, p.newId = "n", p.concernedId = "c";
                   p.alias = "张三";
               }),
         R"({"params":{"method":"get","upload":{"alias":"张三","concerned_id":"c","for":"face_photo","new_id":"n","types":"4"}},"seq":0,"type":"request"})"},
        {"upload screen saver", start(7, [](SessionParam& p, Args&) { p.uploadTarget = 4; }),
         R"({"params":{"method":"get","upload":{"for":"screen_saver_photo","types":["screen_saver"]}},"seq":0,"type":"request"})"},
        {"upload audio library out",
         start(7, [](SessionParam& p, Args&) { p.uploadTarget = 5, p.uploadId = 12, p.uploadSubType = 2; }),
         R"({"params":{"method":"get","upload":{"for":"audio_lib","id":"12","types":["out"]}},"seq":0,"type":"request"})"},
        {"upload music without detect arguments",
         [](NetDeviceCmdHandler& h) {
             // This session doesn't come from sessionOf and so has no detect arguments. An upload
             // works without them, while a preview is refused.
             SessionParam p;
             // The quotes in the name must come out escaped, and the length is sent as text.
             p.sessionType = 7, p.uploadTarget = 6, p.name = "a \"b\"", p.musicLength = 300, p.md5 = "0f";
             return h.sendStart(3, p);
         },
         R"({"params":{"method":"get","upload":{"for":"music_player","length":"300","md5":"0f","name":"a \"b\""}},"seq":0,"type":"request"})"},
        {"panorama", start(6, [](SessionParam&, Args& a) { a.channels = {1, 2}; }),
         R"({"params":{"method":"get","panorama":{"channels":[1,2]}},"seq":0,"type":"request"})"},
        {"photo: first channel as a number, path always",
         start(8, [](SessionParam&, Args& a) { a.channels = {6, 7}, a.fileId = "/p/1.jpg"; }),
         R"({"params":{"method":"get","photo":{"channels":6,"path":"/p/1.jpg"}},"seq":0,"type":"request"})"},
        {"photo without channels", start(8, noChange),
         R"({"params":{"method":"get","photo":{"path":""}},"seq":0,"type":"request"})"},
        {"add channels", [](NetDeviceCmdHandler& h) { return h.sendAddChannels(3, {1, -5}); },
         R"({"params":{"method":"do","playback_add_channels":[1,0]},"seq":0,"type":"request"})"},
        {"remove channels", [](NetDeviceCmdHandler& h) { return h.sendRemoveChannels(3, {4}); },
         R"({"params":{"method":"do","remove_channels":[4]},"seq":0,"type":"request"})"},
        {"change resolutions", [](NetDeviceCmdHandler& h) { return h.sendChangeResolutions(3, {1, 2}, {0, 5}); },
         R"({"params":{"change_resolutions":{"channels":[1,2],"resolutions":["VGA","HD"]},"method":"do"},"seq":0,"type":"request"})"},
        {"play with a speed only",
         [](NetDeviceCmdHandler& h) {
             PlayOptions o;
             // Numerator and denominator are joined to "2/1". Fields not set here leave no key
             // behind.
             o.speedNum = 2, o.speedDen = 1;
             return h.sendPlayOptions(3, o);
         },
         R"({"params":{"method":"do","play":{"scale":"2/1"}},"seq":0,"type":"request"})"},
        {"play with nothing", [](NetDeviceCmdHandler& h) { return h.sendPlayOptions(3, PlayOptions()); },
         R"({"params":{"method":"do","play":null},"seq":0,"type":"request"})"},
        {"play with range and an excluded list",
         [](NetDeviceCmdHandler& h) {
             PlayOptions o;
             // A denominator of 0 gives no valid speed, so "scale" is missing from the text. 4999
             // milliseconds become 4 seconds.
             o.startTime = 3000, o.endTime = 4999, o.timestamp = 9, o.speedNum = 1, o.speedDen = 0;
             // In a play command the listed types are texts, "1" and "2", whereas the playback
             // commands above list them as numbers.
             o.hasEventFilter = o.eventTypesAsList = o.excludeEvents = true, o.eventTypes = {1, 2};
             return h.sendPlayOptions(3, o);
         },
         R"({"params":{"method":"do","play":{"end_time":"4","event_type_exclude":["1","2"],"start_time":"3","timestamp":"9"}},"seq":0,"type":"request"})"},
        {"play with a mask",
         [](NetDeviceCmdHandler& h) {
             PlayOptions o;
             // Without the list flag the types become a mask: bits 0 and 1, so 3.
             o.hasEventFilter = true, o.eventTypes = {1, 2};
             return h.sendPlayOptions(3, o);
         },
         R"({"params":{"method":"do","play":{"type":3}},"seq":0,"type":"request"})"},
        {"multitrans connect", [](NetDeviceCmdHandler& h) { return h.sendKorrinConnect(3, "s1"); },
         R"({"params":{"korrin_multitrans_connect":{"session_id":"s1","user_type":"player"},"method":"do"},"seq":0,"type":"request"})"},
        {"finish notification", notify(StreamInfoType::StreamFinish, 0, 0),
         R"({"params":{"event_type":"stream_finish","reason":"finish"},"type":"notification"})"},
        {"finish notification of an unknown reason", notify(StreamInfoType::StreamFinish, 15, 0),
         R"({"params":{"event_type":"stream_finish","reason":"undefined"},"type":"notification"})"},
        {"sequence notification without a sequence", notify(StreamInfoType::StreamSequence, 0, 0),
         R"({"params":{"event_type":"stream_sequence"},"type":"notification"})"},
        {"sequence notification with 77", notify(StreamInfoType::StreamSequence, 0, 77),
         R"({"params":{"event_type":"stream_sequence","sequence":77},"type":"notification"})"},
    };
    return cases;
}

TEST(NetDeviceCmdHandlerTest, EveryCommandTextIsExactAndItsOwnCanonicalForm) {
    // Keeps the texts of all cases, so that the canonical form can be asked for in one call after
    // the loop.
    std::vector<std::string> built;
    for (const TextCase& c : textCases()) {
        SCOPED_TRACE(c.name);
        RecordingDelegate delegate;
        NetDeviceCmdHandler handler(&delegate);
        const CmdResult r = c.send(handler);
        ASSERT_TRUE(r.hasValue()) << r.error();
        // Guards the access to the first element below. Being fatal, a failure here ends the whole
        // table, not only this case.
        ASSERT_EQ(delegate.sent.size(), 1u);
        EXPECT_EQ(delegate.sent[0].text, c.expected);
        EXPECT_EQ(delegate.sent[0].request.sessionIndex, 3);
        built.push_back(delegate.sent[0].text);
    }
    // Writing a text out again in canonical form must change nothing, which catches wrong key
    // order or escaping even where the expected text has the same mistake. The order of the batch
    // is kept, so index i names the case.
    const std::vector<std::string> canonical = oracleDumps(built);
    ASSERT_EQ(canonical.size(), built.size());
    for (size_t i = 0; i < built.size(); ++i) EXPECT_EQ(canonical[i], built[i]) << textCases()[i].name;
}

TEST(NetDeviceCmdHandlerTest, TheTwelfthStopIsTheDocumentedText) {
    RecordingDelegate delegate;
    NetDeviceCmdHandler handler(&delegate);
    // Twelve stops use the numbers 0 to 11, so the one sent after the loop carries 12.
    for (int i = 0; i < 12; ++i) handler.sendStop(0);
    handler.sendStop(0);
    EXPECT_EQ(delegate.sent.back().text, R"({"params":{"method":"do","stop":["null"]},"seq":12,"type":"request"})");
}

TEST(NetDeviceCmdHandlerTest, PlaybackVersionChoosesTheCommandBytewise) {
    // The version is compared as text, not as a number. "10" counts as later than "1.0" because
    // "0" sorts after ".", and "1.10" qualifies too. There is also an upper bound: 2.0 and 2.1 get
    // the older command.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1.1", "playback2"}, {"1.5", "playback2"}, {"1.10", "playback2"}, {"10", "playback2"},
        {"1.0", "playback"},  {"2.0", "playback"},  {"2.1", "playback"},   {"", "playback"}};
    for (const auto& [version, command] : cases) {
        SCOPED_TRACE(version);
        RecordingDelegate delegate;
        NetDeviceCmdHandler handler(&delegate);
        SessionParam p = sessionOf(2);
        p.playbackVersion = version;
        // A numeric id suits both commands: playback converts it to a number and playback2 sends
        // it as it is.
        p.detectArgs->clientId = "1";
        ASSERT_TRUE(handler.sendStart(0, p).hasValue());
        const Json sent = Json::parse(delegate.sent.at(0).text);
        EXPECT_TRUE(sent["params"].contains(command));
    }
}

// What differs between the refusals is when they happen. A check made before numbering leaves the
// next command the same number; a later one uses the number up, and the device sees a gap.
struct Refusal {
    const char* name;
    Send send;
    int error;           // 0: the value 0 with nothing sent
    bool usesSequence;   // the refusal came after numbering
};

TEST(NetDeviceCmdHandlerTest, RefusalsSendNothingAndNumberOnlyAfterTheirPreconditions) {
    // The cases that aren't UTF-8 break it in different ways: a byte that can't occur, a sequence
    // cut short, a surrogate and an overlong form. Each is refused before the delegate is called.
    // The client id 2147483648 is one past the signed 32-bit range.
    const std::vector<Refusal> cases = {
        {"session type 0", start(0, noChange), 0, false},
        {"session type 5", start(5, noChange), 0, false},
        {"session type 9", start(9, noChange), 0, false},
        {"preview without detect arguments",
         [](NetDeviceCmdHandler& h) {
             // Left without detect arguments, which a preview can't do without. This is checked
             // before a number is drawn.
             SessionParam p;
             p.sessionType = 1;
             return h.sendStart(0, p);
         },
         -1, false},
        {"talk mode -1", start(3, noChange), -2, true},
        {"talk mode 3", start(3, [](SessionParam&, Args& a) { a.audioMode = 3; }), -2, true},
        {"upload target 0", start(7, noChange), -2, true},
        {"upload target 7", start(7, [](SessionParam& p, Args&) { p.uploadTarget = 7; }), -2, true},
        {"download with an empty client id", start(4, noChange), -1, true},
        {"download with client id abc", start(4, [](SessionParam&, Args& a) { a.clientId = "abc"; }), -1, true},
        {"playback with a client id past 32 bits",
         start(2, [](SessionParam&, Args& a) { a.clientId = "2147483648"; }), -1, true},
        {"playback2 with a client id not UTF-8",
         start(2, [](SessionParam& p, Args& a) { p.playbackVersion = "1.1", a.clientId = "\xff"; }), -1, true},
        {"playback with a scale not UTF-8",
         start(2, [](SessionParam&, Args& a) { a.clientId = "1", a.scale = "1/\xc3"; }), -1, true},
        {"download with a file id not UTF-8",
         start(4, [](SessionParam&, Args& a) { a.clientId = "1", a.fileId = "\xed\xa0\x80"; }), -1, true},
        {"upload with a name not UTF-8",
         start(7, [](SessionParam& p, Args&) { p.uploadTarget = 6, p.name = "\xc0\xaf"; }), -1, true},
        {"share info not UTF-8",
         start(1, [](SessionParam&, Args& a) { a.share = true, a.shareFirst = "{\"a\":\"\xfe\"}"; }), -1, true},
        {"add no channels", [](NetDeviceCmdHandler& h) { return h.sendAddChannels(0, {}); }, -1, false},
        {"remove no channels", [](NetDeviceCmdHandler& h) { return h.sendRemoveChannels(0, {}); }, -1, false},
        {"resolutions of unequal length",
         [](NetDeviceCmdHandler& h) { return h.sendChangeResolutions(0, {1}, {0, 1}); }, -1, false},
        {"resolutions of nothing", [](NetDeviceCmdHandler& h) { return h.sendChangeResolutions(0, {}, {}); }, -1,
         false},
        {"multitrans connect without a session id", [](NetDeviceCmdHandler& h) { return h.sendKorrinConnect(0, ""); },
         -1, true},
        {"notification of type 0", notify(StreamInfoType::StreamStatus, 0, 0), -3, false},
        {"notification of type 11", notify(StreamInfoType::Undefined, 0, 0), -3, false},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDelegate delegate;
        NetDeviceCmdHandler handler(&delegate);
        const CmdResult r = c.send(handler);
        // Session types with no start command are no error: the answer is the value 0, and still
        // nothing is sent.
        if (c.error == 0) {
            EXPECT_EQ(r, CmdResult::ofValue(0));
        } else if (r.hasValue()) {
            // Notifications answer by value.
            EXPECT_EQ(r.value(), c.error);
        } else {
            EXPECT_EQ(r.error(), c.error);
        }
        EXPECT_TRUE(delegate.sent.empty());
        // A refused command must not wait for a reply that can't come.
        EXPECT_EQ(handler.pendingCount(), 0u);
        // The counter isn't read directly. An ordinary stop shows it: its number is 1 if the
        // refusal used up 0, and 0 if it did not.
        ASSERT_TRUE(handler.sendStop(0).hasValue());
        EXPECT_EQ(delegate.sent.at(0).request.seq, c.usesSequence ? 1 : 0);
    }
}

TEST(NetDeviceCmdHandlerTest, InvalidClientIdIsLoggedWithItsText) {
    // The capture has to exist before the command is sent, or the message would be missed.
    LogCapture log;
    RecordingDelegate delegate;
    NetDeviceCmdHandler handler(&delegate);
    SessionParam p = sessionOf(4);
    p.detectArgs->clientId = "abc";
    EXPECT_EQ(handler.sendStart(0, p).error(), -1);
    EXPECT_NE(log.take().find("Invalid client_id: abc"), std::string::npos);
}

TEST(NetDeviceCmdHandlerTest, DelegateRefusalAndAbsenceQueueNothing) {
    RecordingDelegate delegate;
    // The commands themselves are valid, so the -1 comes from the delegate's refusal and not from
    // a check on the arguments.
    delegate.refuse = true;
    NetDeviceCmdHandler handler(&delegate);
    SessionParam p = sessionOf(1);
    EXPECT_EQ(handler.sendStart(0, p), CmdResult::ofError(-1));
    EXPECT_EQ(handler.sendStop(0), CmdResult::ofError(-1));
    StreamNotification finish;
    finish.type = StreamInfoType::StreamFinish;
    EXPECT_EQ(handler.sendNotification(0, finish), -1);
    // A command enters the queue only after the delegate has accepted it.
    EXPECT_EQ(handler.pendingCount(), 0u);

    // With no delegate a start gives -3, while the other commands give the same -1 as a refusal.
    // Callers can tell the two apart only for a start.
    NetDeviceCmdHandler orphan(nullptr);
    EXPECT_EQ(orphan.sendStart(0, p), CmdResult::ofError(-3));
    EXPECT_EQ(orphan.sendStop(0), CmdResult::ofError(-1));
    EXPECT_EQ(orphan.sendPlayOptions(0, PlayOptions()), CmdResult::ofError(-1));
    EXPECT_EQ(orphan.sendNotification(0, finish), -1);
    EXPECT_EQ(orphan.pendingCount(), 0u);
}

TEST(NetDeviceCmdHandlerTest, AcceptedCommandsPassTheDelegateValueAndQueueButNotifications) {
    RecordingDelegate delegate;
    NetDeviceCmdHandler handler(&delegate);
    EXPECT_EQ(handler.sendStop(0), CmdResult::ofValue(101));
    StreamNotification seq;
    seq.type = StreamInfoType::StreamSequence;
    // The delegate's own answer isn't passed on for a notification: success is 0. It was still
    // called, as the 103 for the next command shows.
    EXPECT_EQ(handler.sendNotification(4, seq), 0);
    EXPECT_EQ(handler.sendAddChannels(2, {1}), CmdResult::ofValue(103));
    // The stop and the added channel are waiting; the notification expects no reply. The last
    // number is 1, since the notification used none.
    EXPECT_EQ(handler.pendingCount(), 2u);
    EXPECT_EQ(handler.lastPendingSeq(), 1);
    const CmdRequest& n = delegate.sent[1].request;
    EXPECT_EQ(n.kind, 7);
    // -1 marks a request without a sequence number, and the text of a notification has no "seq"
    // either.
    EXPECT_EQ(n.seq, -1);
    EXPECT_EQ(n.infoType, 2);
    EXPECT_EQ(n.sessionIndex, 4);
    // Every command draws a request id, notifications included.
    EXPECT_LT(delegate.sent[0].request.requestId, n.requestId);
    EXPECT_LT(n.requestId, delegate.sent[2].request.requestId);
}

TEST(NetDeviceCmdHandlerTest, SequenceStartsAtZeroAndWrapsAfter24Bits) {
    RecordingDelegate delegate;
    NetDeviceCmdHandler handler(&delegate);
    ASSERT_TRUE(handler.sendStop(0).hasValue());
    EXPECT_EQ(delegate.sent[0].request.seq, 0);
    // A multitrans connect without a session id is refused right after it
    // is numbered: the cheapest way through a lap of the counter.
    for (int i = 1; i < 16777215; ++i) handler.sendKorrinConnect(0, "");
    ASSERT_TRUE(handler.sendStop(0).hasValue());
    EXPECT_EQ(delegate.sent[1].request.seq, 16777215);
    ASSERT_TRUE(handler.sendStop(0).hasValue());
    EXPECT_EQ(delegate.sent[2].request.seq, 0);
}

TEST(NetDeviceCmdHandlerTest, ReplyDeadlineFollowsTheInjectedClock) {
    ManualClock clock;
    RecordingDelegate delegate;
    NetDeviceCmdHandler handler(&delegate, clock.source());
    // With nothing pending the time left is the largest 32-bit number, so a caller that takes the
    // smallest of several waits isn't woken early.
    EXPECT_EQ(handler.msToReplyDeadline(), 2147483647);
    EXPECT_EQ(handler.lastPendingSeq(), -1);
    EXPECT_FALSE(handler.isReplyOverdue());

    clock.set(1000);
    // The deadline is 20000 milliseconds after sending.
    handler.sendStop(0);  // due at 21000
    clock.set(20999);
    EXPECT_FALSE(handler.isReplyOverdue());
    EXPECT_EQ(handler.msToReplyDeadline(), 1);
    clock.set(21000);
    // The deadline itself already counts as overdue, with 0 milliseconds left. After that the
    // value turns negative and tells how late the reply is.
    EXPECT_TRUE(handler.isReplyOverdue());
    EXPECT_EQ(handler.msToReplyDeadline(), 0);
    clock.set(21500);
    EXPECT_EQ(handler.msToReplyDeadline(), -500);
}

TEST(NetDeviceCmdStaticTextTest, ChannelConfigAndStartTimeTexts) {
    // These builders are static: no handler, delegate or sequence number is involved. A list
    // appears only if it has entries, and without either the config is null. Negative channels
    // become 0 here too.
    EXPECT_EQ(NetDeviceCmdHandler::buildChannelConfigText({}, {}), R"({"config":null})");
    EXPECT_EQ(NetDeviceCmdHandler::buildChannelConfigText({1, 2}, {}), R"({"config":{"add":[1,2]}})");
    EXPECT_EQ(NetDeviceCmdHandler::buildChannelConfigText({3}, {-5}), R"({"config":{"add":[3],"remove":[0]}})");
    // The start time is written as a number exactly as given, with no conversion to seconds and no
    // lower limit, so -12 stays -12.
    EXPECT_EQ(NetDeviceCmdHandler::buildStartTimeText(-12), R"({"playback":{"start_time":-12}})");
    EXPECT_EQ(NetDeviceCmdHandler::buildStartTimeText(1700000000), R"({"playback":{"start_time":1700000000}})");
}

}  // namespace
}  // namespace halvo::test::media
