#include "util/string/url_coding.h"

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/random_data.h"

namespace {

using namespace kutil::string;

TEST(UrlCodingTest, Encode) {
    const struct {
        std::string text;
        const char* encoded;
    } cases[] = {
        {"a b/\xc3\xa9", "a%20b%2f%c3%a9"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"+&=?#%", "%2b%26%3d%3f%23%25"},
        {std::string("\0\xff", 2), "%00%ff"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(urlEncode(c.text), c.encoded);
}

TEST(UrlCodingTest, Decode) {
    const struct {
        std::string text;
        std::string decoded;
    } cases[] = {
        {"a+b%2F", "a b/"},
        {"%c3%A9", "\xc3\xa9"},
        {"%zz", std::string(1, '\0')},        // non-digits count as 0
        {"%4", "%4"},                          // a cut-off escape stays as it is
        {"ab%", "ab%"},
        {"a%2", "a%2"},
        {std::string("ab\0%41", 6), "ab"},     // reading stops at a zero byte
        {std::string("%4\0" "1", 4), "%4"},    // the escape is not completed past the zero
        {"%%41", "\x04" "1"},                 // "%%4" is one escape, then "1"
    };
    for (const auto& c : cases) EXPECT_EQ(urlDecode(c.text), c.decoded) << c.text;
}

// Encoding against urllib.parse.quote(safe='-._~') (hex lower-cased);
// decoding must give the bytes back.
TEST(UrlCodingTest, RandomBuffersMatchPython) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto buffers = halvo::test::randomBuffers(seed, 300, 300);
    // Some readable texts too, so the copied characters are well covered.
    for (size_t i = 0; i < buffers.size(); i += 3)
        for (auto& c : buffers[i]) c = char(' ' + static_cast<unsigned char>(c) % 95);
    const char* script =
        "import sys, re, urllib.parse\n"
        "for line in sys.stdin:\n"
        "    b = bytes.fromhex(line.strip())\n"
        "    q = urllib.parse.quote(b, safe='-._~')\n"
        "    print(re.sub('%[0-9A-F]{2}', lambda m: m.group(0).lower(), q))\n";
    const auto result = halvo::test::runCommand({"/usr/bin/python3", "-c", script}, halvo::test::hexLines(buffers));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = halvo::test::outputLines(result.out);
    ASSERT_EQ(lines.size(), buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i) {
        const std::string encoded = urlEncode(buffers[i]);
        EXPECT_EQ(encoded, lines[i]) << "buffer " << i;
        EXPECT_EQ(urlDecode(encoded), buffers[i]) << "buffer " << i;
    }
}

}  // namespace
