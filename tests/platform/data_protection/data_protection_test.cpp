/*
 * Checks that protectData turns a text into a sealed base64 block and that unprotectData opens it
 * only when it is whole, under the same key and under the same context. The key comes from
 * SecretStore, which the fixture switches to a key file in a temporary folder, so no keyring is
 * involved. The backend and folder are process-wide settings: they must be set before the first
 * seal and put back afterwards.
 */
#include "platform/data_protection/data_protection.h"

#include <gtest/gtest.h>

#include "platform/secret_store/secret_store.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::protectData;
using platform::SecretStore;
using platform::unprotectData;

class DataProtection : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setBackend(SecretStore::Backend::KeyFile);
        SecretStore::setKeyFolder(dir_.path());
    }
    // Later tests in the same process would otherwise go on using a key folder that is deleted
    // together with dir_.
    void TearDown() override {
        SecretStore::setKeyFolder({});
        SecretStore::setBackend(SecretStore::Backend::Automatic);
    }
    halvo::test::TempDir dir_;
};

TEST_F(DataProtection, SealedTextsComeBackAndNeverShowThePlainText) {
    for (const std::string& plain : {std::string(), std::string("pass123"), std::string("it's \"q\"\n"),
                                    std::string("\xe5\xaf\x86\xe7\xa0\x81"), std::string(5000, 'x')}) {
        const std::string sealed = protectData(plain);
        ASSERT_FALSE(sealed.empty());
        // An empty text would be found at position 0 of any string, so a byte that base64 never
        // contains is searched for in its place.
        EXPECT_EQ(sealed.find(plain.empty() ? std::string("\x01") : plain), std::string::npos);
        std::string back = "untouched";
        ASSERT_TRUE(unprotectData(sealed, &back));
        EXPECT_EQ(back, plain);
        // Random nonces: the same text seals differently each time.
        EXPECT_NE(protectData(plain), sealed);
    }
}

TEST_F(DataProtection, BlockLayoutIsVersionNonceCipherTag) {
    const std::string sealed = protectData("pass123");
    // An outside decoder shows that the text is ordinary base64, without relying on unprotectData
    // to read its own format.
    auto decoded = halvo::test::runCommand({"base64", "-d"}, sealed);
    ASSERT_EQ(decoded.exitCode, 0);
    // The cipher text is as long as the plain text, 7 bytes for "pass123", which makes 36 bytes in
    // all.
    ASSERT_EQ(decoded.out.size(), 1u + 12 + 7 + 16);
    EXPECT_EQ(decoded.out[0], '\x01');
}

TEST_F(DataProtection, AnythingButAnIntactBlockIsRefused) {
    const std::string sealed = protectData("pass123");
    std::string flipped = sealed;
    // The replacement is another base64 letter, so the text still decodes and the refusal has to
    // come from the changed bytes, not from the encoding.
    flipped[sealed.size() / 2] = flipped[sealed.size() / 2] == 'A' ? 'B' : 'A';
    // Four characters are one base64 group, worth three bytes, so the cut leaves the grouping of
    // the rest valid.
    std::string truncated = sealed.substr(0, sealed.size() - 4);
    // "AAAA" decodes to three bytes, far fewer than the 29 that version, nonce and tag take even
    // around an empty text.
    const struct {
        const char* name;
        std::string text;
    } kCases[] = {
        {"plain text", "pass123"},
        {"empty", ""},
        {"not base64", "@@@@"},
        {"short block", "AAAA"},
        {"changed byte", flipped},
        {"truncated", truncated},
    };
    for (const auto& c : kCases) {
        std::string out = "untouched";
        EXPECT_FALSE(unprotectData(c.text, &out)) << c.name;
        // A refusal must leave the caller's string as it was, not clear it.
        EXPECT_EQ(out, "untouched") << c.name;
    }
    // Another user's key does not open it.
    halvo::test::TempDir other;
    // The new folder holds no key from the first one, so the intact block now meets a different
    // key.
    SecretStore::setKeyFolder(other.path());
    std::string out;
    EXPECT_FALSE(unprotectData(sealed, &out));
}

}  // namespace

namespace {

TEST_F(DataProtection, ContextBoundBlockOpensOnlyUnderItsContext) {
    const std::string sealed = platform::protectData("p1secret", "HalvoUserAccount|Password|host:1|u1");
    ASSERT_FALSE(sealed.empty());
    std::string back;
    ASSERT_TRUE(platform::unprotectData(sealed, "HalvoUserAccount|Password|host:1|u1", &back));
    EXPECT_EQ(back, "p1secret");
    // One entry drops the context, one changes only the host and one only the field name, so each
    // part has to count for the block to stay closed.
    for (const std::string& other : {std::string(), std::string("HalvoUserAccount|Password|host:2|u1"),
                                     std::string("HalvoUserAccount|Token|host:1|u1")}) {
        std::string out = "untouched";
        EXPECT_FALSE(platform::unprotectData(sealed, other, &out)) << other;
        EXPECT_EQ(out, "untouched");
    }
    // A block sealed without a context does not open under one.
    std::string out;
    EXPECT_FALSE(platform::unprotectData(platform::protectData("p1secret"), "ctx", &out));
}

}  // namespace
