#include "util/string/base64.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/random_data.h"

namespace {

using namespace kutil::string;

std::string encodeStandard(const std::string& bytes) {
    std::string out = "stale";
    base64Encode(bytes.data(), bytes.size(), &out);
    return out;
}

std::string encodeUrlSafe(const std::string& bytes, bool pad) {
    std::string out = "stale";
    base64EncodeUrlSafe(bytes.data(), int(bytes.size()), pad, &out);
    return out;
}

// Decodes with a buffer of exactly `capacity` bytes; the result is cut to the
// returned count, or "<-1>" when the call refuses.
std::string decodeWith(int (*decode)(const std::string&, char*, int), const std::string& text, int capacity) {
    std::string buffer(size_t(capacity), '\x55');
    const int n = decode(text, buffer.data(), capacity);
    if (n < 0) return "<-1>";
    EXPECT_LE(n, capacity);
    return buffer.substr(0, size_t(n));
}

TEST(Base64Test, EncodeFinalGroups) {
    const struct {
        std::string bytes;
        const char* standard;
        const char* urlPadded;
        const char* urlBare;
    } cases[] = {
        {"", "", "", ""},
        {"f", "Zg==", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg==", "Zm9vYg"},
        {"\xff", "/w==", "_w==", "_w"},  // the final group's first character comes from the called alphabet
        {"\xfb\xff", "+/8=", "-_8=", "-_8"},
        {"\xfb\xef\xbe", "++++", "----", "----"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeStandard(c.bytes), c.standard);
        EXPECT_EQ(encodeUrlSafe(c.bytes, true), c.urlPadded);
        EXPECT_EQ(encodeUrlSafe(c.bytes, false), c.urlBare);
    }
}

TEST(Base64Test, EncodeNullInput) {
    std::string out = "stale";
    base64Encode(nullptr, 5, &out);
    EXPECT_EQ(out, "");
    out = "stale";
    base64EncodeUrlSafe("abc", -1, true, &out);
    EXPECT_EQ(out, "");
    base64Encode("abc", 3, nullptr);  // must not crash
}

TEST(Base64Test, DecodeCounts) {
    const struct {
        const char* text;
        int capacity;
        std::string expected;
    } cases[] = {
        {"Zm9v", 3, "foo"},
        {"Zm9vYg==", 6, "foob"},
        {"Zm9vYmE=", 6, "fooba"},
        {"Zg==Zm8=", 6, "ffo"},  // a padded group in the middle: the next group writes at the count
        {"", 0, ""},
        {"Zm9vYg", 3, "foo"},    // cut short: completed with "=", but never past the capacity
        {"Zm9vYg", 6, "foob"},
        {"Zm9vYmE", 6, "fooba"},
        {"Zm9v", 2, "<-1>"},     // capacity below (length / 4) * 3
        {"Zg", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeWith(base64Decode, c.text, c.capacity), c.expected) << c.text << " cap " << c.capacity;
        EXPECT_EQ(decodeWith(base64DecodeUrlSafe, c.text, c.capacity), c.expected) << c.text;
    }
}

TEST(Base64Test, DecodeRefusals) {
    char buf[8];
    EXPECT_EQ(base64Decode("Zm9v", nullptr, 8), -1);
    EXPECT_EQ(base64Decode("Zg", buf, -1), -1);
    EXPECT_EQ(base64DecodeUrlSafe("Zm9v", nullptr, 8), -1);
}

TEST(Base64Test, DecodeZeroFillsTheWholeCapacity) {
    std::string buffer(10, '\x55');
    ASSERT_EQ(base64Decode("Zg==", buffer.data(), 10), 1);
    EXPECT_EQ(buffer, std::string("f") + std::string(9, '\0'));
}

TEST(Base64Test, AlphabetsAreKeptApart) {
    // "-_" are outside the standard alphabet and "+/" outside the URL-safe
    // one: such characters decode as 0 bits.
    EXPECT_EQ(decodeWith(base64Decode, "-_8=", 3), std::string("\0\x0f", 2));
    EXPECT_EQ(decodeWith(base64DecodeUrlSafe, "+/8=", 3), std::string("\0\x0f", 2));
    EXPECT_EQ(decodeWith(base64DecodeUrlSafe, "-_8=", 3), "\xfb\xff");
}

// Python's encoders give the per-buffer oracle for both alphabets in one run.
TEST(Base64Test, RandomBuffersMatchPython) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto buffers = halvo::test::randomBuffers(seed, 300, 700);
    const char* script =
        "import sys, base64\n"
        "for line in sys.stdin:\n"
        "    b = bytes.fromhex(line.strip())\n"
        "    print(base64.b64encode(b).decode(), base64.urlsafe_b64encode(b).decode())\n";
    const auto result = halvo::test::runCommand({"/usr/bin/python3", "-c", script}, halvo::test::hexLines(buffers));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = halvo::test::outputLines(result.out);
    ASSERT_EQ(lines.size(), buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i) {
        const std::string& b = buffers[i];
        const size_t space = lines[i].find(' ');
        ASSERT_NE(space, std::string::npos);
        const std::string standard = lines[i].substr(0, space);
        const std::string urlSafe = lines[i].substr(space + 1);
        EXPECT_EQ(encodeStandard(b), standard) << "buffer " << i;
        EXPECT_EQ(encodeUrlSafe(b, true), urlSafe) << "buffer " << i;
        const std::string bare = urlSafe.substr(0, urlSafe.find('='));
        EXPECT_EQ(encodeUrlSafe(b, false), bare) << "buffer " << i;

        const int capacity = int(standard.size() / 4 * 3);
        EXPECT_EQ(decodeWith(base64Decode, standard, capacity), b) << "buffer " << i;
        EXPECT_EQ(decodeWith(base64DecodeUrlSafe, urlSafe, capacity), b) << "buffer " << i;
        EXPECT_EQ(decodeWith(base64DecodeUrlSafe, bare, capacity), b) << "buffer " << i;
    }
}

// The coreutils tool on one large buffer, both ways.
TEST(Base64Test, LargeBufferMatchesTheBase64Tool) {
    if (!halvo::test::haveProgram("base64")) GTEST_SKIP() << "base64 not installed";
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (size_t extra : {0, 1, 2}) {
        std::mt19937 rng(seed + uint32_t(extra));
        std::string data(3 * 30000 + extra, '\0');
        for (auto& c : data) c = char(rng());
        const auto encoded = halvo::test::runCommand({"base64", "-w0"}, data);
        ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
        EXPECT_EQ(encodeStandard(data), encoded.out) << "length " << data.size();
        const int capacity = int(encoded.out.size() / 4 * 3);
        EXPECT_EQ(decodeWith(base64Decode, encoded.out, capacity), data) << "length " << data.size();
    }
}

}  // namespace
