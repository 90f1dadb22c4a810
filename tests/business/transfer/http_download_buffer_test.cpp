/*
 * Exercises the helpers that turn a downloaded encrypted body into files: the body length parser,
 * the list splitter, and the decryption of one block or of several parts. The tables mix accepted
 * and refused input, and the decryption refusals also check that no file is left on disk. Bodies
 * are built in memory by encrypt() with the key that is later handed to the decrypting call, so a
 * good case must give the plain text back.
 */
#include "business/transfer/http_download_buffer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "business/transfer/transfer_aes_decryptor.h"
#include "business/transfer/transfer_error.h"
#include "tests/net/aio/http_peers.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/temp_dir.h"

namespace {

using kbusiness::transfer::decryptMultipartToFile;
using kbusiness::transfer::decryptToFile;
using kbusiness::transfer::parseBodyLength;
using kbusiness::transfer::splitString;
using knet::utils::AESCrypt;
namespace error = kbusiness::transfer::error;

// Both hex strings have 32 digits, 16 bytes each. Encryption and decryption in this file take
// their parameters from here, which is what makes the round trips match.
AESCrypt::Param key() {
    AESCrypt::Param p;
    kbusiness::transfer::makeAesParam("000102030405060708090a0b0c0d0e0f", "f094df3ececc6422e0769bf7d1c7002e", p);
    return p;
}

std::string encrypt(const std::string& plain) {
    // Padding adds 1 to 16 bytes, so 32 spare bytes are enough: 20 plain bytes become 32, 40
    // become 48 and 5 become 16.
    std::string out(plain.size() + 32, '\0');
    const int n = AESCrypt::encrypt(key(), plain.data(), static_cast<int>(plain.size()), &out[0]);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

TEST(BodyLengthTest, OnlyDecimalDigitsAreALength) {
    // Empty text counts as length 0, and a leading zero stays decimal: "010" is 10, not 8. The
    // last entry is one past the largest int64_t and must be refused rather than wrap.
    struct Case {
        std::string text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"", true, 0},           {"0", true, 0},          {"16", true, 16},
        {"010", true, 10},       {"5368709120", true, int64_t{5} << 30},
        {"0x10", false, 0},      {"-1", false, 0},        {"+5", false, 0},
        {" 5", false, 0},        {"5 ", false, 0},        {"9223372036854775808", false, 0},
    };
    for (const Case& c : cases) {
        int64_t value = -7;
        EXPECT_EQ(parseBodyLength(c.text, &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(SplitStringTest, PiecesBetweenDelimiters) {
    // A delimiter at the end closes the piece before it and opens no new one, so "1,2," gives two
    // pieces and "," a single empty one, while the gap in "1,,3" is kept as an empty piece.
    struct Case {
        std::string text;
        int result;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", error::kCannotStart, {}},
        {"a", 0, {"a"}},
        {"1,2,3", 0, {"1", "2", "3"}},
        {"1,2,", 0, {"1", "2"}},
        {"1,,3", 0, {"1", "", "3"}},
        {",", 0, {""}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> out;
        EXPECT_EQ(splitString(c.text, ",", out), c.result) << c.text;
        EXPECT_EQ(out, c.pieces) << c.text;
    }
}

TEST(MultipartDecryptTest, PartsAreCheckedBeforeAnythingIsWritten) {
    halvo::test::TempDir dir;
    const std::string p1(20, 'a'), p2(40, 'b'), p3(5, 'c');
    // The parts lie 4 separator bytes apart, so they start at 0, 36 and 88 and the body ends at
    // 104. The case with length 17 asks for bytes up to 105, one too many.
    const std::string body = encrypt(p1) + "abcd" + encrypt(p2) + "abcd" + encrypt(p3);
    ASSERT_EQ(body.size(), 32u + 4 + 48 + 4 + 16);
    // An expected name is the target's file name up to its "_" plus the sequence entry:
    // 12345_x.jpg and 10 give 12345_10. An empty file list means that nothing may be written, even
    // where the first part by itself is good, as in "1,../x".
    struct Case {
        std::string what;
        std::string sequences;
        std::string lengths;
        int result;
        std::vector<std::string> files;
    } cases[] = {
        {"three parts", "1,2,3", "32,48,16", 0, {"12345_1", "12345_2", "12345_3"}},
        {"whole entries", "10,11", "32,48", 0, {"12345_10", "12345_11"}},
        {"an entry with a slash", "1,../x", "32,48", error::kCannotCreateFile, {}},
        {"an entry of dots", "1,..", "32,48", error::kCannotCreateFile, {}},
        {"an empty entry", "1,,3", "32,48,16", error::kCannotCreateFile, {}},
        {"an entry of 33 characters", std::string(33, 'a'), "32", error::kCannotCreateFile, {}},
        {"hex lengths", "1,2", "0x20,0X30", 0, {"12345_1", "12345_2"}},
        {"a hex length without digits", "1,2", "0x,48", error::kNoBodyLength, {}},
        {"a hex length of another kind", "1,2", "0x2g,48", error::kNoBodyLength, {}},
        {"a hex length past 64 bits", "1", "0x10000000000000000", error::kNoBodyLength, {}},
        {"a length that is no number", "1,2", "32,4a", error::kNoBodyLength, {}},
        {"a length past the body", "1,2,3", "32,48,17", error::kNoDecryptedData, {}},
        {"fewer lengths than parts", "1,2,3", "32,48", error::kNoDecryptedData, {}},
        {"a part that is no cipher text", "1", "31", error::kNoDecryptedData, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = dir.file("c" + std::to_string(n++) + "_dir");
        const std::string target = folder + "/12345_x.jpg";
        const int result = decryptMultipartToFile(body.data(), static_cast<int64_t>(body.size()), target, key(), 4,
                                                  c.sequences, c.lengths);
        EXPECT_EQ(result, c.result) << c.what;
        for (const std::string& name : c.files) {
            EXPECT_FALSE(halvo::test::readWhole(folder + "/" + name).empty()) << c.what << " " << name;
        }
        // Looks for regular files only, so a folder made before the refusal does not count.
        if (c.files.empty()) {
            EXPECT_TRUE(halvo::test::runCommand({"find", dir.path(), "-type", "f"}).out.find(folder) ==
                        std::string::npos)
                << c.what;
        }
    }
    // A "_" in a folder name stays in the folder.
    EXPECT_EQ(halvo::test::readWhole(dir.file("c0_dir/12345_1")), p1);
    EXPECT_EQ(halvo::test::readWhole(dir.file("c0_dir/12345_3")), p3);
}

TEST(MultipartDecryptTest, MutatedMetaListsNeverReachPastTheBody) {
    halvo::test::TempDir dir;
    // 32 cipher bytes, 4 separator bytes and 48 more make 84. The unedited lists fit exactly with
    // a boundary of 4; a boundary of 5 would need 85 bytes.
    const std::string body = encrypt(std::string(20, 'a')) + "abcd" + encrypt(std::string(40, 'b'));
    std::mt19937 random(halvo::test::testSeed());
    const char alphabet[] = "0123456789,xX-+ ./_abc";
    for (int i = 0; i < 3000; ++i) {
        std::string sequences = "1,2";
        std::string lengths = "32,48";
        for (std::string* text : {&sequences, &lengths}) {
            const int edits = static_cast<int>(random() % 4);
            for (int e = 0; e < edits; ++e) {
                const size_t at = text->empty() ? 0 : random() % text->size();
                if (random() % 2 && !text->empty()) {
                    (*text)[at] = alphabet[random() % (sizeof alphabet - 1)];
                } else {
                    text->insert(at, 1, alphabet[random() % (sizeof alphabet - 1)]);
                }
            }
        }
        const int64_t boundary = static_cast<int64_t>(random() % 8);
        // The same folder in all rounds, so the listing at the end may hold "m" and nothing else;
        // an entry that climbed out of the folder would add a name.
        const std::string folder = dir.file("m");
        const int result = decryptMultipartToFile(body.data(), static_cast<int64_t>(body.size()),
                                                  folder + "/1_t.bin", key(), boundary, sequences, lengths);
        EXPECT_LE(result, 0) << sequences << " | " << lengths;
    }
    // Whatever was written stayed in the target's folder.
    const auto found = halvo::test::runCommand({"find", dir.path(), "-mindepth", "1", "-maxdepth", "1"});
    EXPECT_TRUE(found.out.empty() || found.out == dir.file("m") + "\n") << found.out;
}

TEST(DecryptToFileTest, BlocksOutsideTheBodyAreRefused) {
    halvo::test::TempDir dir;
    // Five bytes pad to one 16-byte block. Offset 0 with length 16 covers it exactly, while offset
    // 1 would end at 17. A length of 0 is refused as well.
    const std::string body = encrypt("hello");
    struct Case {
        int64_t length;
        int64_t offset;
        int result;
    } cases[] = {{16, 0, 0}, {16, 1, error::kNoDecryptedData}, {32, 0, error::kNoDecryptedData},
                 {0, 0, error::kNoDecryptedData}, {16, -1, error::kNoDecryptedData}};
    for (const Case& c : cases) {
        const std::string path = dir.file("out" + std::to_string(c.offset) + "_" + std::to_string(c.length));
        EXPECT_EQ(decryptToFile(body.data(), 16, path, key(), c.length, c.offset), c.result);
        EXPECT_EQ(::access(path.c_str(), F_OK) == 0, c.result == 0);
    }
    EXPECT_EQ(halvo::test::readWhole(dir.file("out0_16")), "hello");
}

}  // namespace
