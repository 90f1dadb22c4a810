#include "net/aio/websocket_frame_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixed_seed.h"

namespace {

using knet::aio::WebSocketFrameReader;
using Failure = WebSocketFrameReader::Failure;
using Event = std::pair<int32_t, std::string>;

constexpr int64_t kMiB = 1024 * 1024;

// A frame as a server sends it (unmasked unless asked), with the length in
// its shortest form unless `form` forces 126 or 127.
std::string frame(bool fin, int opcode, const std::string& payload, int rsv = 0,
                  bool masked = false, int form = 0) {
    std::string out;
    out.push_back(static_cast<char>((fin ? 0x80 : 0) | (rsv << 4) | opcode));
    const uint64_t n = payload.size();
    const char maskBit = masked ? '\x80' : '\0';
    if (form == 0 && n <= 125) {
        out.push_back(static_cast<char>(maskBit | n));
    } else if (form == 126 || (form == 0 && n <= 0xFFFF)) {
        out.push_back(static_cast<char>(maskBit | 126));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n));
    } else {
        out.push_back(static_cast<char>(maskBit | 127));
        for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<char>(n >> s));
    }
    if (masked) out.append("\x01\x02\x03\x04", 4);
    out += payload;
    return out;
}

// A header announcing `length` payload bytes in the 64-bit form.
std::string header64(int opcode, uint64_t length) {
    std::string out;
    out.push_back(static_cast<char>(0x80 | opcode));
    out.push_back(127);
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<char>(length >> s));
    return out;
}

std::string randomBytes(std::mt19937& rng, size_t n) {
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// Feeds the reader the way a transport does: what it leaves is offered
// again together with newer bytes.
struct Feeder {
    WebSocketFrameReader reader;
    std::string pending;
    std::vector<Event> events;
    Failure failure = Failure::kNone;
    std::vector<int32_t> consumedPerOffer;

    void feed(const char* data, size_t n) {
        if (failure != Failure::kNone) return;
        pending.append(data, n);
        for (;;) {
            const auto r =
                reader.read(pending.data(), static_cast<int32_t>(pending.size()),
                            [this](int32_t op, const char* p, int64_t len, int32_t) {
                                events.emplace_back(op, p ? std::string(p, len) : std::string());
                                return true;
                            });
            consumedPerOffer.push_back(r.consumed);
            pending.erase(0, static_cast<size_t>(r.consumed));
            if (r.failure != Failure::kNone) {
                failure = r.failure;
                return;
            }
            if (r.consumed == 0 || pending.empty()) return;
        }
    }
    void feedInPieces(const std::string& stream, size_t piece) {
        for (size_t at = 0; at < stream.size(); at += piece) {
            feed(stream.data() + at, std::min(piece, stream.size() - at));
        }
    }
};

struct StreamCase {
    const char* name;
    std::string stream;
    std::vector<Event> events;
    Failure failure;
};

class FrameStreamTest : public testing::TestWithParam<StreamCase> {};

// Whole, and split at every fragment size 1, 2, 4, ...: the same events.
TEST_P(FrameStreamTest, SameEventsAtEveryFragmentSize) {
    const StreamCase& c = GetParam();
    std::vector<size_t> pieces;
    for (size_t s = 1; s < c.stream.size(); s *= 2) pieces.push_back(s);
    pieces.push_back(c.stream.size());
    for (size_t piece : pieces) {
        SCOPED_TRACE("fragment size " + std::to_string(piece));
        Feeder f;
        f.feedInPieces(c.stream, piece);
        EXPECT_EQ(f.failure, c.failure);
        ASSERT_EQ(f.events.size(), c.events.size());
        for (size_t i = 0; i < c.events.size(); ++i) {
            EXPECT_EQ(f.events[i].first, c.events[i].first) << "event " << i;
            EXPECT_EQ(f.events[i].second, c.events[i].second) << "event " << i;
        }
        if (c.failure == Failure::kNone) {
            EXPECT_TRUE(f.pending.empty());
        }
    }
}

std::vector<StreamCase> streamCases() {
    std::mt19937 rng(halvo::test::testSeed());
    const std::string b125 = randomBytes(rng, 125), b126 = randomBytes(rng, 126);
    const std::string b65535 = randomBytes(rng, 65535), b65536 = randomBytes(rng, 65536);
    const std::string close = std::string("\x03\xe8", 2) + "bye";
    return {
        {"TenByteText", frame(true, 1, "0123456789"), {{1, "0123456789"}}, Failure::kNone},
        {"EmptyText", frame(true, 1, ""), {{1, ""}}, Failure::kNone},
        {"LengthForms",
         frame(true, 2, b125) + frame(true, 2, b126) + frame(true, 2, b65535) +
             frame(true, 2, b65536),
         {{2, b125}, {2, b126}, {2, b65535}, {2, b65536}},
         Failure::kNone},
        {"LongFormForAShortPayload",
         frame(true, 1, "abc", 0, false, 127),
         {{1, "abc"}},
         Failure::kNone},
        {"PingWithPayloadThenText",
         frame(true, 9, "abcd") + frame(true, 1, "hi"),
         {{9, "abcd"}, {1, "hi"}},
         Failure::kNone},
        {"ContinuationsJoinedAroundAPing",
         frame(false, 1, "Hel") + frame(true, 9, "") + frame(false, 0, "lo, ") +
             frame(true, 0, "world"),
         {{9, ""}, {1, "Hello, world"}},
         Failure::kNone},
        {"BinaryFragmentsJoined",
         frame(false, 2, b126) + frame(true, 0, b125),
         {{2, b126 + b125}},
         Failure::kNone},
        {"CloseWithStatusAndPong",
         frame(true, 10, "p") + frame(true, 8, close),
         {{10, "p"}, {8, close}},
         Failure::kNone},
        {"UnknownOpcodeSkipped",
         frame(true, 3, "xyz") + frame(true, 1, "ok"),
         {{3, ""}, {1, "ok"}},
         Failure::kNone},
        {"MaskedByTheServer", frame(true, 1, "x", 0, true), {}, Failure::kMasked},
        {"ReservedBit", frame(true, 1, "x", 4), {}, Failure::kReservedBits},
        // Read by its low 32 bits, this would be a valid 5-byte frame.
        {"UpperHalfOfA64BitLength",
         header64(2, (uint64_t(1) << 32) + 5) + "abcde",
         {},
         Failure::kLengthOverflow},
        {"TopBitOfA64BitLength",
         header64(2, uint64_t(1) << 63) + "abcde",
         {},
         Failure::kLengthOverflow},
        {"LengthOf2To31", header64(2, uint64_t(1) << 31), {}, Failure::kLengthOverflow},
        {"LengthOf2To31Minus1", header64(2, (uint64_t(1) << 31) - 1), {}, Failure::kFrameTooLarge},
        {"OneByteOverTheFrameBound",
         header64(2, WebSocketFrameReader::kMaxFrameBytes + 1),
         {},
         Failure::kFrameTooLarge},
        {"ContinuationWithoutAMessage", frame(true, 0, "x"), {}, Failure::kBadContinuation},
        {"NewMessageInsideOne",
         frame(false, 1, "a") + frame(true, 1, "b"),
         {},
         Failure::kBadContinuation},
        {"PingOf126Bytes", frame(true, 9, b126), {}, Failure::kBadControl},
        {"PingOf125Bytes", frame(true, 9, b125), {{9, b125}}, Failure::kNone},
        {"FragmentedPing", frame(false, 9, "a"), {}, Failure::kBadControl},
        {"EventsBeforeAFailureStay",
         frame(true, 1, "ok") + frame(true, 1, "x", 0, true),
         {{1, "ok"}},
         Failure::kMasked},
    };
}

INSTANTIATE_TEST_SUITE_P(Streams, FrameStreamTest, testing::ValuesIn(streamCases()),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                             return info.param.name;
                         });

TEST(FrameReaderTest, SmallFrameWaitsWholeInTheTransport) {
    const std::string ten = frame(true, 1, "0123456789");
    Feeder f;
    f.feed(ten.data(), 1);
    EXPECT_EQ(f.consumedPerOffer, std::vector<int32_t>{0});
    f.feed(ten.data() + 1, 5);
    EXPECT_EQ(f.consumedPerOffer.back(), 0);
    f.feed(ten.data() + 6, ten.size() - 6);
    EXPECT_EQ(f.consumedPerOffer.back(), static_cast<int32_t>(ten.size()));
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0], (Event{1, "0123456789"}));
    EXPECT_TRUE(f.reader.fin());
    EXPECT_EQ(f.reader.opcode(), 1);
}

TEST(FrameReaderTest, LargeFramesAreTakenInAsTheyArrive) {
    std::mt19937 rng(halvo::test::testSeed());
    SCOPED_TRACE("seed " + std::to_string(halvo::test::testSeed()));
    const std::string nine = randomBytes(rng, static_cast<size_t>(9 * kMiB));
    const std::string bound =
        randomBytes(rng, static_cast<size_t>(WebSocketFrameReader::kMaxFrameBytes));
    Feeder f;
    f.feedInPieces(frame(true, 2, nine) + frame(true, 2, bound), 65536);
    EXPECT_EQ(f.failure, Failure::kNone);
    ASSERT_EQ(f.events.size(), 2u);
    EXPECT_EQ(f.events[0].second == nine, true);
    EXPECT_EQ(f.events[1].second == bound, true);
    // Nothing waited in the transport beyond one piece.
    EXPECT_TRUE(f.pending.empty());
}

TEST(FrameReaderTest, JoinedMessageIsBounded) {
    std::mt19937 rng(halvo::test::testSeed());
    const std::string first = randomBytes(rng, static_cast<size_t>(9 * kMiB));
    const std::string second = randomBytes(rng, static_cast<size_t>(7 * kMiB + 1));
    Feeder f;
    f.feedInPieces(frame(false, 2, first) + frame(true, 0, second), 1 << 20);
    EXPECT_EQ(f.failure, Failure::kMessageTooLarge);
    EXPECT_TRUE(f.events.empty());
}

TEST(FrameReaderTest, ResetDropsAPartialMessage) {
    Feeder f;
    const std::string start = frame(false, 1, "Hel");
    f.feed(start.data(), start.size());
    EXPECT_EQ(f.reader.pendingBytes(), 3);
    f.reader.reset();
    const std::string next = frame(true, 1, "new");
    f.feed(next.data(), next.size());
    EXPECT_EQ(f.failure, Failure::kNone);
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0], (Event{1, "new"}));
}

}  // namespace
