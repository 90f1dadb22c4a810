/*
 * Hashes texts through md5Init, md5Update and md5Final and compares the hex digests with known
 * values, with md5sum and with the same text cut into other piece sizes. Tests of whole texts go
 * through md5InPieces; the others handle the context directly to check updates without data, a
 * final call without output and the carry between the words of the bit count.
 */
#include "util/crypto/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/random_data.h"
#include "tests/support/temp_dir.h"
#include "util/string/hex.h"

namespace {

using namespace kutil::crypto;

std::string hexOf(const unsigned char digest[16]) {
    std::string hex;
    kutil::string::bytesToHex(digest, 16, &hex);
    return hex;
}

// Feeds `text` in pieces of `piece` bytes (the last one shorter).
std::string md5InPieces(const std::string& text, size_t piece) {
    Md5Context ctx;
    md5Init(ctx);
    // An empty text makes no update at all, so its digest comes from init and final alone. The
    // piece size must be above zero, or the position would never advance.
    for (size_t at = 0; at < text.size(); at += piece) {
        const size_t n = std::min(piece, text.size() - at);
        md5Update(ctx, text.data() + at, unsigned(n));
    }
    unsigned char digest[16];
    md5Final(digest, ctx);
    return hexOf(digest);
}

TEST(Md5Test, TestSuiteOfTheStandard) {
    const struct {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5InPieces(c.message, 1 << 20), c.digest) << '"' << c.message << '"';
}

TEST(Md5Test, PiecesGiveTheSameDigestAsOneCall) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text.push_back(char(i * 7 + 3));
    const std::string whole = md5InPieces(text, text.size());
    // The sizes lie around MD5's 64-byte block: 64 and 128 keep the pieces on block boundaries, 63
    // and 65 drift across them, and 999 leaves one byte for the second call.
    for (size_t piece : {1, 7, 55, 56, 63, 64, 65, 128, 999}) EXPECT_EQ(md5InPieces(text, piece), whole) << piece;
}

TEST(Md5Test, NullOrEmptyInputChangesNothing) {
    Md5Context ctx;
    md5Init(ctx);
    md5Update(ctx, nullptr, 100);
    md5Update(ctx, "x", 0);
    EXPECT_EQ(ctx.bitCount[0], 0u);
    unsigned char digest[16];
    md5Final(digest, ctx);
    EXPECT_EQ(hexOf(digest), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hexOf(ctx.digest), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5Test, FinalWithoutOutputLeavesTheContextUsable) {
    Md5Context ctx;
    md5Init(ctx);
    md5Update(ctx, "ab", 2);
    // This call must not disturb the running state: the digest checked at the end is that of
    // "abc", so "c" has to continue right after "ab".
    md5Final(nullptr, ctx);
    md5Update(ctx, "c", 1);
    unsigned char digest[16];
    md5Final(digest, ctx);
    EXPECT_EQ(hexOf(digest), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5Test, BitCountCarriesIntoTheHighWord) {
    Md5Context ctx;
    md5Init(ctx);
    ctx.bitCount[0] = 0xFFFFFFF8u;  // as if 2^29 - 1 bytes had been hashed
    // Two bytes add 16 bits: 0xFFFFFFF8 + 16 is 2^32 + 8, so the low word wraps to 8 and the high
    // word goes from 0 to 1.
    md5Update(ctx, "ab", 2);
    EXPECT_EQ(ctx.bitCount[0], 8u);
    EXPECT_EQ(ctx.bitCount[1], 1u);
}

TEST(Md5Test, RandomBuffersMatchMd5sum) {
    if (!halvo::test::haveProgram("md5sum")) GTEST_SKIP() << "md5sum not installed";
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto buffers = halvo::test::randomBuffers(seed, 300, 5000);

    halvo::test::TempDir dir;
    std::vector<std::string> argv = {"md5sum"};
    for (size_t i = 0; i < buffers.size(); ++i) {
        argv.push_back(dir.file("b" + std::to_string(i)));
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before md5sum runs. Files are named to md5sum in index order, which ties output line i
        // to buffer i.
        std::ofstream(argv.back(), std::ios::binary) << buffers[i];
    }
    const auto result = halvo::test::runCommand(argv);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = halvo::test::outputLines(result.out);
    ASSERT_EQ(lines.size(), buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i) {
        // Each buffer hashed in pieces of a size that varies with i.
        EXPECT_EQ(md5InPieces(buffers[i], 1 + i % 97), lines[i].substr(0, 32)) << "buffer " << i;
    }
}

}  // namespace
