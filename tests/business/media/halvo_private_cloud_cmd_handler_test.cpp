// The management server's channel commands: what each request carries, how
// every reply shape ends, the URL retries on a stepped clock, stale and
// delete replies, the full reply queue, the preview whose channel the
// server was not ready to open and the channel a failed URL leaves open. Requests are taken by a recording sender and
// answered through the completion handler the gateway would call.

#include "business/media/halvo_private_cloud_cmd_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/gateway/http_response.h"
#include "tests/business/media/halvo_private_cloud_support.h"
#include "tests/net/gateway/deep_json.h"
#include "tests/support/log_capture.h"

namespace {

using kbusiness::media::BizStartArgs;
using kbusiness::media::DeviceMediaID;
using kbusiness::media::HalvoPrivateCloudCmdHandler;
using kbusiness::media::HalvoPrivateCloudParams;
using kbusiness::media::PlaybackStartArgs;
using kbusiness::media::PreviewStartArgs;
using halvo::test::privatecloud::Recorder;
using halvo::test::privatecloud::RecordingSender;
using Handler = HalvoPrivateCloudCmdHandler;

constexpr int64_t kRender = 77;

class CmdHandler : public testing::Test {
public:
    void SetUp() override { make(); }

    void make() {
        handler_ = std::make_shared<Handler>(&listener_, sender_.sender(), [this] { return now_.load(); });
    }

    bool startPreview(int32_t streamType = -1) {
        auto args = std::make_shared<PreviewStartArgs>();
        args->streamType = streamType;
        return handler_->start(item(), kRender, args, nullptr, 1);
    }
    bool startPlayback(std::vector<int32_t> types = {1, 2}, int64_t startMs = 1700000000500,
                       int64_t endMs = 1700003600000, std::string storage = "", int32_t num = 1, int32_t den = 1) {
        auto args = std::make_shared<PlaybackStartArgs>();
        args->startTime = startMs;
        args->endTime = endMs;
        auto params = std::make_shared<HalvoPrivateCloudParams>();
        params->eventTypes = std::move(types);
        params->storageDeviceId = std::move(storage);
        params->speedNumerator = num;
        params->speedDenominator = den;
        return handler_->start(item(), kRender, args, params, 2);
    }
    static DeviceMediaID item() {
        DeviceMediaID id;
        id.deviceID = "dev1";
        id.renderHandle = kRender;
        return id;
    }
    // Answers the last request and runs the queue.
    void answer(const std::string& body, int status = 200) {
        sender_.answer(sender_.count() - 1, body, status);
        handler_->process();
    }
    // A preview with its session, the get-URL on the wire.
    void openPreview() {
        ASSERT_TRUE(startPreview());
        answer(R"({"error_code":0,"result":{"sessionId":"s1"}})");
        ASSERT_EQ(sender_.lastPath(), Handler::kGetPreviewUrlPath);
    }
    void openPlayback() {
        ASSERT_TRUE(startPlayback());
        answer(R"({"error_code":0,"result":[{"errorCode":0,"sessionId":"p1"}]})");
        ASSERT_EQ(sender_.lastPath(), Handler::kGetPlaybackUrlPath);
        answer(R"({"error_code":0,"result":[{"errorCode":0,"url":"rtsp://127.0.0.1/p"}]})");
        ASSERT_EQ(listener_.events(), std::vector<std::string>{"url dev1 77 rtsp://127.0.0.1/p"});
        listener_.clear();
    }

    halvo::test::LogCapture log_;
    std::atomic<int64_t> now_{1000};
    Recorder listener_;
    RecordingSender sender_;
    std::shared_ptr<Handler> handler_;
};

TEST_F(CmdHandler, RequestBodies) {
    struct Row {
        const char* what;
        std::function<bool(CmdHandler&)> send;
        const char* path;
        const char* body;
    } rows[] = {
        {"preview of the main stream", [](CmdHandler& t) { return t.startPreview(-1); },
         Handler::kAddPreviewChnPath, R"({"id":"dev1","streamType":0})"},
        {"preview of quality 0", [](CmdHandler& t) { return t.startPreview(0); }, Handler::kAddPreviewChnPath,
         R"({"id":"dev1","streamType":1})"},
        {"playback of two kinds asks for all", [](CmdHandler& t) { return t.startPlayback(); },
         Handler::kAddPlaybackChnPath,
         R"({"endTime":1700003600,"id":[{"videoDevId":"dev1"}],"scale":"1/1","startTime":1700000000,"videoType":[3]})"},
        {"playback of one kind, on a storage device",
         [](CmdHandler& t) { return t.startPlayback({2}, 5000, 9000, "nvr9", 1, 4); }, Handler::kAddPlaybackChnPath,
         R"({"endTime":9,"id":[{"storageDevId":"nvr9","videoDevId":"dev1"}],"scale":"1/4","startTime":5,"videoType":[2]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        make();
        ASSERT_TRUE(row.send(*this));
        EXPECT_EQ(sender_.lastPath(), row.path);
        EXPECT_EQ(sender_.lastBody(), row.body);
    }
}

TEST_F(CmdHandler, PlaybackControlBodies) {
    openPlayback();
    const std::string id = R"("id":[{"sessionId":"p1","videoDevId":"dev1"}])";
    struct Row {
        std::function<bool(Handler&)> send;
        const char* path;
        std::string body;
    } rows[] = {
        {[](Handler& h) { return h.pause(); }, Handler::kSuspendPlaybackPath, "{" + id + R"(,"suspendOrNot":1})"},
        {[](Handler& h) { return h.resume(); }, Handler::kSuspendPlaybackPath, "{" + id + R"(,"suspendOrNot":0})"},
        {[](Handler& h) { return h.seek(90500); }, Handler::kSetPlaybackCfgPath, "{" + id + R"(,"startTime":90})"},
        {[](Handler& h) { return h.setSpeed(-1, 2, 1); }, Handler::kSetPlaybackCfgPath, "{" + id + R"(,"scale":"2/1"})"},
        {[](Handler& h) { return h.setSpeed(61000, 1, 2); }, Handler::kSetPlaybackCfgPath,
         "{" + id + R"(,"scale":"1/2","startTime":61})"},
        {[](Handler& h) { return h.deleteChannel(); }, Handler::kDeletePlaybackChnPath, "{" + id + "}"},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(row.send(*handler_)) << row.body;
        EXPECT_EQ(sender_.lastPath(), row.path);
        EXPECT_EQ(sender_.lastBody(), row.body);
    }
}

TEST_F(CmdHandler, NotReadyThreeTimesThenOneUrl) {
    openPreview();
    for (int i = 0; i < 3; ++i) {
        const size_t sent = sender_.count();
        answer(R"({"error_code":-80703})");
        EXPECT_EQ(handler_->timeUntilRetry(), 100);
        EXPECT_TRUE(handler_->isIdle()) << "nothing to do before the retry";
        now_ += 99;
        handler_->process();
        EXPECT_EQ(sender_.count(), sent) << "asked again early";
        now_ += 1;
        EXPECT_FALSE(handler_->isIdle()) << "the retry is due";
        EXPECT_EQ(handler_->timeUntilRetry(), 0);
        handler_->process();
        ASSERT_EQ(sender_.count(), sent + 1);
        EXPECT_EQ(sender_.lastPath(), Handler::kGetPreviewUrlPath);
        EXPECT_EQ(sender_.lastBody(), R"({"id":"dev1","sessionId":"s1"})");
    }
    answer(R"({"error_code":0,"result":{"url":"rtsp://127.0.0.1:8554/live"}})");
    EXPECT_EQ(listener_.events(), std::vector<std::string>{"url dev1 77 rtsp://127.0.0.1:8554/live"});
    EXPECT_TRUE(handler_->isIdle());
    EXPECT_EQ(handler_->timeUntilRetry(), Handler::kNoRetry);
    EXPECT_EQ(handler_->retryCount(), 3) << "a URL does not clear the count";
}

TEST_F(CmdHandler, TheRetriesSlowDownAndEndAfter135) {
    openPreview();
    for (int n = 1; n <= Handler::kMaxRetries; ++n) {
        answer(R"({"error_code":-80703})");
        const int64_t delay = n < 10 ? 100 : n < 15 ? 200 : 500;
        ASSERT_EQ(handler_->timeUntilRetry(), delay) << "retry " << n;
        now_ += delay;
        handler_->process();
        ASSERT_TRUE(listener_.events().empty());
    }
    log_.take();
    answer(R"({"error_code":-80703})");
    EXPECT_EQ(listener_.events(), std::vector<std::string>{"failed dev1 77 -80703"});
    EXPECT_NE(log_.take().find("Get url fail after 135 retry"), std::string::npos);
    EXPECT_EQ(handler_->playType(), 0) << "reset after the failure";
    EXPECT_FALSE(handler_->getPreviewUrl());
}

// A playback started again on the same handler (new event types, a seek
// after the end) waits for its URL as long as the first one did, however
// long the earlier waits were.
TEST_F(CmdHandler, EveryPlayGetsItsOwnRetries) {
    const std::string notReady = R"({"error_code":0,"result":[{"errorCode":-80703}]})";
    for (int play = 0; play < 2; ++play) {
        ASSERT_TRUE(startPlayback()) << "play " << play;
        answer(R"({"error_code":0,"result":[{"errorCode":0,"sessionId":"p1"}]})");
        for (int n = 1; n <= Handler::kMaxRetries; ++n) {
            answer(notReady);
            const int64_t delay = n < 10 ? 100 : n < 15 ? 200 : 500;
            ASSERT_EQ(handler_->timeUntilRetry(), delay) << "play " << play << " retry " << n;
            now_ += delay;
            handler_->process();
            ASSERT_TRUE(listener_.events().empty()) << "play " << play << " retry " << n;
        }
        answer(R"({"error_code":0,"result":[{"errorCode":0,"url":"rtsp://h/p"}]})");
        ASSERT_EQ(listener_.events(), std::vector<std::string>{"url dev1 77 rtsp://h/p"}) << "play " << play;
        listener_.clear();
        ASSERT_TRUE(handler_->deleteChannel());
    }

    // A stop while a retry was pending: the next play's wait is its own.
    ASSERT_TRUE(startPlayback());
    answer(R"({"error_code":0,"result":[{"errorCode":0,"sessionId":"p1"}]})");
    answer(notReady);
    ASSERT_TRUE(handler_->deleteChannel());
    ASSERT_TRUE(startPlayback());
    EXPECT_EQ(handler_->timeUntilRetry(), Handler::kNoRetry);
    const size_t sent = sender_.count();
    now_ += 100;
    handler_->process();
    EXPECT_EQ(sender_.count(), sent) << "the earlier play's retry asked into the new one";
}

// A restart of this handler (new event types, a seek after the end) that is
// stopped before the server answers its open: the session of the play before
// was closed with that play, and the answer's session is the one to close.
TEST_F(CmdHandler, ARestartStoppedBeforeItsOpenIsAnsweredClosesItsOwnChannel) {
    struct Case {
        const char* name;
        bool playback;
        const char* secondOpen;  // the answer to the restart's open
        const char* deletePath;
        const char* deleteBody;
    };
    const Case cases[] = {
        {"preview", false, R"({"error_code":0,"result":{"sessionId":"s2"}})", Handler::kDelPreviewChnPath,
         R"({"id":"dev1","sessionId":"s2"})"},
        {"playback", true, R"({"error_code":0,"result":[{"errorCode":0,"sessionId":"p2"}]})",
         Handler::kDeletePlaybackChnPath, R"({"id":[{"sessionId":"p2","videoDevId":"dev1"}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        if (c.playback) {
            openPlayback();
        } else {
            openPreview();
            answer(R"({"error_code":0,"result":{"url":"rtsp://h/p"}})");
            listener_.clear();
        }
        ASSERT_TRUE(handler_->deleteChannel());
        ASSERT_EQ(sender_.lastPath(), c.deletePath);

        ASSERT_TRUE(c.playback ? startPlayback() : startPreview());
        const size_t open = sender_.count() - 1;
        handler_->deleteChannel();
        EXPECT_EQ(sender_.count(), open + 1) << "the play before's session was closed once more";
        sender_.answer(open, c.secondOpen);
        handler_->process();
        ASSERT_EQ(sender_.count(), open + 2);
        EXPECT_EQ(sender_.lastPath(), c.deletePath);
        EXPECT_EQ(sender_.lastBody(), c.deleteBody);
        EXPECT_TRUE(listener_.events().empty());
    }
}

// A restart before the server answered the open of the play before (a
// stop then a start, a stop, a reset and a start as a stream change does,
// or a start alone): that answer brings a channel nobody reads. It is
// closed with the facts of the play it was opened for, and the new play
// goes on with its own session.
TEST_F(CmdHandler, ARestartBeforeTheOldOpenIsAnsweredClosesTheOldChannel) {
    constexpr const char* kPreviewOpen = R"({"error_code":0,"result":{"sessionId":"s1"}})";
    constexpr const char* kPlaybackOpen = R"({"error_code":0,"result":[{"errorCode":0,"sessionId":"p1"}]})";
    constexpr const char* kPreviewClose = R"({"id":"dev1","sessionId":"s1"})";
    constexpr const char* kPlaybackClose = R"({"id":[{"sessionId":"p1","storageDevId":"nvr1","videoDevId":"dev1"}]})";
    struct Case {
        const char* name;
        bool playback;
        bool stop;
        bool reset;
    };
    const Case cases[] = {
        {"preview, stop and start", false, true, false},
        {"preview, stop, reset and start", false, true, true},
        {"preview, start alone", false, false, false},
        {"playback, stop and start", true, true, false},
        {"playback, start alone", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        auto start = [&] {
            return c.playback ? startPlayback({1, 2}, 1700000000500, 1700003600000, "nvr1") : startPreview();
        };
        ASSERT_TRUE(start());
        const size_t first = sender_.count() - 1;
        if (c.stop) handler_->deleteChannel();
        if (c.reset) handler_->reset();
        ASSERT_TRUE(start());
        const size_t second = sender_.count() - 1;
        ASSERT_EQ(second, first + 1) << "a stop before the answer has no session to close";

        sender_.answer(first, c.playback ? kPlaybackOpen : kPreviewOpen);
        handler_->process();
        ASSERT_EQ(sender_.count(), second + 2) << "the old channel was not closed";
        EXPECT_EQ(sender_.lastPath(), c.playback ? Handler::kDeletePlaybackChnPath : Handler::kDelPreviewChnPath);
        EXPECT_EQ(sender_.lastBody(), c.playback ? kPlaybackClose : kPreviewClose);
        EXPECT_EQ(handler_->sessionId(), "");
        EXPECT_EQ(handler_->currentCmd().type, Handler::AddChannel);

        sender_.answer(second, c.playback ? R"({"error_code":0,"result":[{"errorCode":0,"sessionId":"p2"}]})"
                                          : R"({"error_code":0,"result":{"sessionId":"s2"}})");
        handler_->process();
        EXPECT_EQ(handler_->sessionId(), c.playback ? "p2" : "s2");
        EXPECT_EQ(sender_.lastPath(), c.playback ? Handler::kGetPlaybackUrlPath : Handler::kGetPreviewUrlPath);
        EXPECT_TRUE(listener_.events().empty());
    }
}

TEST_F(CmdHandler, PlaybackUrlRetriesOnTheChannelCode) {
    ASSERT_TRUE(startPlayback());
    answer(R"({"error_code":0,"result":[{"errorCode":0,"sessionId":"p1"}]})");
    answer(R"({"error_code":0,"result":[{"errorCode":-80703}]})");
    EXPECT_EQ(handler_->timeUntilRetry(), 100);
    now_ += 100;
    handler_->process();
    EXPECT_EQ(sender_.lastPath(), Handler::kGetPlaybackUrlPath);
    answer(R"({"error_code":0,"result":[{"errorCode":0,"url":"rtsp://h/p"}]})");
    EXPECT_EQ(listener_.events(), std::vector<std::string>{"url dev1 77 rtsp://h/p"});
}

TEST_F(CmdHandler, ReplyShapes) {
    enum Stage { PreviewAdd, PreviewGet, PlaybackAdd, PlaybackGet, Suspend };
    struct Row {
        Stage stage;
        std::string body;
        int status;
        const char* event;  // "" none
        const char* logged;
    } rows[] = {
        {PreviewAdd, "not json", 200, "failed dev1 77 -600005", "parse response error, resp:[not json]"},
        {PreviewAdd, halvo::test::gateway::hostileReply(R"({"error_code":0,"result":)", "}"), 200,
         "failed dev1 77 -600005", "parse response error"},
        {PreviewAdd, "{}", 200, "failed dev1 77 -600005", "parse response error"},
        {PreviewAdd, "[]", 200, "failed dev1 77 -600005", "parse response error"},
        {PreviewAdd, "null", 200, "failed dev1 77 -600005", "parse response error"},
        {PreviewAdd, R"({"error_code":"0"})", 200, "failed dev1 77 -600005", "parse error_code error: check type fail"},
        {PreviewAdd, R"({"result":{}})", 200, "failed dev1 77 -600005", "not found error_code"},
        {PreviewAdd, R"({"error_code":-80322})", 200, "failed dev1 77 -80322", "get url fail, error code: -80322"},
        {PreviewAdd, R"({"error_code":0})", 200, "failed dev1 77 -600005", "parse result error"},
        {PreviewAdd, R"({"error_code":0,"result":{}})", 200, "failed dev1 77 -600005", "parse result error"},
        {PreviewAdd, R"({"error_code":0,"result":{"sessionId":5}})", 200, "failed dev1 77 -600005",
         "parse sessionId error: check type fail"},
        {PreviewAdd, R"({"error_code":0,"result":{"sessionId":"s"}})", 500, "failed dev1 77 -600142", "error code: -600142"},
        {PreviewGet, R"({"error_code":0,"result":{"url":7}})", 200, "failed dev1 77 -600005",
         "parse url error: check type fail"},
        {PreviewGet, R"({"error_code":0,"result":{"uri":"x"}})", 200, "failed dev1 77 -600005", "parse url error: not found"},
        {PreviewGet, R"({"error_code":0,"result":{"url":"rtsp://u:p@h/x"}})", 200, "url dev1 77 rtsp://u:p@h/x",
         "get url: rtsp://***@h/x"},
        {PlaybackAdd, R"({"error_code":0,"result":{"errorCode":0}})", 200, "failed dev1 77 -600005",
         "parse result error: json is not a array"},
        {PlaybackAdd, R"({"error_code":0,"result":[{"errorCode":-80703}]})", 200, "failed dev1 77 -80703",
         "parse error_code error, resp:"},
        {PlaybackAdd, R"({"error_code":0,"result":[{"sessionId":"p"}]})", 200, "failed dev1 77 -600005",
         "parse errorCode error: not found errorCode"},
        {PlaybackAdd, R"({"error_code":0,"result":[7]})", 200, "failed dev1 77 -600005", "not found errorCode"},
        {PlaybackAdd, R"({"error_code":0,"result":[{"errorCode":"0"}]})", 200, "failed dev1 77 -600005",
         "parse errorCode error: check type fail"},
        {PlaybackAdd, R"({"error_code":-80703})", 200, "failed dev1 77 -80703", "get url fail"},
        {PlaybackGet, R"({"error_code":0,"result":[{"errorCode":-80701}]})", 200, "failed dev1 77 -80701", "get url fail"},
        {PlaybackGet, R"({"error_code":0,"result":[{"errorCode":0,"url":"rtsp://h/p"}]})", 200, "url dev1 77 rtsp://h/p",
         "get url: rtsp://h/p"},
        {Suspend, R"({"error_code":0,"result":[]})", 200, "control-failed dev1 77 4 -600005", "play control fail"},
        {Suspend, R"({"error_code":0})", 200, "control-failed dev1 77 4 -600005", "json is not a array"},
        {Suspend, R"({"error_code":0,"result":[{"errorCode":-9}]})", 200, "control-failed dev1 77 4 -9",
         "parse error_code error, resp:"},
        {Suspend, R"({"error_code":-3})", 200, "control-failed dev1 77 4 -3", "play control fail, error code: -3"},
        {Suspend, R"({"error_code":0,"result":[{"errorCode":0}]})", 200, "control-done dev1 77 4", "errorCode: 0"},
        {Suspend, R"({"error_code":0,"result":[{"errorCode":0}]})", 404, "control-failed dev1 77 4 -600142", "-600142"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body.substr(0, 80));
        make();
        listener_.clear();
        switch (row.stage) {
        case PreviewAdd:
            ASSERT_TRUE(startPreview());
            break;
        case PreviewGet:
            openPreview();
            break;
        case PlaybackAdd:
            ASSERT_TRUE(startPlayback());
            break;
        case PlaybackGet:
            ASSERT_TRUE(startPlayback());
            answer(R"({"error_code":0,"result":[{"errorCode":0,"sessionId":"p1"}]})");
            break;
        case Suspend:
            openPlayback();
            ASSERT_TRUE(handler_->pause());
            break;
        }
        log_.take();
        answer(row.body, row.status);
        const std::vector<std::string> expected = {row.event};
        EXPECT_EQ(listener_.events(), expected);
        EXPECT_NE(log_.take().find(row.logged), std::string::npos) << row.logged;
    }
}

// The four readers of a reply on their own: what each takes from a value
// and what it logs when it cannot; a session id read is the handler's, so
// the get-URL of the preview can then be sent.
TEST_F(CmdHandler, TheReadersTakeTheirValues) {
    enum Reader { ErrorCode, ChannelCode, Session, Url };
    struct Row {
        Reader reader;
        const char* value;
        bool ok;
        std::string read;
        const char* logged;
    } rows[] = {
        {ErrorCode, R"({"error_code":-80703})", true, "-80703", "parse error_code: -80703"},
        {ErrorCode, R"({"error_code":7})", true, "7", "parse error_code: 7"},
        {ErrorCode, R"({"error_code":"0"})", false, "", "parse error_code error: check type fail"},
        {ErrorCode, R"({"errorCode":0})", false, "", "parse error_code error: not found error_code"},
        {ChannelCode, R"([{"errorCode":-9},{"errorCode":0}])", true, "-9", "get playback channel errorCode: -9"},
        {ChannelCode, R"({"errorCode":0})", false, "", "parse result error: json is not a array"},
        {ChannelCode, "[]", false, "", ""},
        {ChannelCode, "[7]", false, "", "parse errorCode error: not found errorCode"},
        {ChannelCode, R"([{"errorCode":0.5}])", false, "", "parse errorCode error: check type fail"},
        {Session, R"({"sessionId":"s9"})", true, "s9", "get sessionID: s9"},
        {Session, R"({"sessionId":5})", false, "", "parse sessionId error: check type fail"},
        {Session, R"(["s9"])", false, "", "parse sessionId error: not found"},
        {Url, R"({"url":"rtsp://h/x"})", true, "rtsp://h/x", "get url: rtsp://h/x"},
        {Url, R"({"url":7})", false, "", "parse url error: check type fail"},
        {Url, R"("rtsp://h/x")", false, "", "parse url error: not found"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        make();
        ASSERT_TRUE(startPreview());
        const nlohmann::json value = nlohmann::json::parse(row.value);
        log_.take();
        int32_t code = 0;
        std::string text;
        bool ok = false;
        switch (row.reader) {
        case ErrorCode:
            ok = Handler::parseErrorCode(value, code);
            text = std::to_string(code);
            break;
        case ChannelCode:
            ok = Handler::parseChannelErrorCode(value, code);
            text = std::to_string(code);
            break;
        case Session:
            ok = handler_->parseSessionId(value, text);
            break;
        case Url:
            ok = Handler::parseUrl(value, text);
            break;
        }
        EXPECT_EQ(ok, row.ok);
        if (row.ok) {
            EXPECT_EQ(text, row.read);
        }
        EXPECT_NE(log_.take().find(row.logged), std::string::npos) << row.logged;
        if (row.reader == Session) {
            EXPECT_EQ(handler_->sessionId(), row.read);
            EXPECT_EQ(handler_->getPreviewUrl(), row.ok);
            if (row.ok) {
                EXPECT_NE(sender_.lastBody().find(R"("sessionId":"s9")"), std::string::npos);
            }
        }
    }
    EXPECT_TRUE(listener_.events().empty());
}

// Whatever the player takes for the stream's password stays out of every
// log line, however the server writes the URL; the URL still reaches the
// player whole.
TEST_F(CmdHandler, UrlPasswordsNeverReachTheLog) {
    struct Row {
        const char* what;
        const char* body;
        const char* url;  // handed to the listener; "": the reply is unreadable
        const char* password;
    } rows[] = {
        {"escaped slashes", R"({"error_code":0,"result":{"url":"rtsp:\/\/admin:secret@10.0.0.1:554\/live"}})",
         "rtsp://admin:secret@10.0.0.1:554/live", "secret"},
        {"a '?' in the password", R"({"error_code":0,"result":{"url":"rtsp://admin:pa?ss@10.0.0.1:554/live"}})",
         "rtsp://admin:pa?ss@10.0.0.1:554/live", "pa?ss"},
        {"both", R"({"error_code":0,"result":{"url":"rtsp:\/\/admin:pa?ss@10.0.0.1:554\/live"}})",
         "rtsp://admin:pa?ss@10.0.0.1:554/live", "pa?ss"},
        {"a blank and a '#'", R"({"error_code":0,"result":{"url":"rtsp://admin:p#a ss@10.0.0.1:554/live"}})",
         "rtsp://admin:p#a ss@10.0.0.1:554/live", "p#a ss"},
        {"cut short", R"({"error_code":0,"result":{"url":"rtsp:\/\/admin:secret@10.0.0.1:554\/live")", "",
         "secret"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        make();
        listener_.clear();
        openPreview();
        log_.take();
        answer(row.body);
        if (*row.url) {
            EXPECT_EQ(listener_.events(), std::vector<std::string>{std::string("url dev1 77 ") + row.url});
            std::string user, password, plain;
            bool credentials = false;
            EXPECT_TRUE(kbusiness::media::HalvoPrivateCloudPlayer::SplitUrl(row.url, user, password, plain,
                                                                           credentials));
            EXPECT_TRUE(credentials);
            EXPECT_EQ(user, "admin");
            EXPECT_EQ(password, row.password);
        } else {
            EXPECT_EQ(listener_.events(), std::vector<std::string>{"failed dev1 77 -600005"});
        }
        const std::string logged = log_.take();
        EXPECT_EQ(logged.find(row.password), std::string::npos) << logged;
        EXPECT_NE(logged.find("***@10.0.0.1:554"), std::string::npos) << logged;
    }
}

TEST_F(CmdHandler, TransportOutcomes) {
    struct Row {
        int32_t transport;
        bool response;
        bool body;
        const char* event;
    } rows[] = {
        {-600123, true, true, "failed dev1 77 -600123"},
        {0, false, true, "failed dev1 77 -600003"},
        {0, true, false, "failed dev1 77 -600003"},
    };
    for (const Row& row : rows) {
        make();
        listener_.clear();
        ASSERT_TRUE(startPreview());
        sender_.complete(sender_.count() - 1, row.transport, row.response ? 200 : -1,
                         row.body ? std::make_shared<std::string>(R"({"error_code":0})") : nullptr);
        handler_->process();
        EXPECT_EQ(listener_.events(), std::vector<std::string>{row.event});
    }
}

// A URL that fails after the server opened the play's channel: that channel
// is closed with the play's session, device and storage device, once, before
// the listener hears of the failure; the player's own close at the play's end
// then finds nothing left to close, and a new play starts afresh.
TEST_F(CmdHandler, AFailedUrlClosesTheChannelItsPlayOpened) {
    constexpr const char* kPreviewClose = R"({"id":"dev1","sessionId":"s1"})";
    struct Row {
        const char* what;
        std::function<void(CmdHandler&)> open;  // up to the reply that fails
        std::function<void(CmdHandler&)> fail;
        const char* event;
        const char* closePath;  // nullptr: nothing to close
        const char* closeBody;
    } rows[] = {
        {"a preview whose camera is asleep", [](CmdHandler& t) { t.openPreview(); },
         [](CmdHandler& t) { t.answer(R"({"error_code":-69601})"); }, "failed dev1 77 -69601",
         Handler::kDelPreviewChnPath, kPreviewClose},
        {"a playback refused on its channel",
         [](CmdHandler& t) {
             ASSERT_TRUE(t.startPlayback({1, 2}, 1700000000500, 1700003600000, "nvr1"));
             t.answer(R"({"error_code":0,"result":[{"errorCode":0,"sessionId":"p1"}]})");
         },
         [](CmdHandler& t) { t.answer(R"({"error_code":0,"result":[{"errorCode":-80704}]})"); },
         "failed dev1 77 -80704", Handler::kDeletePlaybackChnPath,
         R"({"id":[{"sessionId":"p1","storageDevId":"nvr1","videoDevId":"dev1"}]})"},
        {"a preview whose get-URL got no reply", [](CmdHandler& t) { t.openPreview(); },
         [](CmdHandler& t) {
             t.sender_.complete(t.sender_.count() - 1, -600123, -1, nullptr);
             t.handler_->process();
         },
         "failed dev1 77 -600123", Handler::kDelPreviewChnPath, kPreviewClose},
        {"a preview whose retries ran out",
         [](CmdHandler& t) {
             t.openPreview();
             for (int n = 1; n <= Handler::kMaxRetries; ++n) {
                 t.answer(R"({"error_code":-80703})");
                 t.now_ += t.handler_->timeUntilRetry();
                 t.handler_->process();
             }
         },
         [](CmdHandler& t) { t.answer(R"({"error_code":-80703})"); }, "failed dev1 77 -80703",
         Handler::kDelPreviewChnPath, kPreviewClose},
        {"a preview whose open was refused", [](CmdHandler& t) { ASSERT_TRUE(t.startPreview()); },
         [](CmdHandler& t) { t.answer(R"({"error_code":-80322})"); }, "failed dev1 77 -80322", nullptr, nullptr},
        {"a preview whose play ended first",
         [](CmdHandler& t) {
             t.openPreview();
             ASSERT_TRUE(t.handler_->deleteChannel());
         },
         [](CmdHandler& t) {
             t.sender_.answer(t.sender_.count() - 2, R"({"error_code":-69601})");
             t.handler_->process();
         },
         "failed dev1 77 -69601", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        make();
        listener_.clear();
        ASSERT_NO_FATAL_FAILURE(row.open(*this));
        ASSERT_TRUE(listener_.events().empty());
        const size_t sent = sender_.count();
        row.fail(*this);
        EXPECT_EQ(listener_.events(), std::vector<std::string>{row.event});
        if (row.closePath) {
            ASSERT_EQ(sender_.count(), sent + 1) << "the channel was left open";
            EXPECT_EQ(sender_.lastPath(), row.closePath);
            EXPECT_EQ(sender_.lastBody(), row.closeBody);
        } else {
            EXPECT_EQ(sender_.count(), sent) << "a channel closed with nothing to close";
        }
        EXPECT_FALSE(handler_->deleteChannel());
        EXPECT_EQ(sender_.count(), sent + (row.closePath ? 1 : 0)) << "closed twice";
        ASSERT_TRUE(startPreview());
        EXPECT_EQ(sender_.lastPath(), Handler::kAddPreviewChnPath);
    }
}

TEST_F(CmdHandler, StaleAndDeleteRepliesAreIgnored) {
    // An earlier open is answered after a newer one was sent.
    ASSERT_TRUE(startPreview());
    ASSERT_TRUE(handler_->addPreviewChn(-1));
    sender_.answer(0, R"({"error_code":0,"result":{"sessionId":"old"}})");
    handler_->process();
    EXPECT_EQ(handler_->sessionId(), "");
    EXPECT_EQ(sender_.count(), 2u);
    answer(R"({"error_code":0,"result":{"sessionId":"new"}})");
    EXPECT_EQ(handler_->sessionId(), "new");

    // A pause answered while the get-URL is the last command sent.
    ASSERT_TRUE(handler_->pause());
    ASSERT_TRUE(handler_->getPreviewUrl());
    sender_.answer(sender_.count() - 2, R"({"error_code":0,"result":[{"errorCode":-1}]})");
    handler_->process();
    EXPECT_TRUE(listener_.events().empty());

    // Deletes never reach the listener, answered well or not.
    ASSERT_TRUE(handler_->deleteChannel());
    answer(R"({"error_code":-5})");
    ASSERT_TRUE(handler_->deleteChannel());
    answer("garbage", 500);
    EXPECT_TRUE(listener_.events().empty());
}

TEST_F(CmdHandler, APauseAfterTheUrlIsActedUpon) {
    openPlayback();
    ASSERT_TRUE(handler_->pause());
    answer(R"({"error_code":0,"result":[{"errorCode":0}]})");
    EXPECT_EQ(listener_.events(), std::vector<std::string>{"control-done dev1 77 4"});
}

TEST_F(CmdHandler, AFullQueueDropsFurtherReplies) {
    openPlayback();
    for (int i = 0; i < Handler::kReplyQueueCapacity + 3; ++i) ASSERT_TRUE(handler_->seek(1000 * (i + 1)));
    for (size_t i = sender_.count() - Handler::kReplyQueueCapacity - 3; i < sender_.count(); ++i) {
        sender_.answer(i, R"({"error_code":0,"result":[{"errorCode":0}]})");
    }
    handler_->process();
    EXPECT_EQ(listener_.events().size(), static_cast<size_t>(Handler::kReplyQueueCapacity));
}

TEST_F(CmdHandler, APreviewRefusedBeforeItsSessionOpensItsChannelAgain) {
    ASSERT_TRUE(startPreview());
    answer(R"({"error_code":-80703})");
    EXPECT_EQ(handler_->timeUntilRetry(), 100);
    now_ += 100;
    handler_->process();
    ASSERT_EQ(sender_.count(), 2u);
    EXPECT_EQ(sender_.lastPath(), Handler::kAddPreviewChnPath);
    EXPECT_EQ(sender_.lastBody(), sender_.bodyAt(0));
    answer(R"({"error_code":0,"result":{"sessionId":"s1"}})");
    answer(R"({"error_code":0,"result":{"url":"rtsp://h/x"}})");
    EXPECT_EQ(listener_.events(), std::vector<std::string>{"url dev1 77 rtsp://h/x"});
}

TEST_F(CmdHandler, AnEndedPlaySendsNoRetryItHadDue) {
    struct Case {
        const char* name;
        bool withSession;  // refused before the open answered, or at the URL
    };
    for (const Case& c : {Case{"refused open", false}, Case{"refused url", true}}) {
        SCOPED_TRACE(c.name);
        make();
        if (c.withSession) {
            openPreview();
        } else {
            ASSERT_TRUE(startPreview());
        }
        answer(R"({"error_code":-80703})");
        ASSERT_GT(handler_->timeUntilRetry(), 0);
        const size_t sent = sender_.count();
        handler_->deleteChannel();
        const size_t afterClose = sender_.count();
        EXPECT_EQ(afterClose, sent + (c.withSession ? 1u : 0u));
        EXPECT_TRUE(handler_->isIdle());
        now_ += 1000;
        handler_->process();
        EXPECT_EQ(sender_.count(), afterClose) << sender_.lastPath();
    }
}

TEST_F(CmdHandler, ARetryThatCannotBeSentEndsTheWait) {
    openPreview();
    answer(R"({"error_code":-80703})");
    sender_.refuseFromNowOn();
    now_ += 100;
    handler_->process();
    EXPECT_EQ(listener_.events(), std::vector<std::string>{"failed dev1 77 -80703"});
    EXPECT_EQ(handler_->currentCmd().type, Handler::None);
}

TEST_F(CmdHandler, StartsThatSendNothing) {
    // Another play type: refused, but the ids stay.
    log_.take();
    EXPECT_FALSE(handler_->start(item(), kRender, std::make_shared<PreviewStartArgs>(), nullptr, 4));
    EXPECT_NE(log_.take().find("not support this playType: 4"), std::string::npos);
    EXPECT_EQ(handler_->playType(), 4);
    // Wrong start arguments, no speed, no kinds.
    EXPECT_FALSE(handler_->start(item(), kRender, std::make_shared<PlaybackStartArgs>(), nullptr, 1));
    EXPECT_FALSE(handler_->start(item(), kRender, std::make_shared<PreviewStartArgs>(), nullptr, 2));
    EXPECT_FALSE(startPlayback({1}, 5000, 9000, "", 0, 1));
    EXPECT_FALSE(startPlayback({}, 5000, 9000));
    EXPECT_EQ(sender_.count(), 0u);
    EXPECT_TRUE(listener_.events().empty());
    // Controls before a session.
    EXPECT_FALSE(handler_->pause());
    EXPECT_FALSE(handler_->seek(1000));
    EXPECT_EQ(sender_.count(), 0u);
    // A time range that cannot be played is told with code 1.
    for (const auto& [start, end] : std::vector<std::pair<int64_t, int64_t>>{{0, 9000}, {9000, 9000}, {9000, 5000}}) {
        listener_.clear();
        EXPECT_FALSE(startPlayback({1}, start, end));
        EXPECT_EQ(listener_.events(), std::vector<std::string>{"failed dev1 77 1"}) << start << " " << end;
    }
    EXPECT_EQ(sender_.count(), 0u);
}

TEST_F(CmdHandler, NoSenderLeavesNoCommandCurrent) {
    handler_ = std::make_shared<Handler>(&listener_, Handler::platformSender([] { return nullptr; }), nullptr);
    EXPECT_FALSE(startPreview());
    EXPECT_EQ(handler_->currentCmd().type, Handler::None);
    EXPECT_TRUE(listener_.events().empty());
}

TEST_F(CmdHandler, AReplyAfterTheHandlerWentReachesNobody) {
    ASSERT_TRUE(startPreview());
    handler_.reset();
    sender_.answer(0, R"({"error_code":0,"result":{"sessionId":"s1"}})");
    EXPECT_TRUE(listener_.events().empty());
}

TEST_F(CmdHandler, ResetForgetsTheSessionButNotTheCommand) {
    openPreview();
    const auto current = handler_->currentCmd();
    answer(R"({"error_code":-80703})");
    handler_->reset();
    EXPECT_TRUE(handler_->isIdle());
    EXPECT_EQ(handler_->sessionId(), "");
    EXPECT_EQ(handler_->playType(), 0);
    EXPECT_EQ(handler_->currentCmd().seq, current.seq);
    EXPECT_FALSE(handler_->getPreviewUrl());
}

}  // namespace
