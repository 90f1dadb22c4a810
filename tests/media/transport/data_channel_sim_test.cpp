// The data channel handlers against the camera simulator's media road, over
// real TCP on 127.0.0.1: a pump thread fills the read ring and drains the
// write ring under their mutexes while this thread runs process().
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/transport/http_handler.h"
#include "media/transport/multipart_handler.h"
#include "media/transport/multitrans_handler.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/support/child_process.h"
#include "tests/support/simulator.h"
#include "tests/support/stream_pump.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::RecordingListener;
using halvo::test::Simulator;
using halvo::test::StreamPump;
using halvo::test::TempDir;
using kmedia::transport::DataPartHeader;
using kmedia::transport::NetDeviceDataHandler;
using nlohmann::json;

// Tests that start the pump with true find the reply head in pump.head(); the multitrans runs pass
// false and leave replies to the handler.
const std::string kHttpRequest = "GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kMultipartRequest =
    "POST /stream HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/mixed; boundary=client\r\n\r\n";
const std::string kMultitransUrl = "rtsp://127.0.0.1/multitrans";

// md5sum prints 32 hex digits and then a name, which the cut drops. A mismatch then shows two
// short digests instead of thousands of raw bytes.
std::string md5Hex(const std::string& bytes) { return halvo::test::runCommand({"md5sum"}, bytes).out.substr(0, 32); }

using Camera = halvo::test::ScenarioCamera;

// Runs process() whenever bytes arrive until the stream ends, fails, or the
// peer has closed and nothing more moves.
int pumpUntilDone(NetDeviceDataHandler& handler, StreamPump& pump, std::mutex& inGuard,
                  kutil::container::SystemBuffer& in) {
    // Returns 1 or -1 as soon as process() does, the handler's last result once the peer has
    // closed and nothing is left to do, or -100 when no data came in time.
    uint64_t generation = 0;
    int last = -3;
    for (;;) {
        last = handler.process();
        // process() may have freed room in the read ring or put bytes in the write ring, and the
        // pump has to learn of both.
        pump.wake();
        if (last == 1 || last == -1) return last;
        // Read before the ring is looked at: once the pump reports the close, every byte is
        // already in the ring, so an empty ring then means the end.
        const bool closed = pump.closed();
        if (closed) {
            std::lock_guard<std::mutex> lock(inGuard);
            if (in.readableSize() == 0) return last;
        }
        uint64_t before = generation;
        // -100 is this helper's own value, so that a stalled stream can't pass for a result of the
        // handler.
        if (!pump.waitForData(generation, 20000)) return -100;  // nothing arrived in time
        // waitForData moves generation on when bytes arrive. If it stands still after the close,
        // what remains in the ring is an unfinished piece that can never be completed.
        if (closed && generation == before) return last;
    }
}

// The pump is declared last because it is built from the rings and mutexes above it, and so it is
// also destroyed before them.
struct Channel {
    std::mutex inGuard, outGuard;
    std::shared_ptr<kutil::container::SystemBuffer> in = halvo::test::makeRing(385024);
    std::shared_ptr<kutil::container::SystemBuffer> out = halvo::test::makeRing(65536);
    StreamPump pump{in, &inGuard, out, &outGuard};
    // Gives the handler the same rings and mutexes as the pump. It has to come before the first
    // process() or write call.
    void attach(NetDeviceDataHandler& h) {
        h.setReadBuffer(in);
        h.setWriteBuffer(out);
        h.setGuards(&inGuard, &outGuard);
    }
};

TEST(DataChannelSim, HttpStreamArrivesWhole) {
    TempDir media;
    const std::string ts = media.file("clip.ts");
    // ffmpeg generates two seconds of test video, so the test needs no media file of its own.
    auto made = halvo::test::runCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                                         "-t", "2", "-c:v", "mpeg2video", "-f", "mpegts", "-y", ts});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    Camera camera;
    ASSERT_TRUE(camera.start({{"kind", "http"}, {"file", ts}})) << camera.sim.error();
    RecordingListener listener;
    kmedia::transport::HttpHandler handler(&listener);
    // One below the largest signed 32-bit value. A plain HTTP stream names no session, so the data
    // is filed under the id set here.
    handler.setSessionId(0x7FFFFFFE);
    Channel ch;
    ch.attach(handler);
    ASSERT_TRUE(ch.pump.start(camera.sim.port("media"), kHttpRequest, true));
    EXPECT_NE(ch.pump.head().find("200 OK"), std::string::npos);
    // The body has no end mark, so the run ends with the camera's close and returns the handler's
    // last result, 0, where a multipart stream returns 1.
    EXPECT_EQ(pumpUntilDone(handler, ch.pump, ch.inGuard, *ch.in), 0);
    std::ifstream f(ts, std::ios::binary);
    // The extra parentheses around the first iterator are needed; without them the line would
    // declare a function.
    const std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(md5Hex(listener.data[0x7FFFFFFE]), md5Hex(file));
}

// The boundary and "Key-Exchange" of a multipart reply head, as the session
// layer reads them.
std::string headValue(const std::string& head, const std::string& name) {
    // The name must match in exact case. An absent header gives an empty string, and a value
    // without a closing CRLF runs to the end of the head, because substr clips the oversized
    // count.
    const size_t at = head.find(name + ": ");
    if (at == std::string::npos) return "";
    const size_t start = at + name.size() + 2;
    return head.substr(start, head.find("\r\n", start) - start);
}

// Filled through a reference because gtest's ASSERT macros work only in functions that return
// void. After a failed one the caller still runs on, with result at 0 or whatever was set by then.
struct MultipartRun {
    int result = 0;
    RecordingListener listener;
    std::vector<json> log;
};

// Plays a multipart scenario; `clientParts` are written before reading.
void runMultipart(const json& scenario, MultipartRun& run, bool clientParts = false) {
    Camera camera;
    ASSERT_TRUE(camera.start(scenario)) << camera.sim.error();
    // "client" is the boundary announced in kMultipartRequest, for the parts this side writes. The
    // camera's boundary is known only from the reply head and is set further down.
    kmedia::transport::MultipartHandler handler("client", &run.listener, false);
    Channel ch;
    ch.attach(handler);
    ASSERT_TRUE(ch.pump.start(camera.sim.port("media"), kMultipartRequest, true));
    const std::string head = ch.pump.head();
    const std::string type = headValue(head, "Content-Type");
    ASSERT_NE(type.find("boundary="), std::string::npos) << head;
    // 9 is the length of "boundary="; everything after it is handed on, including any quotes.
    handler.setBoundary(type.substr(type.find("boundary=") + 9));
    // The password has to equal the one in the scenario. Both values are set before any part is
    // written or read, since encrypted parts go in both directions.
    run.listener.keyExchange = headValue(head, "Key-Exchange");
    run.listener.password = "cam-pw-5";
    if (clientParts) {
        DataPartHeader h;
        h.sessionId = 1;
        h.contentType = "application/json";
        ASSERT_TRUE(handler.writeText(h, "{\"method\":\"talk\"}").hasValue());
        std::string audio(3000, '\0');
        for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 3);
        h.contentType = "audio/mp2t";
        h.encrypted = true;
        // writeData may take less than it is offered and returns how much it took, so the loop
        // goes on from there until all 3000 bytes are in.
        size_t at = 0;
        while (at < audio.size()) {
            auto r = handler.writeData(h, reinterpret_cast<const uint8_t*>(audio.data() + at),
                                       static_cast<int>(audio.size() - at));
            ASSERT_TRUE(r.hasValue());
            at += static_cast<size_t>(r.value());
        }
        // The stop message only lands in the write ring; the wake gets the pump to send it along
        // with the parts before it.
        handler.sendStopMessage();
        ch.pump.wake();
    }
    run.result = pumpUntilDone(handler, ch.pump, ch.inGuard, *ch.in);
    // The request, the camera's own line and our four parts: the parts are
    // logged after the camera sent everything, so wait for all six.
    if (clientParts) run.log = camera.log("data", 6);
}

// Shared by both multipart tests. The camera announces these parameters in the reply head, from
// which runMultipart passes them to the listener.
json keyExchange() {
    return {{"nonce", "f00d"}, {"cipher", "AES_128_CBC"}, {"username", "admin"}, {"padding", "PKCS7_16"},
            {"algorithm", "MD5"}};
}

TEST(DataChannelSim, MultipartScenarioInOrder) {
    json scenario = {
        {"kind", "multipart"},
        {"boundary", "camb0und"},
        {"key_exchange", keyExchange()},
        {"password", "cam-pw-5"},
        {"quoted", false},
        {"read_client", true},
        {"units",
         {{{"part", {{"type", "application/json"}, {"session", 1}, {"body", "{\"type\":\"response\"}"}}}},
          {{"part", {{"type", "video/mp2t"}, {"session", 1}, {"seq", 5}, {"window", 64}, {"size", 1880}}}},
          {{"part", {{"type", "text/http-header"}, {"body", "X-Note: skip"}}}},
          {{"part", {{"type", "video/mp2t"}, {"session", 1}, {"encrypt", true}, {"size", 4000}, {"seed", 3}}}},
          {{"end", true}}}},
    };
    MultipartRun run;
    runMultipart(scenario, run, true);
    // The explicit end unit makes the result 1; a bare close would not.
    EXPECT_EQ(run.result, 1);
    // The text/http-header part leaves no trace in this list, and the encrypted video part adds no
    // second "part 1"; its bytes are checked through the data below.
    EXPECT_EQ(run.listener.events,
              (std::vector<std::string>{"json 1 {\"type\":\"response\"}", "window 1 64", "new 1 video/mp2t", "part 1",
                                        "seq 1 5", "teardown"}));
    // The camera fills a body with i * 31 plus the part's seed, cut to eight bits: byte 9 is 279 -
    // 256 = 23 in the first part and 26 in the second, whose seed is 3. Both belong to session 1,
    // so they are joined in the order sent.
    std::string expected;
    for (int i = 0; i < 1880; ++i) expected += static_cast<char>((i * 31) & 0xFF);
    for (int i = 0; i < 4000; ++i) expected += static_cast<char>((i * 31 + 3) & 0xFF);
    EXPECT_EQ(md5Hex(run.listener.data[1]), md5Hex(expected));
    // The camera read our parts back with Python's email package.
    std::vector<json> parts;
    // The log also holds lines of other kinds, such as the request, which are passed over here.
    for (const json& j : run.log)
        if (j.value("kind", "") == "client-part") parts.push_back(j);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0]["type"], "application/json");
    EXPECT_EQ(parts[1]["encrypted"], true);
    // PKCS7 padding to 16 adds 1 to 16 bytes, so a plain piece of 1024 bytes grows by a full block
    // to 1040.
    EXPECT_EQ(parts[1]["length"], "1040");
    int total = 0;
    // Starts at 1 to leave out the JSON part; the three others must add up to the 3000 audio
    // bytes.
    for (size_t i = 1; i < parts.size(); ++i) total += parts[i]["plain_size"].get<int>();
    EXPECT_EQ(total, 3000);
}

TEST(DataChannelSim, MultipartFaults) {
    struct Row {
        const char* name;
        json units;
        int chunk;
        int result;
        std::string lastEvent;
        size_t dataBytes;
    };
    json part = {{"part", {{"type", "video/mp2t"}, {"session", 2}, {"size", 500}}}};
    json failing = {{"part", {{"type", "video/mp2t"}, {"session", 2}, {"encrypt", true}, {"good", false}, {"size", 64}}}};
    json elevenFailing = json::array();
    // Ten and eleven sit on either side of the limit. After ten parts that fail to decrypt, the
    // good part still delivers its 500 bytes; the eleventh ends the stream with an error, so the
    // good part behind it is never delivered.
    for (int i = 0; i < 11; ++i) elevenFailing.push_back(failing);
    elevenFailing.push_back(part);
    json tenFailing = json::array();
    for (int i = 0; i < 10; ++i) tenFailing.push_back(failing);
    tenFailing.push_back(part);
    tenFailing.push_back({{"end", true}});
    // The two header rows differ in what is lost. A name of 64 characters costs its whole part, so
    // only the 500 bytes of the next one arrive, while a value of 256 characters costs nothing and
    // its 5 bytes arrive. A length of 2147483648 is one past the signed 32-bit range and is
    // refused like a negative one.
    const std::vector<Row> rows = {
        {"junk and a boundary split over segments", {{{"raw", "junk junk"}}, part, part, {{"end", true}}}, 3, 1,
         "teardown", 1000},
        {"negative content length",
         {{{"part", {{"type", "video/mp2t"}, {"session", 2}, {"size", 5}, {"length", "-1"}}}}}, 0, -1,
         "error -1 -600734", 0},
        {"content length 2^31",
         {{{"part", {{"type", "video/mp2t"}, {"session", 2}, {"size", 5}, {"length", "2147483648"}}}}}, 0, -1,
         "error -1 -600734", 0},
        {"header name of 64 characters",
         {{{"part", {{"type", "video/mp2t"}, {"session", 2}, {"size", 5}, {"headers", {std::string(64, 'N') + ": v"}}}}},
          part, {{"end", true}}},
         0, 1, "teardown", 500},
        {"header value of 256 characters",
         {{{"part", {{"type", "video/mp2t"}, {"session", 2}, {"size", 5}, {"headers", {"X-Long: " + std::string(256, 'v')}}}}},
          {{"end", true}}},
         0, 1, "teardown", 5},
        {"ten failing encrypted parts", tenFailing, 0, 1, "teardown", 500},
        {"eleven failing encrypted parts", elevenFailing, 0, -1, "error 2 -600721", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        json scenario = {{"kind", "multipart"}, {"boundary", "camb0und"}, {"key_exchange", keyExchange()},
                         {"password", "cam-pw-5"}, {"units", row.units}, {"chunk", row.chunk}};
        MultipartRun run;
        runMultipart(scenario, run);
        EXPECT_EQ(run.result, row.result);
        // Stops the test here if nothing was recorded, because back() on an empty vector is
        // undefined.
        ASSERT_FALSE(run.listener.events.empty());
        EXPECT_EQ(run.listener.events.back(), row.lastEvent);
        // Indexing a session that received nothing creates an empty entry, which gives the 0 of
        // the failing rows.
        EXPECT_EQ(run.listener.data[2].size(), row.dataBytes);
    }
}

struct MultitransRun {
    int result = 0;
    RecordingListener listener;
    std::vector<json> log;
};

// teardown doubles as a flag: it is cleared once the stop message has been sent, so that goes out
// at most once. Runs that expect a failure pass false.
void runMultitrans(const json& scenario, MultitransRun& run, bool photo = false, bool teardown = true) {
    Camera camera;
    ASSERT_TRUE(camera.start(scenario)) << camera.sim.error();
    kmedia::transport::MultitransHandler handler(kMultitransUrl, &run.listener, true);
    if (photo) handler.setStreamContentType(true, "image/jpeg");
    run.listener.password = "mt-pw-8";
    Channel ch;
    ch.attach(handler);
    // The handshake is the stream request of this channel.
    DataPartHeader h;
    // The handshake makes writeText put the opening request in the write ring. It is taken out by
    // hand and given to the pump as its first bytes; without the consume it would be sent twice.
    h.handshake = true;
    ASSERT_TRUE(handler.writeText(h, "").hasValue());
    std::string request(static_cast<size_t>(ch.out->readableSize()), '\0');
    ch.out->peek(0, static_cast<int32_t>(request.size()), request.data());
    ch.out->consume(static_cast<int32_t>(request.size()));
    ASSERT_TRUE(ch.pump.start(camera.sim.port("media"), request, false));
    // Missing from the scenario means 0, and then the stop goes out as soon as the channel is
    // connected.
    const size_t frames = scenario.value("frames_expected", 0);
    uint64_t generation = 0;
    for (;;) {
        run.result = handler.process();
        ch.pump.wake();
        if (run.result == 1 || run.result == -1) break;
        size_t got = 0;
        // rfind with position 0 tests only the start of the string, so this counts the "part"
        // events and no others.
        for (const auto& kv : run.listener.events)
            if (kv.rfind("part", 0) == 0) ++got;
        // Waits for both the connect and the expected frames, because an earlier stop could end
        // the stream before they are delivered.
        if (teardown && got >= frames && !run.listener.events.empty() && run.listener.events[0] == "connect") {
            handler.sendStopMessage();
            ch.pump.wake();
            teardown = false;
        }
        if (!ch.pump.waitForData(generation, 20000) || ch.pump.closed()) break;
    }
    // Each request is logged before its reply is sent.
    run.log = camera.log("data", 1);
}

TEST(DataChannelSim, MultitransDigestFramesAndTeardown) {
    // Pieces of 7 bytes split replies and frames at awkward places. The reply with CSeq 90 comes
    // after the frames and must surface as JSON for session 101, the same session that the frames
    // of channel 1 are filed under.
    json scenario = {{"kind", "multitrans"}, {"auth", "digest"}, {"user", "admin"}, {"password", "mt-pw-8"},
                     {"frames_expected", 2}, {"chunk", 7},
                     {"units", {{{"frame", {{"channel", 1}, {"size", 300}}}}, {{"frame", {{"channel", 1}, {"size", 20}}}},
                                {{"reply", {{"status", 200}, {"headers", {"CSeq: 90", "X-Session-Id: 101"}}, {"body", "{}"}}}}}}};
    MultitransRun run;
    runMultitrans(scenario, run);
    EXPECT_EQ(run.result, 1);
    // Guards the indexing below: there must be the first request, the repeated one with
    // credentials and the teardown.
    ASSERT_GE(run.log.size(), 3u);
    EXPECT_EQ(run.log[0]["cseq"], "0");
    EXPECT_EQ(run.log[1]["auth_ok"], true);
    EXPECT_EQ(run.log.back()["method"], "TEARDOWN");
    EXPECT_EQ(run.listener.events,
              (std::vector<std::string>{"connect", "new 101 video/rtp", "part 101", "part 101", "json 101 {}", "teardown"}));
    // Each frame arrives with its 4-byte head, so 300 becomes 304 and 20 becomes 24.
    EXPECT_EQ(run.listener.data[101].size(), 304u + 24u);
}

// One challenge is answered; a second means the credentials were refused. The error is the only
// event, so not even a connect is told.
TEST(DataChannelSim, MultitransSecondChallengeFails) {
    json scenario = {{"kind", "multitrans"}, {"auth", "digest"}, {"second_401", true}, {"password", "mt-pw-8"}};
    MultitransRun run;
    runMultitrans(scenario, run, false, false);
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.listener.events, (std::vector<std::string>{"error -1 -600707"}));
}

TEST(DataChannelSim, MultitransPhotoFramesAndFaults) {
    // Each frame has its own fill letter, so the data shows which ones arrived. Three are sent but
    // two expected, since the first is lost. The reply with a 250-character reason stands between
    // the other two and must not damage either.
    json scenario = {{"kind", "multitrans"}, {"auth", "basic"}, {"password", "mt-pw-8"}, {"frames_expected", 2},
                     {"units", {{{"frame", {{"channel", 2}, {"size", 100}, {"fill", "f"}}}},
                                {{"raw", "XXXX"}},
                                {{"frame", {{"channel", 2}, {"size", 40}, {"fill", "g"}}}},
                                {{"raw", "RTSP/1.0 200 " + std::string(250, 'r') + "\r\nCSeq: 1\r\n\r\n"}},
                                {{"frame", {{"channel", 2}, {"size", 60}, {"fill", "h"}}}},
                                {{"reply", {{"status", 200}, {"headers", {"CSeq: 91"}}}}}}}};
    MultitransRun run;
    runMultitrans(scenario, run, true);
    EXPECT_EQ(run.result, 1);
    // The first frame is lost to the junk after it (a byte at a time);
    // the others reach the consumers without their first 16 bytes.
    EXPECT_EQ(run.listener.data[102], std::string(40 - 12, 'g') + std::string(60 - 12, 'h'));
}

}  // namespace
