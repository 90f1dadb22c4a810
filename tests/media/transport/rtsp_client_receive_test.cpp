/*
 * Drives the receive side of RTSPClient by hand: a test writes bytes into the client's ring, calls
 * one parsing step or process(), then looks at the result, the parse mode and the bytes left. The
 * peer class holds the access to the client's private state. The first tests read responses, then
 * come interleaved data between packets and responses, and last the drain after the server has
 * closed. Byte counts matter throughout, since leftover bytes would be taken for the start of the
 * next message.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/transport/rtp_client.h"
#include "media/transport/rtsp_client.h"
#include "media/transport/rtsp_error.h"
#include "util/container/system_buffer.h"

namespace kmedia::transport {

// Reaches the receive side of a client without a connection: bytes go
// straight into its receive ring.
class RTSPClientTestPeer {
public:
    // The default is the client's own ring size; a test passes a small one to reach the full-ring
    // case. Mode 1 is the one in which a response is expected, so readResponse can be called
    // straight away.
    explicit RTSPClientTestPeer(int32_t ringBytes = RTSPClient::kReceiveBufferBytes)
        : client(RTSPClient::create("rtsp://u:p@127.0.0.1:8554/live")) {
        client->receiveBuffer_ = kutil::container::SystemBuffer::create();
        client->receiveBuffer_->allocate(ringBytes);
        client->parseMode_ = 1;
    }
    // write reports success as 0, hence the negation: true means the bytes went in.
    bool feed(const std::string& bytes) { return !client->receiveBuffer_->write(bytes.data(), static_cast<int32_t>(bytes.size())); }
    int32_t readResponse() { return client->readResponse(); }
    int32_t readInterleaved() { return client->readInterleaved(); }
    int32_t readable() const { return client->receiveBuffer_->readableSize(); }
    // Returned by reference so that a test can also set the mode before it feeds bytes.
    int32_t& parseMode() { return client->parseMode_; }
    int32_t lastError() const { return client->lastError_; }
    const std::string& session() const { return client->request_.session; }
    const std::string& contentBase() const { return client->contentBase_; }
    // In the tests below 2 stands for Digest, 1 for Basic and 0 for no challenge that can be used.
    int32_t authType() const { return client->authType_; }
    const std::string& challenge() const { return client->wwwAuthenticate_; }
    // Playing interleaved when the server closed the connection, with
    // `reconnectsUsed` of the reconnects already spent.
    void closedWhilePlaying(int32_t reconnectsUsed) {
        client->receiver_ = RTPClient::create(false, true, true);
        client->videoChannel_ = 0;
        client->interleaved_ = true;
        client->parseMode_ = 0;
        client->reconnects_ = reconnectsUsed;
        // This code must come back through onStopped once no reconnect is left, which shows that
        // the drain keeps the original reason for the close.
        client->lastError_ = -600111;
        client->setState(RTSPClient::DataDrain);
    }
    std::shared_ptr<RTSPClient> client;
};

namespace {

const std::string kSdp =
    "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n";
// Content-Length is taken from kSdp itself, so the description can be edited without breaking the
// response.
const std::string kDescribe = "RTSP/1.0 200 OK\r\nCSeq: 0\r\nContent-Base: rtsp://127.0.0.1:8554/live/\r\n"
                              "Content-Type: application/sdp\r\nSession: 1234ABCD;timeout=60\r\nContent-Length: " +
                              std::to_string(kSdp.size()) + "\r\n\r\n" + kSdp;

// Reads the response fed in pieces of `step` bytes; returns the first
// result other than "more data needed" (-1), or -1.
int32_t readInPieces(RTSPClientTestPeer& peer, const std::string& bytes, size_t step) {
    // Feeding stops at the first final result, so a response must not be reported before its last
    // piece is in. substr shortens the last piece by itself.
    for (size_t at = 0; at < bytes.size(); at += step) {
        peer.feed(bytes.substr(at, step));
        const int32_t rc = peer.readResponse();
        if (rc != -1) return rc;
    }
    return -1;
}

TEST(RtspClientReceive, ResponsesSplitAtEveryFragmentSize) {
    struct Row {
        const char* name;
        std::string bytes;
        int32_t result;
        int32_t lastError;
    };
    // Result 0 is a response read to its end, -3 a 401 that may still be answered and so sets no
    // error, and -2 a failure with its code in lastError. "RTSP/1.0 200 " has 13 bytes, so 243
    // more make the refused 256 and 242 the accepted 255. A body length of 65537 or -5 is refused
    // from the header alone, with no body byte fed.
    const std::vector<Row> rows = {
        {"describe with SDP", kDescribe, 0, 0},
        {"garbage before the status line", "x\x01y" + kDescribe, 0, 0},
        {"401 with a body", "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nContent-Length: 5\r\n\r\nabcde", -3, 0},
        {"404 with a body", "RTSP/1.0 404 Not Found\r\nContent-Length: 3\r\n\r\nnot", -2, rtsp_error::kBadStatus},
        {"503", "RTSP/1.0 503 Service Unavailable\r\n\r\n", -2, rtsp_error::kUnavailable},
        {"429", "RTSP/1.0 429 Too Many\r\n\r\n", -2, rtsp_error::kNotAcceptable},
        {"406", "RTSP/1.0 406 Not Acceptable\r\n\r\n", -2, rtsp_error::kNotAcceptable},
        {"no status code", "RTSP/1.0\r\nCSeq: 1\r\n\r\n", -2, rtsp_error::kBadStatus},
        {"header without a colon", "RTSP/1.0 200 OK\r\nCSeq 1\r\nX: y\r\n\r\n", -2, rtsp_error::kMalformedResponse},
        {"status line of 256 bytes", "RTSP/1.0 200 " + std::string(243, 'O') + "\r\n\r\n", -2,
         rtsp_error::kMalformedResponse},
        {"status line of 255 bytes", "RTSP/1.0 200 " + std::string(242, 'O') + "\r\n\r\n", 0, 0},
        {"body over its bound", "RTSP/1.0 200 OK\r\nContent-Length: 65537\r\n\r\n", -2,
         rtsp_error::kMalformedResponse},
        {"negative body length", "RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", -2, rtsp_error::kMalformedResponse},
        {"json body", "RTSP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}", 0, 0},
    };
    for (const Row& row : rows) {
        // Small steps split the line ends and the blank line at different places; the first step
        // feeds everything at once. Each step needs a new peer because a client keeps its parsing
        // state between calls.
        for (size_t step : {row.bytes.size(), size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{7}, size_t{64}}) {
            RTSPClientTestPeer peer;
            EXPECT_EQ(readInPieces(peer, row.bytes, step), row.result) << row.name << " step " << step;
            EXPECT_EQ(peer.lastError(), row.lastError) << row.name << " step " << step;
            // Other outcomes must consume the response with its body, or "abcde" after the 401
            // would be read as the next message. After a malformed response the rest is not
            // checked, since its end is unknown.
            if (row.result != -2 || row.lastError != rtsp_error::kMalformedResponse) {
                EXPECT_EQ(peer.readable(), 0) << row.name << " step " << step;
            }
        }
    }
}

TEST(RtspClientReceive, DescribeFillsSessionBaseAndDescription) {
    RTSPClientTestPeer peer;
    peer.feed(kDescribe);
    ASSERT_EQ(peer.readResponse(), 0);
    // The session identifier ends at the semicolon; ";timeout=60" is not part of it.
    EXPECT_EQ(peer.session(), "1234ABCD");
    EXPECT_EQ(peer.contentBase(), "rtsp://127.0.0.1:8554/live/");
    EXPECT_EQ(peer.client->sessionDescription().video.encodingName, "H264");
    EXPECT_EQ(peer.client->sessionDescription().video.trackId, 0);
    // The finished response takes the client out of mode 1, which the peer's constructor had set.
    EXPECT_EQ(peer.parseMode(), 0);
}

TEST(RtspClientReceive, ChallengesChooseDigestOverBasic) {
    RTSPClientTestPeer peer;
    // Basic comes second on purpose: a later, weaker challenge must not replace the Digest one
    // already kept.
    peer.feed("RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"
              "WWW-Authenticate: Basic realm=\"r\"\r\n\r\n");
    EXPECT_EQ(peer.readResponse(), -3);
    EXPECT_EQ(peer.authType(), 2);
    // The whole header line is kept, name included, which is the form digestAuthorization takes as
    // its challenge.
    EXPECT_EQ(peer.challenge(), "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"");
    RTSPClientTestPeer basic;
    // The header name is recognised in lower case too.
    basic.feed("RTSP/1.0 401 Unauthorized\r\nwww-authenticate: Basic realm=\"r\"\r\n\r\n");
    EXPECT_EQ(basic.readResponse(), -3);
    EXPECT_EQ(basic.authType(), 1);
}

TEST(RtspClientReceive, LongDigestChallengesAreKeptUpToTheirBound) {
    struct Row {
        const char* name;
        std::string scheme;
        int32_t valueBytes;
        int32_t authType;
    };
    // A Digest challenge has its own bound because its text is needed for the answer; one byte
    // more and it is ignored. For Basic only the scheme counts, so an overlong value still gives
    // type 1 and nothing is kept.
    const std::vector<Row> rows = {
        {"digest of 300 bytes", "Digest", 300, 2},
        {"digest at the bound", "Digest", RTSPClient::kMaxChallengeValue, 2},
        {"digest over the bound", "Digest", RTSPClient::kMaxChallengeValue + 1, 0},
        {"basic over the ordinary bound", "Basic", RTSPClient::kMaxHeaderValue + 1, 1},
        {"bearer", "Bearer", 40, 0},
    };
    for (const Row& row : rows) {
        const std::string head = row.scheme + " realm=\"r\", nonce=\"";
        // The filler brings the value to exactly valueBytes: the Digest head has 25 bytes, so 300
        // takes 274 letters and the closing quote. The subtraction is unsigned, so valueBytes must
        // be larger than the head.
        const std::string value =
            head + std::string(static_cast<size_t>(row.valueBytes) - head.size() - 1, 'a') + "\"";
        ASSERT_EQ(value.size(), static_cast<size_t>(row.valueBytes)) << row.name;
        RTSPClientTestPeer peer;
        peer.feed("RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: " + value + "\r\n\r\n");
        EXPECT_EQ(peer.readResponse(), -3) << row.name;
        EXPECT_EQ(peer.authType(), row.authType) << row.name;
        EXPECT_EQ(peer.challenge(), row.authType == 2 ? "WWW-Authenticate: " + value : "") << row.name;
        EXPECT_EQ(peer.readable(), 0) << row.name;
    }
}

TEST(RtspClientReceive, OverlongNamesAndValuesAreReadAsEmpty) {
    RTSPClientTestPeer peer;
    // A name of 64 bytes or a value of 256 does not fail the response. The value is dropped, and
    // the Content-Base after it is still read.
    peer.feed("RTSP/1.0 200 OK\r\n" + std::string(64, 'N') + ": v\r\nSession: " + std::string(256, 'S') +
              "\r\nContent-Base: b\r\n\r\n");
    EXPECT_EQ(peer.readResponse(), 0);
    EXPECT_EQ(peer.session(), "");
    EXPECT_EQ(peer.contentBase(), "b");
}

TEST(RtspClientReceive, InterleavedResynchronisation) {
    struct Row {
        const char* name;
        std::string bytes;
        int32_t result;
        // The mode expected afterwards; 0 in this column means unchanged, that is, still 3.
        int32_t parseMode;
        int32_t left;
    };
    // '$', channel 1 and a two-byte length of 2, then the payload: 6 bytes in all. The explicit
    // count of 4 is needed because the header contains a zero byte.
    const std::string packet = std::string("$\x01\x00\x02", 4) + "ab";
    // Resynchronising only removes the garbage; the packet or response found stays in the ring for
    // the next step. In "garbageRT" the last two bytes stay because they may be the start of
    // "RTSP".
    const std::vector<Row> rows = {
        {"garbage up to a packet", "xyz" + packet, 0, 3, static_cast<int32_t>(packet.size())},
        {"garbage up to a response", "xyz" + std::string("RTSP/1.0 200 OK\r\n"), 0, 1, 17},
        {"the earlier of the two", "x" + packet + "RTSP", 0, 3, static_cast<int32_t>(packet.size()) + 4},
        {"a cut-off RTSP at the end", "garbageRT", -1, 0, 2},
        {"nothing recognisable", "garbage", -1, 0, 7},
    };
    for (const Row& row : rows) {
        RTSPClientTestPeer peer;
        peer.parseMode() = 3;
        peer.feed(row.bytes);
        EXPECT_EQ(peer.readInterleaved(), row.result) << row.name;
        EXPECT_EQ(peer.parseMode(), row.parseMode == 0 ? 3 : row.parseMode) << row.name;
        EXPECT_EQ(peer.readable(), row.left) << row.name;
    }
    // A full ring with nothing recognisable is emptied.
    RTSPClientTestPeer full(64);
    full.parseMode() = 3;
    // The 7 bytes of plain garbage above were left to wait for more. Here 63 bytes fill the ring
    // of 64, and keeping them would leave no room for anything new.
    full.feed(std::string(63, 'g'));
    EXPECT_EQ(full.readInterleaved(), -1);
    EXPECT_EQ(full.readable(), 0);
}

struct StopRecorder : RTSPClient::Callback {
    void onStopped(int32_t code) override { codes.push_back(code); }
    void onPlaying() override {}
    void onStreamInfo(const kmedia::player::MediaInfo&) override {}
    std::vector<int32_t> codes;
};

TEST(RtspClientReceive, ServerCloseDeliversWhatParsesThenLeavesTheDrain) {
    struct Row {
        const char* name;
        std::string tail;
        // Bytes left after the passes that still parse something.
        std::vector<int32_t> leftAfterPass;
    };
    // Channel 9 differs from the video channel 0 that closedWhilePlaying sets.
    const std::string packet = std::string("$\x09\x00\x02", 4) + "ab";
    // Finding a response is a pass of its own, which only switches the mode. The response cut off
    // in its body thus first keeps all 41 bytes, then loses its 38 bytes of header and keeps
    // "abc". The packet with garbage goes from 10 bytes to 4 in one pass.
    const std::vector<Row> rows = {
        {"four bytes of garbage", "abcd", {}},
        {"an empty line pair", "\r\n\r\n", {}},
        {"a response cut off in its header", "RTSP/1.0 200 OK\r\nCSeq: 5\r\n", {26}},
        {"garbage before a cut-off response", "xyz RTSP/1.0 200 OK\r\n", {17}},
        {"a response cut off in its body", "RTSP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nabc", {41, 3}},
        {"a packet, then garbage", packet + "abcd", {4}},
        {"a whole response", "RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n", {28, 0}},
    };
    for (const Row& row : rows) {
        // The same tail is played with all reconnects left and with none, since only the end of
        // the drain differs: Idle without a callback, or Stopped with the code of the close.
        for (int32_t used : {0, RTSPClient::kMaxReconnects}) {
            const std::string name = std::string(row.name) + (used ? ", last reconnect spent" : "");
            RTSPClientTestPeer peer;
            StopRecorder stops;
            peer.client->setCallback(&stops);
            peer.closedWhilePlaying(used);
            peer.feed(row.tail);
            for (int32_t left : row.leftAfterPass) {
                peer.client->process();
                // The drain must last as long as a pass still gets something out of the ring;
                // leaving it earlier would lose media that had already arrived.
                ASSERT_EQ(peer.client->state(), RTSPClient::DataDrain) << name;
                EXPECT_EQ(peer.readable(), left) << name;
            }
            // One pass that reads nothing more ends the drain: the rest can
            // never be completed by a closed connection.
            peer.client->process();
            EXPECT_EQ(peer.readable(), 0) << name;
            if (used == 0) {
                EXPECT_EQ(peer.client->state(), RTSPClient::Idle) << name;
                EXPECT_TRUE(stops.codes.empty()) << name;
            } else {
                EXPECT_EQ(peer.client->state(), RTSPClient::Stopped) << name;
                EXPECT_EQ(stops.codes, std::vector<int32_t>{-600111}) << name;
            }
        }
    }
    // A packet whose length runs past the end reports the close at once
    // and keeps its bytes.
    RTSPClientTestPeer cut;
    StopRecorder stops;
    cut.client->setCallback(&stops);
    cut.closedWhilePlaying(0);
    // Five bytes are the packet's header and one of its two payload bytes. Unlike the cut-off
    // responses above, this calls onStopped although no reconnect has been used, and the client
    // stays in DataDrain.
    cut.feed(packet.substr(0, 5));
    cut.client->process();
    EXPECT_EQ(stops.codes, std::vector<int32_t>{-600111});
    EXPECT_EQ(cut.client->state(), RTSPClient::DataDrain);
    EXPECT_EQ(cut.readable(), 5);
}

}  // namespace
}  // namespace kmedia::transport
