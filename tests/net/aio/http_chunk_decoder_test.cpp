/*
 * Feeds chunked HTTP bodies to the decoder and checks the result, the bytes handed to the sink and
 * the bytes taken from the input. Most tests go through one helper that plays the transport,
 * offering unread bytes again together with the next piece. The same input must give the same
 * outcome however it is cut up. The remaining tests call the decoder directly to look at its
 * counters, its refusal by the sink and its reset.
 */
#include "net/aio/http_chunk_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "net/aio/http_error.h"

namespace {

using knet::aio::HTTPChunkDecoder;
namespace http = knet::aio::http;

struct Decoded {
    // Starting as "need more" lets the feeding loop run, and it is also the outcome when the input
    // ends early.
    int32_t result = http::kNeedMore;
    std::string body;
    size_t used = 0;  // bytes of the input taken in all
};

// Feeds `input` in pieces of `fragment` bytes the way a transport does: what
// the decoder leaves is offered again with the next piece.
Decoded decodeInPieces(const std::string& input, size_t fragment, int64_t maxBody = 0) {
    // A maxBody of 0 means no limit.
    HTTPChunkDecoder decoder(maxBody);
    Decoded out;
    std::string pending;
    auto sink = [&out](const char* p, int32_t n) {
        out.body.append(p, static_cast<size_t>(n));
        return true;
    };
    // Ends at the first completed body or error, so later pieces are never offered. The fragment
    // size must be above zero, or the position would not advance.
    for (size_t at = 0; at < input.size() && out.result == http::kNeedMore; at += fragment) {
        // substr stops at the end of the input, so the last piece may be shorter.
        pending += input.substr(at, fragment);
        int32_t used = 0;
        out.result =
            decoder.decode(pending.data(), static_cast<int32_t>(pending.size()), used, sink);
        EXPECT_GE(used, 0);
        EXPECT_LE(static_cast<size_t>(used), pending.size());
        // Bytes left in pending do not count. In "1\r\nx\r\n0\r\n\r\nHTTP/1.1 200" the body ends
        // after 11 bytes and the 12 that follow stay unread.
        out.used += static_cast<size_t>(used);
        pending.erase(0, static_cast<size_t>(used));
    }
    return out;
}

// For a malformed input the body is what reached the sink before the error, and used is not
// compared.
struct BodyCase {
    const char* name;
    std::string input;
    int32_t result;
    std::string body;
    size_t used;  // for complete bodies: where the body ends
};

std::vector<BodyCase> bodyCases() {
    // The third chunk has E, that is 14, bytes and contains line ends itself: 3 for " in", 4 for
    // the two line ends and 7 for "chunks.". They are data because the size decides where a chunk
    // ends.
    const std::string wiki =
        "4\r\nWiki\r\n5;ext=1\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\n\r\n";
    const std::string trailer = "3\r\nabc\r\n0;last\r\nExpires: never\r\nX-Sum: 1\r\n\r\n";
    // Data is delivered before the line end after it is checked, so "3\r\nhello" yields "hel" and
    // only then fails at the "l" standing where CR is due. The 63-bit row is 2^63, one more than
    // an int64_t can hold.
    return {
        {"hello in 15 bytes", "5\r\nhello\r\n0\r\n\r\n", 0, "hello", 15},
        {"empty body", "0\r\n\r\n", 0, "", 5},
        {"extensions and a split line end", wiki, 0, "Wikipedia in\r\n\r\nchunks.", wiki.size()},
        {"trailer lines", trailer, 0, "abc", trailer.size()},
        {"upper and lower hex, leading zeros", "000A\r\n0123456789\r\na\r\nABCDEFGHIJ\r\n0\r\n\r\n",
         0, "0123456789ABCDEFGHIJ", 38},
        {"blank before the extension", "3 ;x\r\nabc\r\n0\r\n\r\n", 0, "abc", 16},
        {"bytes after the body stay", "1\r\nx\r\n0\r\n\r\nHTTP/1.1 200", 0, "x", 11},
        {"no hex digit", "zz\r\nhello\r\n0\r\n\r\n", http::kMalformed, "", 0},
        {"negative size", "-5\r\nhello\r\n0\r\n\r\n", http::kMalformed, "", 0},
        {"0x prefix", "0x5\r\nhello\r\n0\r\n\r\n", http::kMalformed, "", 0},
        {"empty size line", "\r\nhello\r\n", http::kMalformed, "", 0},
        {"junk after the size", "5 5\r\nhello\r\n0\r\n\r\n", http::kMalformed, "", 0},
        {"bare LF", "5\nhello\r\n0\r\n\r\n", http::kMalformed, "", 0},
        {"data longer than its size", "3\r\nhello\r\n0\r\n\r\n", http::kMalformed, "hel", 0},
        {"data end without CR", "3\r\nabc\n0\r\n\r\n", http::kMalformed, "abc", 0},
        {"trailer with a bare LF", "0\r\nA: 1\n\r\n", http::kMalformed, "", 0},
        {"size over 63 bits", "8000000000000000\r\n", http::kMalformed, "", 0},
    };
}

TEST(HTTPChunkDecoderTest, BodiesWholeAndAtEveryFragmentSize) {
    for (const BodyCase& c : bodyCases()) {
        SCOPED_TRACE(c.name);
        const Decoded whole = decodeInPieces(c.input, c.input.size());
        EXPECT_EQ(whole.result, c.result);
        EXPECT_EQ(whole.body, c.body);
        if (c.result == 0) {
            EXPECT_EQ(whole.used, c.used);
        }
        // The sizes double, so a 15-byte input is cut into pieces of 1, 2, 4 and 8. Single bytes
        // also separate each CR from its LF.
        for (size_t fragment = 1; fragment < c.input.size(); fragment *= 2) {
            SCOPED_TRACE("fragment " + std::to_string(fragment));
            const Decoded split = decodeInPieces(c.input, fragment);
            EXPECT_EQ(split.result, whole.result);
            EXPECT_EQ(split.body, whole.body);
            if (c.result == 0) {
                EXPECT_EQ(split.used, whole.used);
            }
        }
    }
}

// Sizes around 2^31 and 2^32 are read whole into 64 bits.
TEST(HTTPChunkDecoderTest, LargeSizesAreSixtyFourBit) {
    struct Row {
        const char* line;
        int32_t result;
        int64_t left;
    };
    // The line with sixteen zeros is 2^64, which would wrap to 0 in 64 bits and pass for the last
    // chunk.
    const Row rows[] = {
        {"7fffffff\r\n", http::kNeedMore, 0x7fffffffLL},
        {"80000000\r\n", http::kNeedMore, 0x80000000LL},
        {"ffffffff\r\n", http::kNeedMore, 0xffffffffLL},
        {"100000000\r\n", http::kNeedMore, 0x100000000LL},
        {"7fffffffffffffff\r\n", http::kNeedMore, INT64_MAX},
        {"10000000000000000\r\n", http::kMalformed, 0},
        {"-80000000\r\n", http::kMalformed, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        HTTPChunkDecoder decoder;
        int32_t used = 0;
        const std::string input = std::string(r.line) + "abc";
        const int32_t result = decoder.decode(input.data(), static_cast<int32_t>(input.size()),
                                              used, [](const char*, int32_t) { return true; });
        EXPECT_EQ(result, r.result);
        // A refused size line leaves no chunk, so the counters below have no expected value.
        if (r.result != http::kNeedMore) continue;
        EXPECT_EQ(used, static_cast<int32_t>(input.size()));  // data is taken as it comes
        EXPECT_EQ(decoder.state(), HTTPChunkDecoder::kData);
        // The three bytes of "abc" are already taken from the chunk although the rest has not
        // arrived.
        EXPECT_EQ(decoder.chunkLeft(), r.left - 3);
        EXPECT_EQ(decoder.bodyBytes(), 3);
    }
}

TEST(HTTPChunkDecoderTest, BodyLimitIsAnErrorNotATruncation) {
    constexpr int64_t kMax = HTTPChunkDecoder::kMaxBodyBytes;
    auto hex = [](int64_t v) {
        char text[32];
        // %llx takes an unsigned long long, hence the cast.
        std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
        return std::string(text);
    };
    // One chunk of exactly the limit, then one byte more in a second chunk.
    {
        const std::string input =
            hex(kMax) + "\r\n" + std::string(static_cast<size_t>(kMax), 'a') + "\r\n0\r\n\r\n";
        const Decoded d = decodeInPieces(input, input.size(), kMax);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.body.size(), static_cast<size_t>(kMax));
    }
    {
        // The two chunks add up to one byte over the limit, though neither exceeds it alone, so
        // the limit has to hold for the running total.
        const std::string input = hex(kMax - 1) + "\r\n" +
                                  std::string(static_cast<size_t>(kMax - 1), 'a') +
                                  "\r\n2\r\nbc\r\n0\r\n\r\n";
        const Decoded d = decodeInPieces(input, input.size(), kMax);
        EXPECT_EQ(d.result, http::kChunkBuffer);
        EXPECT_EQ(d.body.size(), static_cast<size_t>(kMax - 1));  // nothing of the refused chunk
    }
    {
        // Only the size line is sent and it fits in one piece of 64, so the refusal rests on the
        // announced size, before any data arrives.
        const Decoded d = decodeInPieces(hex(kMax + 1) + "\r\n", 64, kMax);
        EXPECT_EQ(d.result, http::kChunkBuffer);
    }
    // Without a limit the same size is fine.
    EXPECT_EQ(decodeInPieces(hex(kMax + 1) + "\r\n", 64).result, http::kNeedMore);
}

TEST(HTTPChunkDecoderTest, ASinkThatRefusesEndsTheBody) {
    HTTPChunkDecoder decoder;
    int32_t used = 0;
    const std::string input = "5\r\nhello\r\n0\r\n\r\n";
    // A refusing sink gives the same code as a body over the limit.
    EXPECT_EQ(decoder.decode(input.data(), static_cast<int32_t>(input.size()), used,
                             [](const char*, int32_t) { return false; }),
              http::kChunkBuffer);
    // It stays failed until reset.
    EXPECT_EQ(decoder.decode(input.data(), static_cast<int32_t>(input.size()), used,
                             [](const char*, int32_t) { return true; }),
              http::kChunkBuffer);
    // After the reset the same decoder reads the same input from its start and completes it.
    decoder.reset();
    EXPECT_EQ(decoder.decode(input.data(), static_cast<int32_t>(input.size()), used,
                             [](const char*, int32_t) { return true; }),
              0);
}

TEST(HTTPChunkDecoderTest, LineBounds) {
    constexpr int32_t kSize = HTTPChunkDecoder::kMaxSizeLineBytes;
    constexpr int32_t kTrailerLine = HTTPChunkDecoder::kMaxTrailerLineBytes;
    auto sizeLine = [](int32_t length) {
        // The length leaves out CR LF, and the 2 taken off are the "1;" in front, so the line has
        // exactly the wanted length. It must be at least 2.
        return "1;" + std::string(static_cast<size_t>(length - 2), 'e');
    };
    auto trailerLine = [](int32_t length) {
        // Here the 3 taken off are the "T: " in front.
        return "T: " + std::string(static_cast<size_t>(length - 3), 't');
    };
    // 60000 bytes of short trailer lines: room left for 5536 more.
    std::string nearlyFull;
    while (nearlyFull.size() < 60000) nearlyFull += "A: b\r\n";
    struct Row {
        const char* name;
        std::string input;
        int32_t result;
    };
    // Bounds also apply to a line whose end has not arrived, so endless input is refused and not
    // kept. Where two errors are possible, the rows fix which one is reported.
    const Row rows[] = {
        {"size line at the bound", sizeLine(kSize) + "\r\nx\r\n0\r\n\r\n", 0},
        {"size line over the bound", sizeLine(kSize + 1) + "\r\nx\r\n0\r\n\r\n", http::kMalformed},
        {"size line never ending", sizeLine(kSize + 2), http::kMalformed},
        {"trailer line at the bound", "0\r\n" + trailerLine(kTrailerLine) + "\r\n\r\n", 0},
        {"trailer line over the bound", "0\r\n" + trailerLine(kTrailerLine + 1) + "\r\n\r\n",
         http::kHeaderLineTooLong},
        // The bound is passed before the line end shows the line broken.
        {"trailer line over the bound ending in a bare LF",
         "0\r\n" + trailerLine(kTrailerLine + 2) + "\n\r\n", http::kHeaderLineTooLong},
        // The whole trailer's bound comes before this line's own.
        {"long trailer line after a nearly full trailer",
         "0\r\n" + nearlyFull + trailerLine(kTrailerLine + 100) + "\r\n\r\n", http::kHeadTooLarge},
        {"nearly full trailer, a long line not ended yet",
         "0\r\n" + nearlyFull + trailerLine(kTrailerLine + 100), http::kHeadTooLarge},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(decodeInPieces(r.input, r.input.size()).result, r.result);
        // The outcome must not depend on how much of a long line is visible at once, so each row
        // also arrives in pieces of 1000 and byte by byte.
        EXPECT_EQ(decodeInPieces(r.input, 1000).result, r.result);
        EXPECT_EQ(decodeInPieces(r.input, 1).result, r.result);
    }
    // A trailer of many short lines is bounded as a whole.
    std::string many = "0\r\n";
    // The 3 bytes of the last chunk's line count towards this size too; the extra 100 still
    // carries the trailer itself past its bound.
    while (many.size() < static_cast<size_t>(HTTPChunkDecoder::kMaxTrailerBytes) + 100)
        many += "A: b\r\n";
    // Ends the trailer properly, so that its total length is the only thing to object to.
    many += "\r\n";
    EXPECT_EQ(decodeInPieces(many, many.size()).result, http::kHeadTooLarge);
    // Seven is no multiple of the 6-byte lines, so the cuts fall at changing places within them.
    EXPECT_EQ(decodeInPieces(many, 7).result, http::kHeadTooLarge);
}

}  // namespace
