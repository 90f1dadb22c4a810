// The multitrans stream as the handler cuts it: rows fed whole and split at
// every fragment size 1, 2, 4 ... 4096 give the same listener calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "media/transport/multitrans_handler.h"
#include "media/transport/multitrans_parser.h"
#include "tests/media/transport/data_channel_support.h"

namespace {

using halvo::test::RecordingListener;
using kmedia::transport::MultitransHandler;
using kmedia::transport::MultitransParser;

// A ring keeps one byte free, so this one holds at most 8191 bytes. The length limits and the
// full-ring cases below are counted from that.
constexpr int32_t kRing = 8192;

std::string frame(int channel, const std::string& payload) {
    std::string f = "$";
    f += static_cast<char>(channel);
    f += static_cast<char>((payload.size() >> 8) & 0xFF);
    f += static_cast<char>(payload.size() & 0xFF);
    return f + payload;
}
// Content-Length is added only for a non-empty body, so a row can put a length of its own in the
// headers, even a false one, without a second one after it.
std::string reply(int status, const std::string& headers, const std::string& body = {}) {
    std::string h = "RTSP/1.0 " + std::to_string(status) + " Reason\r\n" + headers;
    if (!body.empty()) h += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return h + "\r\n" + body;
}

struct Outcome {
    int result = 0;
    std::vector<std::string> events;
    std::map<int, std::string> data;
};

// Ring, listener and handler are new on each call, so no parser state passes from one row or
// fragment size to the next.
Outcome run(const std::string& stream, size_t fragment, bool strict = true) {
    RecordingListener listener;
    MultitransHandler handler(MultitransHandler::kDefaultUrl, &listener, strict);
    auto ring = halvo::test::makeRing(kRing);
    handler.setReadBuffer(ring);
    Outcome o;
    o.result = halvo::test::feed(handler, *ring, stream, fragment);
    o.events = listener.events;
    o.data = listener.data;
    return o;
}

// The listener sees channel 1 of the wire as 101, and that number is the key in data. A result of
// -3 means the stream is still good and waits for more bytes.
struct Row {
    const char* name;
    std::string stream;
    int result;
    std::vector<std::string> events;
    std::map<int, std::string> data;
};

// Many rows end in a frame that causes no call. A strict parser accepts a frame only once five
// more bytes are readable behind it; the last frame supplies them and is itself left waiting,
// hence the -3.
std::vector<Row> rows() {
    const std::string p100(100, 'p'), p5(5, 'q');
    const std::string json = "{\"ok\":true}";
    std::vector<Row> r;
    // The closing frame is exactly the five bytes needed: four of header and one of payload. With
    // the default content type the listener gets each frame with its header.
    r.push_back({"two frames", frame(1, p100) + frame(2, p5) + frame(1, "x"), -3,
                 {"new 101 video/rtp", "part 101", "new 102 video/rtp", "part 102"},
                 {{101, frame(1, p100)}, {102, frame(2, p5)}}});
    // After the 104 bytes comes "XYZW$", which starts no unit, so the first "$" is taken for a
    // false one. One byte is dropped and the search goes on through the payload to the next real
    // frame, so channel 1 is never reported.
    r.push_back({"frame not followed by a unit start loses a byte",
                 frame(1, p100) + "XYZW" + frame(2, p5) + frame(2, p5), -3, {"new 102 video/rtp", "part 102"},
                 {{102, frame(2, p5)}}});
    r.push_back({"junk before a frame", "abcdefg" + frame(3, p5) + frame(3, p5), -3, {"new 103 video/rtp", "part 103"},
                 {{103, frame(3, p5)}}});
    // CSeq 77 answers no request of the handler, so the reply is handled as a message of session
    // 4. The sequence is reported before the body.
    r.push_back({"a session message", reply(200, "CSeq: 77\r\nX-Session-Id: 4\r\nX-Data-Sequence: 9\r\n", json) +
                                          frame(0, "z"),
                 -3, {"seq 4 9", "json 4 " + json}, {}});
    r.push_back({"junk before a message", "zzz" + reply(200, "CSeq: 77\r\nX-Session-Id: 4\r\n", json) + frame(0, "z"), -3,
                 {"json 4 " + json}, {}});
    r.push_back({"name of 63 characters is read",
                 reply(200, std::string(63, 'n') + ": v\r\nCSeq: 5\r\nX-Session-Id: 2\r\n", json) + frame(0, "z"), -3,
                 {"json 2 " + json}, {}});
    // One character more than the row above loses the whole message, body included, but not the
    // stream: the reply for session 3 is still read.
    r.push_back({"name of 64 characters resets",
                 reply(200, std::string(64, 'n') + ": v\r\nX-Session-Id: 2\r\n", json) +
                     reply(200, "CSeq: 5\r\nX-Session-Id: 3\r\n", json) + frame(0, "z"),
                 -3, {"json 3 " + json}, {}});
    // A 1 and 254 zeros make 255 digits. The number is far beyond 32 bits and is held at
    // 2147483647 instead of wrapping.
    r.push_back({"value of 255 characters is read",
                 reply(200, "CSeq: 5\r\nX-Session-Id: 2\r\nX-Data-Window-Size: 1" + std::string(254, '0') + "\r\n") +
                     frame(0, "z"),
                 -3, {"window 2 2147483647"}, {}});
    // With one more digit the value counts as empty and no window is reported, yet the message
    // itself does no harm to the stream.
    r.push_back({"value of 256 characters is empty",
                 reply(200, "CSeq: 5\r\nX-Session-Id: 2\r\nX-Data-Window-Size: 1" + std::string(255, '0') + "\r\n") +
                     frame(0, "z"),
                 -3, {}, {}});
    // "RTSP/1.0 200 " is 13 characters, so 243 more make 256. The line is dropped and its headers
    // are passed over as junk up to the next reply.
    r.push_back({"status line of 256 characters is dropped",
                 "RTSP/1.0 200 " + std::string(243, 'r') + "\r\nCSeq: 1\r\n\r\n" +
                     reply(200, "CSeq: 5\r\nX-Session-Id: 3\r\n", json) + frame(0, "z"),
                 -3, {"json 3 " + json}, {}});
    r.push_back({"status line of 255 characters is read",
                 "RTSP/1.0 200 " + std::string(242, 'r') + "\r\nCSeq: 5\r\nX-Session-Id: 3\r\nContent-Length: " +
                     std::to_string(json.size()) + "\r\n\r\n" + json + frame(0, "z"),
                 -3, {"json 3 " + json}, {}});
    // The first four letters are enough to be taken as the start of a message, so this is a
    // malformed status line and fatal, not junk to skip.
    r.push_back({"status line without RTSP/", "RTSP 200\r\nCSeq: 1\r\n\r\n", -1, {"error -1 -600729"}, {}});
    r.push_back({"content length -1", reply(200, "CSeq: 5\r\nContent-Length: -1\r\n") + frame(0, "z"), -1,
                 {"error -1 -600729"}, {}});
    r.push_back({"content length 0", reply(200, "CSeq: 5\r\nContent-Length: 0\r\n") + frame(0, "z"), -3, {}, {}});
    // 8190 bytes of body can still fit in the ring, so the parser waits for them. One more, in the
    // next row, is refused at once.
    r.push_back({"content length of capacity - 2 waits for its body",
                 reply(200, "CSeq: 5\r\nContent-Length: " + std::to_string(kRing - 2) + "\r\n"), -3, {}, {}});
    r.push_back({"content length of capacity - 1",
                 reply(200, "CSeq: 5\r\nContent-Length: " + std::to_string(kRing - 1) + "\r\n"), -1,
                 {"error -1 -600729"}, {}});
    // One past the largest signed 32-bit number: it must be refused, not wrapped to a negative
    // length.
    r.push_back({"content length 2^31", reply(200, "CSeq: 5\r\nContent-Length: 2147483648\r\n"), -1,
                 {"error -1 -600729"}, {}});
    r.push_back({"status 404 of a session", reply(404, "CSeq: 5\r\nX-Session-Id: 6\r\n"), -1, {"error 6 -600804"}, {}});
    return r;
}

TEST(MultitransParserTable, EveryRowGivesTheSameCallsWholeAndSplit) {
    for (const Row& row : rows()) {
        // Small fragments split headers, names and frame lengths at different places, so a parser
        // that acts on half a unit gives other calls than for the whole stream.
        for (size_t fragment : halvo::test::fragmentSizes()) {
            SCOPED_TRACE(std::string(row.name) + ", fragment " + std::to_string(fragment));
            Outcome o = run(row.stream, fragment);
            EXPECT_EQ(o.result, row.result);
            EXPECT_EQ(o.events, row.events);
            EXPECT_EQ(o.data, row.data);
        }
    }
}

struct ParserCase {
    const char* name;
    std::string bytes;
    bool strict;
    int result;
    int32_t left;  // readable bytes after the call
};

TEST(MultitransParser, FrameAcceptanceAndResynchronisation) {
    // Five bytes of lookahead bring the total to 109, so the cases at 108 and 109 stand on either
    // side of the strict limit.
    const std::string f = frame(1, std::string(100, 'p'));  // 104 bytes
    // A result of 2 leaves the frame in the ring for the copy operations, so all the bytes remain.
    // For -2 only one byte goes, 109 to 108. "RT" is kept since it may be the beginning of "RTSP".
    const std::vector<ParserCase> cases = {
        {"108 readable, strict, waits", f + "$abc", true, -3, 108},
        {"108 readable, not strict, accepts", f + "$abc", false, 2, 108},
        {"109 readable, next starts with $", f + "$abcd", true, 2, 109},
        {"109 readable, next is RTSP", f + "RTSPx", true, 2, 109},
        {"109 readable, next is junk", f + "XXXXX", true, -2, 108},
        {"four junk bytes and R T keep R T", "abcdRT", true, -3, 2},
        {"whole ring of junk is dropped", std::string(kRing - 1, 'j'), true, -3, 0},
    };
    for (const ParserCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto ring = halvo::test::makeRing(kRing);
        MultitransParser parser(c.strict);
        parser.setBuffer(ring);
        ring->write(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(parser.parse(), c.result);
        EXPECT_EQ(ring->readableSize(), c.left);
    }
}

TEST(MultitransParser, StatusCodeFollowsEachStatusLine) {
    auto ring = halvo::test::makeRing(kRing);
    MultitransParser parser(true);
    parser.setBuffer(ring);
    // One parser reads both replies, so a status left over from the 401 would show up in the
    // second round.
    for (int status : {401, 200}) {
        std::string s = reply(status, "CSeq: 1\r\n");
        ring->write(s.data(), static_cast<int32_t>(s.size()));
        ASSERT_EQ(parser.parse(), 3);
        EXPECT_EQ(parser.statusCode(), status);
    }
}

TEST(MultitransParser, FullRingWithoutHeaderEndIsFatal) {
    auto ring = halvo::test::makeRing(kRing);
    MultitransParser parser(true);
    parser.setBuffer(ring);
    std::string s = "RTSP/1.0 200 OK\r\n" + std::string(kRing, 'h');
    // Only the first 8191 bytes of the longer string are written, which fills the ring. With no
    // room left for the blank line that ends the headers, waiting could never succeed.
    ring->write(s.data(), kRing - 1);
    EXPECT_EQ(parser.parse(), -1);
}

}  // namespace

namespace {

// The copy operations hand a frame out in pieces: -2 while some is left, 1
// once it is all out, and only what was taken leaves the ring.
TEST(MultitransParser, CopyOperationsHandOutAFrameInPieces) {
    // The frame is 64 bytes; the "$" and four zeros behind it are the lookahead that a strict
    // parser needs to accept it.
    const std::string f = frame(1, std::string(60, 'p')) + "$" + std::string(4, '\0');
    struct Case {
        const char* name;
        std::function<int(MultitransParser&, std::string&)> copy;
    };
    const std::vector<Case> cases = {
        {"array",
         [](MultitransParser& p, std::string& got) {
             uint8_t b[30];
             int n = 0;
             int r = p.copyToArray(30, &n, b);
             got.append(reinterpret_cast<char*>(b), static_cast<size_t>(n));
             return r;
         }},
        {"ring",
         [](MultitransParser& p, std::string& got) {
             // A new ring for each call, so 30 bytes fit each time.
             auto dst = halvo::test::makeRing(31);  // room for 30
             int r = p.copyToBuffer(dst);
             std::string s(static_cast<size_t>(dst->readableSize()), '\0');
             dst->peek(0, static_cast<int32_t>(s.size()), s.data());
             got += s;
             return r;
         }},
        {"byte buffer",
         [](MultitransParser& p, std::string& got) {
             uint8_t b[30];
             kutil::container::ByteBuffer bb(b, 30, 1);
             int r = p.copyToByteBuffer(bb);
             got.append(reinterpret_cast<char*>(b), static_cast<size_t>(bb.position()));
             return r;
         }},
        {"callback",
         [](MultitransParser& p, std::string& got) {
             // The callback may be offered more than it wants and answers with the number it took.
             // Only that many may leave the ring, or the text collected would have gaps.
             return p.copyToCallback(nullptr, [&](void*, const uint8_t* d, int n) {
                 int take = std::min(n, 30);
                 got.append(reinterpret_cast<const char*>(d), static_cast<size_t>(take));
                 return kutil::Result<int, int>::ofValue(take);
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ring = halvo::test::makeRing(4096);
        MultitransParser parser(true);
        parser.setBuffer(ring);
        ring->write(f.data(), static_cast<int32_t>(f.size()));
        ASSERT_EQ(parser.parse(), 2);
        std::string got;
        // Each copy takes at most 30 bytes, so 64 go out as 30, 30 and 4, and only the third call
        // finishes the frame.
        EXPECT_EQ(c.copy(parser, got), -2);
        EXPECT_EQ(c.copy(parser, got), -2);
        EXPECT_EQ(c.copy(parser, got), 1);
        EXPECT_EQ(got, f.substr(0, 64));
        // The lookahead was only inspected, never consumed, and is still there for the next parse.
        EXPECT_EQ(ring->readableSize(), 5);
    }
}

}  // namespace
