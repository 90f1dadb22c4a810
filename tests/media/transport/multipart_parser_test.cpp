// The multipart stream as the handler cuts it: each row is fed whole and
// split at every fragment size 1, 2, 4 ... 4096, and must give the same
// listener calls every time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/transport/multipart_handler.h"
#include "media/transport/multipart_parser.h"
#include "tests/media/transport/data_channel_support.h"

namespace {

using halvo::test::RecordingListener;
using kmedia::transport::MultipartHandler;
using kmedia::transport::MultipartParser;

constexpr int32_t kRing = 8192;
const std::string kBoundary = "devbnd";

std::string part(const std::string& headers, const std::string& body) {
    return "--" + kBoundary + "\r\n" + headers + "\r\n" + body + "\r\n";
}
std::string media(int session, const std::string& body, const std::string& type = "video/mp2t") {
    return part("X-Session-Id: " + std::to_string(session) + "\r\nContent-Type: " + type +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
                body);
}
std::string endTag() { return "--" + kBoundary + "--\r\n"; }

struct Outcome {
    int result = 0;
    std::vector<std::string> events;
    std::map<int, std::string> data;
};

Outcome run(const std::string& stream, size_t fragment, int32_t ring = kRing) {
    RecordingListener listener;
    MultipartHandler handler("client", &listener, false);
    auto buffer = halvo::test::makeRing(ring);
    handler.setReadBuffer(buffer);
    handler.setBoundary(kBoundary);
    Outcome o;
    o.result = halvo::test::feed(handler, *buffer, stream, fragment);
    o.events = listener.events;
    o.data = listener.data;
    return o;
}

struct Row {
    const char* name;
    std::string stream;
    int result;
    std::vector<std::string> events;
    std::map<int, std::string> data;
    int32_t ring = kRing;
};

std::vector<Row> rows() {
    const std::string name63(63, 'n'), name64(64, 'n');
    const std::string value255(255, 'v'), value256(256, 'v');
    const std::string body(300, 'b');
    std::vector<Row> r;
    r.push_back({"junk then a part", "garbage bytes\r\n" + media(1, "abc") + endTag(), 1,
                 {"new 1 video/mp2t", "part 1", "teardown"}, {{1, "abc"}}});
    r.push_back({"end boundary first", endTag() + media(1, "abc"), 1, {"teardown"}, {}});
    r.push_back({"body confirmed by its CRLF", media(2, body) + endTag(), 1, {"new 2 video/mp2t", "part 2", "teardown"},
                 {{2, body}}});
    r.push_back({"name of 63 characters is read",
                 part(name63 + ": x\r\nX-Session-Id: 3\r\nContent-Type: video/mp2t\r\nContent-Length: 2\r\n", "hi") +
                     endTag(),
                 1, {"new 3 video/mp2t", "part 3", "teardown"}, {{3, "hi"}}});
    r.push_back({"name of 64 characters resets",
                 part(name64 + ": x\r\nX-Session-Id: 3\r\nContent-Length: 2\r\n", "hi") + media(4, "ok") + endTag(), 1,
                 {"new 4 video/mp2t", "part 4", "teardown"}, {{4, "ok"}}});
    r.push_back({"value of 255 characters is used", media(5, "x", value255) + endTag(), 1,
                 {"new 5 " + value255, "part 5", "teardown"}, {{5, "x"}}});
    r.push_back({"value of 256 characters is empty", media(5, "x", value256) + endTag(), 1,
                 {"new 5 ", "part 5", "teardown"}, {{5, "x"}}});
    r.push_back({"json whose CRLF has not come",
                 "--" + kBoundary + "\r\nX-Session-Id: 6\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n" +
                     "{\"a\":1}",
                 -3, {"json 6 {\"a\":1}"}, {}});
    // A JSON scalar whose last byte is the device boundary's first byte, read
    // apart from what follows it, or the last thing the device sends.
    const std::string jsonPart =
        "--" + kBoundary + "\r\nX-Session-Id: 6\r\nContent-Type: application/json\r\nContent-Length: 4\r\n\r\n1" +
        kBoundary.substr(0, 3);
    r.push_back({"json ending in a boundary start, nothing after", jsonPart, -3,
                 {"json 6 1" + kBoundary.substr(0, 3)}, {}});
    r.push_back({"json ending in a boundary start, then a part", jsonPart + "\r\n" + media(1, "x") + endTag(), 1,
                 {"json 6 1" + kBoundary.substr(0, 3), "new 1 video/mp2t", "part 1", "teardown"}, {{1, "x"}}});
    // A JSON length that runs into the next part: its boundary line starts
    // inside the counted bytes and ends past them. All counted bytes came,
    // so the JSON is handed out as counted however many bytes follow; the
    // part whose boundary line it took is junk up to the next boundary.
    r.push_back({"json whose length ends inside the next boundary line",
                 "--" + kBoundary + "\r\nX-Session-Id: 6\r\nContent-Type: application/json\r\nContent-Length: 12\r\n\r\n" +
                     "{\"a\":1}\r\n--" + kBoundary + "\r\nX-Session-Id: 1\r\nContent-Type: video/mp2t\r\n" +
                     "Content-Length: 1\r\n\r\nx\r\n" + media(2, "ok") + endTag(),
                 1, {"json 6 {\"a\":1}\r\n--" + kBoundary.substr(0, 1), "new 2 video/mp2t", "part 2", "teardown"},
                 {{2, "ok"}}});
    // A JSON body holding a whole boundary line among its counted bytes: the
    // CRLF after them confirms the count, whether it comes with the body or
    // after it; until it comes the part is not decided.
    const std::string lineInJson = "{\"a\":1,\r\n" + kBoundary + "\r\n\"b\":2}";
    const std::string lineInJsonPart = "--" + kBoundary +
                                       "\r\nX-Session-Id: 6\r\nContent-Type: application/json\r\nContent-Length: " +
                                       std::to_string(lineInJson.size()) + "\r\n\r\n" + lineInJson;
    r.push_back({"json holding a whole boundary line, confirmed by its CRLF",
                 lineInJsonPart + "\r\n" + media(1, "x") + endTag(), 1,
                 {"json 6 " + lineInJson, "new 1 video/mp2t", "part 1", "teardown"}, {{1, "x"}}});
    r.push_back({"json holding a whole boundary line, nothing after", lineInJsonPart, -3, {}, {}});
    r.push_back({"content length past the body ends at the boundary",
                 part("X-Session-Id: 7\r\nContent-Type: video/mp2t\r\nContent-Length: 100\r\n", "short") +
                     media(8, std::string(120, 'n')) + endTag(),
                 1, {"new 7 video/mp2t", "part 7", "new 8 video/mp2t", "part 8", "teardown"},
                 {{7, "short\r\n--"}, {8, std::string(120, 'n')}}});
    r.push_back({"header block only part is skipped",
                 part("Content-Type: text/http-header\r\nContent-Length: 4\r\n", "H: v") + media(9, "z") + endTag(), 1,
                 {"new 9 video/mp2t", "part 9", "teardown"}, {{9, "z"}}});
    r.push_back({"window, received and sequence",
                 part("X-Session-Id: 1\r\nContent-Type: audio/mp2t\r\nX-Data-Window-Size: 9\r\nX-Data-Received: 8\r\n"
                      "X-Data-Sequence: 7\r\nContent-Length: 1\r\n",
                      "q") + endTag(),
                 1, {"window 1 9", "seq 1 8", "new 1 audio/mp2t", "part 1", "seq 1 7", "teardown"}, {{1, "q"}}});
    r.push_back({"content length -1", part("Content-Type: video/mp2t\r\nContent-Length: -1\r\n", "") + endTag(), -1,
                 {"error -1 -600734"}, {}});
    r.push_back({"content length 0", media(1, "") + endTag(), 1, {"new 1 video/mp2t", "part 1", "teardown"}, {}});
    r.push_back({"content length 2^31", part("Content-Type: video/mp2t\r\nContent-Length: 2147483648\r\n", "") + endTag(),
                 -1, {"error -1 -600734"}, {}});
    r.push_back({"content length not digits", part("Content-Type: video/mp2t\r\nContent-Length: 12x\r\n", "") + endTag(),
                 -1, {"error -1 -600734"}, {}});
    r.push_back({"no content length", part("Content-Type: video/mp2t\r\n", "") + endTag(), -1, {"error -1 -600734"}, {}});
    const std::string ringBody(static_cast<size_t>(kRing - 2), 'r');
    r.push_back({"content length of capacity - 2", media(1, ringBody) + endTag(), 1,
                 {"new 1 video/mp2t", "part 1", "teardown"}, {{1, ringBody}}});
    // A body that ends in what looks like the start of a boundary line: once
    // the bytes after it are readable they tell that it is body.
    const std::string boundaryStartBody = std::string(static_cast<size_t>(kRing - 3), 'r') + kBoundary.substr(0, 1);
    r.push_back({"content length of capacity - 2 ending in a boundary start",
                 media(1, boundaryStartBody) + media(2, "ok") + endTag(), 1,
                 {"new 1 video/mp2t", "part 1", "new 2 video/mp2t", "part 2", "teardown"},
                 {{1, boundaryStartBody}, {2, "ok"}}});
    r.push_back({"short content length ending in a boundary start",
                 part("X-Session-Id: 3\r\nContent-Type: video/mp2t\r\nContent-Length: 4\r\n",
                      "abc" + kBoundary.substr(0, 1) + "XYZ") +
                     media(4, "ok") + endTag(),
                 1, {"new 3 video/mp2t", "part 3", "new 4 video/mp2t", "part 4", "teardown"},
                 {{3, "abc" + kBoundary.substr(0, 1)}, {4, "ok"}}});
    // A last body byte that may start a boundary line, and then fewer bytes
    // than the line would need, the last the device sends for now.
    r.push_back({"short content length ending in a boundary start, a line's length less one after it",
                 "--" + kBoundary + "\r\nX-Session-Id: 3\r\nContent-Type: video/mp2t\r\nContent-Length: 4\r\n\r\nabc" +
                     kBoundary.substr(0, 1) + std::string(kBoundary.size() + 1, 'X'),
                 -3, {"new 3 video/mp2t", "part 3"}, {{3, "abc" + kBoundary.substr(0, 1)}}});
    r.push_back({"content length of capacity - 1",
                 part("Content-Type: video/mp2t\r\nContent-Length: " + std::to_string(kRing - 1) + "\r\n", "") + endTag(),
                 -1, {"error -1 -600734"}, {}});
    return r;
}

TEST(MultipartParserTable, EveryRowGivesTheSameCallsWholeAndSplit) {
    for (const Row& row : rows()) {
        for (size_t fragment : halvo::test::fragmentSizes()) {
            SCOPED_TRACE(std::string(row.name) + ", fragment " + std::to_string(fragment));
            Outcome o = run(row.stream, fragment, row.ring);
            EXPECT_EQ(o.result, row.result);
            EXPECT_EQ(o.events, row.events);
            EXPECT_EQ(o.data, row.data);
        }
    }
}

TEST(MultipartParserTable, JunkFillingTheRingKeepsOnlyAPossibleBoundaryStart) {
    // 20000 bytes of junk through a ring of 8192: the parser must make room
    // and still find the part behind them.
    std::string junk(20000, 'j');
    for (size_t fragment : {size_t{0}, size_t{1000}, size_t{4096}}) {
        Outcome o = run(junk + media(1, "found") + endTag(), fragment);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.data[1], "found");
    }
}

TEST(MultipartParserTable, HeadersFillingTheRingFail) {
    std::string headers = "--" + kBoundary + "\r\n";
    while (headers.size() < kRing + 100) headers += "X-Filler: 0123456789\r\n";
    Outcome o = run(headers, 0);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.events, (std::vector<std::string>{"error -1 -600734"}));
}

TEST(MultipartParser, BoundaryOverSeventyCharactersIsRefused) {
    MultipartParser parser;
    EXPECT_TRUE(parser.setBoundary(std::string(70, 'b')));
    EXPECT_FALSE(parser.setBoundary(std::string(71, 'b')));
}

TEST(MultipartParser, ResetDropsAPendingBoundarySkip) {
    auto ring = halvo::test::makeRing(kRing);
    MultipartParser parser;
    parser.setBuffer(ring);
    parser.setBoundary(kBoundary);
    std::string s = part("Content-Type: video/mp2t\r\nContent-Length: 50\r\n", "ab") + "--" + kBoundary + "\r\n" +
                    std::string(60, 't');
    ring->write(s.data(), static_cast<int32_t>(s.size()));
    ASSERT_EQ(parser.parse(), -2);  // the boundary line inside the window
    EXPECT_GT(parser.pendingSkip(), 0);
    parser.reset();
    EXPECT_EQ(parser.pendingSkip(), 0);
    EXPECT_EQ(parser.bodyRemaining(), 0);
}

}  // namespace
