/*
 * Drives a MultitransHandler through two in-memory rings and a recording listener. Bytes put in
 * the read ring play the peer and go through process(); what the handler writes is drained from
 * the other ring and compared as text, while its callbacks pile up as strings in the listener's
 * event list. The request number ties the tests together: it starts at 0, rises with each request,
 * and decides whether a reply answers the handshake, the authorised request or the teardown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/transport/multitrans_handler.h"
#include "media/transport/rtsp_authentication.h"
#include "tests/media/transport/data_channel_support.h"

namespace {

using halvo::test::RecordingListener;
using kmedia::transport::DataPartHeader;
using kmedia::transport::MultitransHandler;
using kmedia::transport::StreamInfoRecord;

// The length goes out high byte first and counts the payload alone: 100 bytes of payload give the
// length bytes 0 and 100 and a frame of 104 bytes.
std::string frame(int channel, const std::string& payload) {
    std::string f = "$";
    f += static_cast<char>(channel);
    f += static_cast<char>((payload.size() >> 8) & 0xFF);
    f += static_cast<char>(payload.size() & 0xFF);
    return f + payload;
}

// The listener is declared before the handler that is given its address, so it is built first and
// destroyed last.
struct Fixture {
    RecordingListener listener;
    MultitransHandler handler{MultitransHandler::kDefaultUrl, &listener, true};
    std::shared_ptr<kutil::container::SystemBuffer> in = halvo::test::makeRing(65536);
    std::shared_ptr<kutil::container::SystemBuffer> out = halvo::test::makeRing(65536);
    Fixture() {
        handler.setReadBuffer(in);
        handler.setWriteBuffer(out);
    }
    // Drains the ring, so each call returns only what was written since the previous one. Tests
    // also call it just to discard a request they don't want to look at.
    std::string sent() {
        std::string s(static_cast<size_t>(out->readableSize()), '\0');
        out->peek(0, static_cast<int32_t>(s.size()), s.data());
        out->consume(static_cast<int32_t>(s.size()));
        return s;
    }
    // Runs process() once over the new bytes. In these tests -3 means the input is used up and
    // more is awaited, 1 that the teardown was answered, and -1 that the stream failed.
    int receive(const std::string& s) {
        in->write(s.data(), static_cast<int32_t>(s.size()));
        return handler.process();
    }
    void handshake() {
        DataPartHeader h;
        h.handshake = true;
        ASSERT_TRUE(handler.writeText(h, "").hasValue());
    }
};

TEST(MultitransHandler, HandshakeIsFourLinesWithCSeqZero) {
    Fixture f;
    f.handshake();
    EXPECT_EQ(f.sent(), "MULTITRANS rtsp://127.0.0.1/multitrans RTSP/1.0\r\nCSeq: 0\r\nX-Handshake: unused debug\r\n\r\n");
    DataPartHeader h;
    h.sessionId = 3;
    h.contentType = "application/json";
    // The value is the size of the body, 2 for "{}", not the number of bytes written with the
    // headers.
    ASSERT_EQ(f.handler.writeText(h, "{}").value(), 2);
    EXPECT_EQ(f.sent(),
              "MULTITRANS rtsp://127.0.0.1/multitrans RTSP/1.0\r\nCSeq: 1\r\nX-Session-Id: 3\r\n"
              "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
}

TEST(MultitransHandler, HandshakeRepliesAndChallenges) {
    struct Case {
        const char* name;
        std::string reply;
        // An accepted reply still gives -3, since the stream stays open. In the error events the
        // first number is the session, -1 because these replies name none.
        int result;
        std::vector<std::string> events;
        bool answered;  // an authorised request was written
    };
    const std::vector<Case> cases = {
        {"200 accepts", "RTSP/1.0 200 OK\r\nCSeq: 0\r\n\r\n", -3, {"connect"}, false},
        {"404 fails", "RTSP/1.0 404 Not Found\r\nCSeq: 0\r\n\r\n", -1, {"error -1 -600804"}, false},
        {"401 without challenge", "RTSP/1.0 401 Unauthorized\r\nCSeq: 0\r\n\r\n", -1, {"error -1 -600707"}, false},
        {"401 with an unknown scheme", "RTSP/1.0 401 Unauthorized\r\nCSeq: 0\r\nWWW-Authenticate: Bearer x\r\n\r\n",
         -1, {"error -1 -600707"}, false},
        {"401 Basic", "RTSP/1.0 401 Unauthorized\r\nCSeq: 0\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n", -3, {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.handshake();
        // Drops the handshake, so that the check for an answer sees only what the reply caused.
        f.sent();
        EXPECT_EQ(f.receive(c.reply), c.result);
        EXPECT_EQ(f.listener.events, c.events);
        EXPECT_EQ(!f.sent().empty(), c.answered);
    }
}

TEST(MultitransHandler, BasicAnswerThenSecondChallengeFails) {
    Fixture f;
    f.listener.user = "admin";
    f.listener.password = "pw:1";
    f.handshake();
    f.sent();
    const std::string challenge = "RTSP/1.0 401 Unauthorized\r\nCSeq: 0\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n";
    EXPECT_EQ(f.receive(challenge), -3);
    EXPECT_EQ(f.sent(), "MULTITRANS rtsp://127.0.0.1/multitrans RTSP/1.0\r\nCSeq: 1\r\nContent-Type: application/json\r\n"
                        "X-Handshake: unused\r\nAuthorization: Basic " +
                            kmedia::transport::basicAuthorization("admin", "pw:1") +
                            "\r\nX-Client-Model: \r\nX-Client-UUID: \r\n\r\n");
    // A parser reset keeps the outstanding request and its one attempt.
    f.handler.reset();
    // This challenge answers CSeq 1, the request that already carried credentials, so it ends in
    // an error with nothing written instead of another attempt.
    EXPECT_EQ(f.receive("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n"), -1);
    EXPECT_EQ(f.listener.events, (std::vector<std::string>{"error -1 -600707"}));
    EXPECT_TRUE(f.sent().empty());
}

TEST(MultitransHandler, ConnectReplyAndTeardown) {
    Fixture f;
    f.handshake();
    f.receive("RTSP/1.0 401 Unauthorized\r\nCSeq: 0\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"\r\n\r\n");
    const std::string request = f.sent();
    // The test sets no user, so "admin" is what the listener supplies by default.
    EXPECT_NE(request.find("Authorization: Digest username=\"admin\""), std::string::npos) << request;
    EXPECT_EQ(f.receive("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n"), -3);
    // A parser reset does not restart the numbering.
    f.handler.reset();
    f.handler.sendStopMessage();
    EXPECT_EQ(f.sent(), "TEARDOWN rtsp://127.0.0.1/multitrans RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    EXPECT_EQ(f.receive("RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n"), 1);
    EXPECT_EQ(f.listener.events, (std::vector<std::string>{"connect", "teardown"}));
}

TEST(MultitransHandler, NegativeCSeqAnswersNoRequest) {
    // No request is outstanding, so "CSeq: -1" is no teardown reply: the
    // reply is an ordinary message and the stream goes on.
    Fixture f;
    // Without a handshake nothing has been numbered yet, which is why the teardown below still
    // gets CSeq 0.
    EXPECT_EQ(f.receive("RTSP/1.0 200 OK\r\nCSeq: -1\r\nX-Session-Id: 1\r\nContent-Length: 2\r\n\r\n{}"), -3);
    EXPECT_EQ(f.listener.events, (std::vector<std::string>{"json 1 {}"}));
    f.handler.sendStopMessage();
    EXPECT_EQ(f.sent(), "TEARDOWN rtsp://127.0.0.1/multitrans RTSP/1.0\r\nCSeq: 0\r\n\r\n");
    EXPECT_EQ(f.receive("RTSP/1.0 200 OK\r\nCSeq: 0\r\n\r\n"), 1);
    EXPECT_EQ(f.listener.events, (std::vector<std::string>{"json 1 {}", "teardown"}));
}

TEST(MultitransHandler, AuthorisedRequestThatDoesNotFitFails) {
    Fixture f;
    // The user and a colon make at least 901 bytes, or 1204 characters of Base64. The handler then
    // reports the same error as for a challenge it can't answer and writes no partial request.
    f.listener.user = std::string(900, 'u');  // Base64 of it exceeds the request buffer
    f.handshake();
    f.sent();
    EXPECT_EQ(f.receive("RTSP/1.0 401 Unauthorized\r\nCSeq: 0\r\nWWW-Authenticate: Basic realm=\"c\"\r\n\r\n"), -1);
    EXPECT_EQ(f.listener.events, (std::vector<std::string>{"error -1 -600707"}));
    EXPECT_TRUE(f.sent().empty());
}

TEST(MultitransHandler, StreamInfoBecomesControlFrames) {
    Fixture f;
    StreamInfoRecord info;
    info.kind = 16;
    StreamInfoRecord::Entry a;
    a.type = 0;
    a.length = 4;
    StreamInfoRecord::Entry b;
    b.type = 2;
    b.length = 2;
    b.bytes[0] = 3;
    b.bytes[1] = 1;
    info.entries = {a, b};
    EXPECT_EQ(f.handler.sendStreamInfo(5, info, true), 0);
    // Two entries give three frames: one for each entry and a closing one that belongs to neither.
    // The second is 6 bytes, a 4-byte header holding length 2 and then the bytes 3 and 1. The
    // first has length 0 in its header although its entry says 4.
    EXPECT_EQ(f.listener.events, (std::vector<std::string>{"deliver 5 4 40030000 flag", "deliver 5 6 400400020301 flag",
                                                           "deliver 5 4 401f0000 flag"}));
}

TEST(MultitransHandler, WriteDataTakesWholeFramesOnly) {
    Fixture f;
    const uint8_t bytes[12] = {0x24, 5, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    DataPartHeader h;
    // The header announces 8 bytes after the first 4, so 10 of 12 is an incomplete frame. Nothing
    // of it is written, or the text compared below would be longer than 12 bytes.
    EXPECT_EQ(f.handler.writeData(h, bytes, 10).error(), -3);
    EXPECT_EQ(f.handler.writeData(h, bytes, 12).value(), 12);
    EXPECT_EQ(f.sent(), std::string(reinterpret_cast<const char*>(bytes), 12));
    const uint8_t bad[4] = {'x', 0, 0, 0};
    EXPECT_EQ(f.handler.writeData(h, bad, 4).error(), -1);
}

TEST(MultitransHandler, PhotoFramesLoseTheirFirstSixteenBytes) {
    Fixture f;
    f.handler.setStreamContentType(true, "image/jpeg");
    std::string payload;
    for (int i = 0; i < 100; ++i) payload += static_cast<char>(i);
    EXPECT_EQ(f.receive(frame(2, payload) + frame(2, "next")), -3);
    // The 16 bytes are the 4-byte frame header and the first 12 of the payload, which leaves 88 of
    // 100. The second frame is there to let the strict parser accept the first.
    EXPECT_EQ(f.listener.data[102], payload.substr(12));
    EXPECT_EQ(f.listener.events[0], "new 102 image/jpeg");
}

TEST(MultitransHandler, LongUrlIsRefused) {
    RecordingListener listener;
    // Built without the Fixture, whose URL is fixed. The write ring is set, so the refusal of
    // writeText comes from the URL and not from a lack of output.
    MultitransHandler handler("rtsp://h/" + std::string(600, 'p'), &listener, true);
    handler.setWriteBuffer(halvo::test::makeRing(4096));
    EXPECT_FALSE(handler.urlAccepted());
    EXPECT_EQ(handler.writeText(DataPartHeader(), "x").error(), -1);
}

}  // namespace
