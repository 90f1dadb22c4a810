/*
 * Puts a MultipartHandler between two rings in memory and checks both directions. Parts it writes
 * are taken from the outgoing ring and compared as text or read by Python's email module; parts a
 * device would send go into the incoming ring, where process() cuts them and reports to the
 * recording listener. The two directions use different boundaries, "client" for what is written
 * and "devbnd" for what is read. The listener's events pile up over a test, so a test that looks
 * at a later step by index clears them first.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "media/transport/multipart_handler.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/support/child_process.h"

namespace {

using halvo::test::RecordingListener;
using kmedia::transport::DataPartHeader;
using kmedia::transport::MultipartHandler;

// The listener comes before the handler, which is given its address while the fixture is being
// built.
struct Fixture {
    RecordingListener listener;
    MultipartHandler handler{"client", &listener, true};
    std::shared_ptr<kutil::container::SystemBuffer> in = halvo::test::makeRing(65536);
    std::shared_ptr<kutil::container::SystemBuffer> out = halvo::test::makeRing(65536);
    Fixture() {
        handler.setReadBuffer(in);
        handler.setWriteBuffer(out);
        handler.setBoundary("devbnd");
    }
    // Reading also empties the ring, so each call returns just what was written since the call
    // before.
    std::string sent() {
        std::string s(static_cast<size_t>(out->readableSize()), '\0');
        out->peek(0, static_cast<int32_t>(s.size()), s.data());
        out->consume(static_cast<int32_t>(s.size()));
        return s;
    }
    // An empty string adds no bytes and simply runs process() again on what the ring still holds.
    int receive(const std::string& s) {
        in->write(s.data(), static_cast<int32_t>(s.size()));
        return handler.process();
    }
};

TEST(MultipartHandler, PartHeaderOrder) {
    Fixture f;
    DataPartHeader h;
    h.sessionId = 3;
    h.contentType = "audio/mp2t";
    h.sequence = 7;
    const std::string body(512, 'a');
    ASSERT_EQ(f.handler.writeData(h, reinterpret_cast<const uint8_t*>(body.data()), 512).value(), 512);
    // Window size and received count are unset at this point, and an unset field gives no header
    // line at all.
    EXPECT_EQ(f.sent(), "--client\r\nX-Session-Id: 3\r\nContent-Type: audio/mp2t\r\nX-Data-Sequence: 7\r\n"
                        "Content-Length: 512\r\n\r\n" + body + "\r\n");
    // The same header is used again, so session, type and sequence carry over; the new fields
    // appear ahead of the sequence. Setting encrypted to false adds no line.
    h.windowSize = 4;
    h.received = 9;
    h.encrypted = false;
    f.handler.writeText(h, "{}");
    EXPECT_EQ(f.sent(), "--client\r\nX-Session-Id: 3\r\nContent-Type: audio/mp2t\r\nX-Data-Window-Size: 4\r\n"
                        "X-Data-Received: 9\r\nX-Data-Sequence: 7\r\nContent-Length: 2\r\n\r\n{}\r\n");
}

TEST(MultipartHandler, FiveThousandBytesBecomeOnePartOf1024) {
    Fixture f;
    std::string data(5000, 'x');
    DataPartHeader h;
    h.contentType = "video/mp2t";
    auto r = f.handler.writeData(h, reinterpret_cast<const uint8_t*>(data.data()), 5000);
    ASSERT_TRUE(r.hasValue());
    // The result is the number of bytes taken, not the number offered: 3976 of the 5000 are left
    // for the caller to pass again.
    EXPECT_EQ(r.value(), 1024);
    EXPECT_NE(f.sent().find("Content-Length: 1024\r\n\r\n"), std::string::npos);
}

TEST(MultipartHandler, WritesAreAllOrNothing) {
    RecordingListener listener;
    MultipartHandler handler("client", &listener, false);
    // The body alone, 1024 bytes, is larger than this ring. Nothing may be written then, because
    // half a part would leave the reader out of step with the boundaries.
    auto small = halvo::test::makeRing(600);
    handler.setWriteBuffer(small);
    std::string data(1024, 'x');
    DataPartHeader h;
    EXPECT_EQ(handler.writeData(h, reinterpret_cast<const uint8_t*>(data.data()), 1024).error(), -3);
    EXPECT_EQ(small->readableSize(), 0);
    // Null input gives -1, which a caller can tell from the -3 for a ring without enough room.
    EXPECT_EQ(handler.writeData(h, nullptr, 3).error(), -1);
    EXPECT_EQ(handler.writeText(h, nullptr).error(), -1);
    // A boundary so long that the header cannot fit its buffer is refused.
    MultipartHandler longBoundary(std::string(1100, 'b'), &listener, false);
    // This ring could hold the long boundary, so the refusal is not for lack of room in it.
    longBoundary.setWriteBuffer(halvo::test::makeRing(8192));
    EXPECT_EQ(longBoundary.writeText(h, "{}").error(), -1);
}

TEST(MultipartHandler, PythonEmailReadsOurParts) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    Fixture f;
    DataPartHeader h;
    h.sessionId = 11;
    h.contentType = "application/json";
    f.handler.writeText(h, "{\"method\":\"preview\"}");
    h.contentType = "audio/mp2t";
    h.sequence = 42;
    std::string media(700, '\x47');
    f.handler.writeData(h, reinterpret_cast<const uint8_t*>(media.data()), 700);
    f.handler.sendStopMessage();
    // The handler writes parts alone; the email module needs this outer header to learn the
    // boundary.
    const std::string stream = "Content-Type: multipart/mixed; boundary=client\r\n\r\n" + f.sent();
    const char* script =
        "import sys, email\n"
        "m = email.message_from_bytes(sys.stdin.buffer.read())\n"
        "for p in m.get_payload():\n"
        "    b = p.get_payload(decode=True)\n"
        "    print(p['X-Session-Id'], p['Content-Type'], p['X-Data-Sequence'], p['Content-Length'], len(b), b[:20])\n";
    auto r = halvo::test::runCommand({"/usr/bin/python3", "-c", script}, stream);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // JSON was written before a sequence was set, hence None. Two lines for two writes show that
    // the stop message adds no part of its own. The byte 0x47 prints as G.
    EXPECT_EQ(r.out,
              "11 application/json None 20 20 b'{\"method\":\"preview\"}'\n"
              "11 audio/mp2t 42 700 700 b'GGGGGGGGGGGGGGGGGGGG'\n");
}

TEST(MultipartHandler, ReceivedParts) {
    const std::string json = "{\"a\":2}";
    auto mediaPart = [](int s, const std::string& body) {
        return "--devbnd\r\nX-Session-Id: " + std::to_string(s) + "\r\nContent-Type: video/mp2t\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n";
    };
    Fixture f;
    // With the answer 2 the listener ends the session, so the media after the JSON is announced as
    // new although its id is the same.
    f.listener.jsonAnswer = 2;
    const std::string stream = mediaPart(1, "aa") +
                               "--devbnd\r\nX-Session-Id: 1\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(json.size()) + "\r\n\r\n" + json + "\r\n" + mediaPart(1, "bb") +
                               "--devbnd--\r\n";
    EXPECT_EQ(f.receive(stream), 1);
    // An MPEG-TS null packet of 188 bytes: sync byte 47, then 1fff as the packet id. One follows
    // each media part.
    const std::string nullPacket = "deliver 1 188 471fff10ffffffff";
    EXPECT_EQ(f.listener.events,
              (std::vector<std::string>{"new 1 video/mp2t", "part 1", nullPacket, "json 1 " + json, "new 1 video/mp2t",
                                        "part 1", nullPacket, "teardown"}));
}

// A device that puts a fresh session id on every part: its media still
// flows, but only the first sessions are remembered and announced, so a
// connection that lives for days does not keep one entry a part; a session
// the device ends makes room again.
TEST(MultipartHandler, EverNewSessionIdsAreRememberedOnlyUpToTheBound) {
    constexpr int kBound = static_cast<int>(MultipartHandler::kMaxKnownSessions);
    constexpr int kParts = kBound + 300;
    auto mediaPart = [](int s) {
        return "--devbnd\r\nX-Session-Id: " + std::to_string(s) + "\r\nContent-Type: video/mp2t\r\nContent-Length: 1" +
               "\r\n\r\nm\r\n";
    };
    Fixture f;
    f.listener.jsonAnswer = 2;
    // A part is about 80 bytes, so a batch of 100 takes some 8 KB and fits the 64 KB ring with
    // ease.
    for (int first = 1; first <= kParts; first += 100) {
        std::string batch;
        for (int s = first; s < first + 100 && s <= kParts; ++s) batch += mediaPart(s);
        ASSERT_EQ(f.receive(batch), -3);
    }
    int announced = 0, parts = 0;
    for (const std::string& e : f.listener.events) {
        // rfind with position 0 can match at the start alone, so this tests for a prefix.
        announced += e.rfind("new ", 0) == 0 ? 1 : 0;
        parts += e.rfind("part ", 0) == 0 ? 1 : 0;
    }
    // The last 300 parts are delivered without an announcement, and their ids are not remembered.
    EXPECT_EQ(announced, kBound);
    EXPECT_EQ(parts, kParts);
    EXPECT_TRUE(f.handler.knowsSession(kBound));
    EXPECT_FALSE(f.handler.knowsSession(kBound + 1));
    EXPECT_FALSE(f.handler.knowsSession(kParts));

    const std::string json = "{\"a\":2}";
    f.listener.events.clear();
    // Session 1 is among those remembered. Its JSON is answered with 2, which frees one place, and
    // the unknown id right behind it takes that place and is announced again.
    EXPECT_EQ(f.receive("--devbnd\r\nX-Session-Id: 1\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(json.size()) + "\r\n\r\n" + json + "\r\n" + mediaPart(kParts + 1)),
              -3);
    EXPECT_EQ(f.listener.events[0], "json 1 " + json);
    EXPECT_EQ(f.listener.events[1], "new " + std::to_string(kParts + 1) + " video/mp2t");
    EXPECT_TRUE(f.handler.knowsSession(kParts + 1));
}

TEST(MultipartHandler, FullConsumersKeepThePartAndReportTheSwitch) {
    Fixture f;
    // The listener refuses once. The part then stays with the handler, and the later call without
    // new bytes delivers it whole.
    f.listener.full = 1;
    const std::string body(50000, 'm');
    const std::string part =
        "--devbnd\r\nX-Session-Id: 1\r\nContent-Type: video/mp2t\r\nContent-Length: 50000\r\n\r\n" + body + "\r\n";
    EXPECT_EQ(f.receive(part), -3);
    EXPECT_EQ(f.listener.events, (std::vector<std::string>{"new 1 video/mp2t", "switch"}));
    EXPECT_EQ(f.receive(""), -3);
    EXPECT_EQ(f.listener.data[1], body);
}

TEST(MultipartHandler, StreamInfoTravelsAsTwoNullPackets) {
    Fixture f;
    kmedia::transport::StreamInfoRecord info;
    kmedia::transport::StreamInfoRecord::Entry e;
    e.type = 2;
    e.length = 2;
    e.bytes[0] = 1;
    e.bytes[1] = 4;
    info.entries = {e};
    EXPECT_EQ(f.handler.sendStreamInfo(9, info, false), 0);
    ASSERT_EQ(f.listener.delivered.size(), 1u);
    // The first four bytes are the header of a null packet; the last four are the entry's type and
    // length, both 2, and its bytes 1 and 4.
    EXPECT_EQ(f.listener.delivered[0].substr(0, 9), std::string("\x47\x1F\xFF\x10\x10\x02\x02\x01\x04", 9));
}

}  // namespace
