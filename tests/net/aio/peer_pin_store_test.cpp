#include "net/aio/peer_pin_store.h"

#include <gtest/gtest.h>

namespace {

using knet::aio::PeerPin;
using knet::aio::PeerPinStore;

const std::string kCanonical = "20978704c300a4a9c51425223915a86415d78af2d23e268773a3e16e1e0329e5";
const std::string kOther = std::string(64, 'a');

struct FingerprintCase {
    const char* name;
    std::string text;
    std::string canonical;  // empty: refused
};

class FingerprintTextTest : public testing::TestWithParam<FingerprintCase> {};

TEST_P(FingerprintTextTest, Normalises) {
    EXPECT_EQ(PeerPinStore::normaliseFingerprint(GetParam().text), GetParam().canonical);
}

std::string withColons(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) out += (i ? ":" : "") + hex.substr(i, 2);
    return out;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FingerprintTextTest,
    testing::Values(FingerprintCase{"Canonical", kCanonical, kCanonical},
                    FingerprintCase{"UpperCase", upper(kCanonical), kCanonical},
                    FingerprintCase{"OpensslColonForm", upper(withColons(kCanonical)), kCanonical},
                    FingerprintCase{"OneDigitShort", kCanonical.substr(1), ""},
                    FingerprintCase{"OneDigitLong", kCanonical + "0", ""},
                    FingerprintCase{"NotHex", kCanonical.substr(1) + "g", ""},
                    FingerprintCase{"Space", kCanonical.substr(0, 10) + " " + kCanonical.substr(10),
                                    ""},
                    FingerprintCase{"LeadingColon", ":" + withColons(kCanonical), ""},
                    FingerprintCase{"DoubleColon", withColons(kCanonical).replace(2, 1, "::"), ""},
                    FingerprintCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<FingerprintCase>& info) { return info.param.name; });

TEST(PeerPinStoreTest, PinFindAndUnpinByHostIgnoringCaseAndPort) {
    PeerPinStore store;
    EXPECT_TRUE(store.pin("Mgmt.Example.Test", 8443, upper(kCanonical)));
    EXPECT_EQ(store.find("mgmt.example.test", 8443), kCanonical);
    EXPECT_EQ(store.find("mgmt.example.test", 443), "");
    EXPECT_TRUE(store.pin("mgmt.example.test", 8443, kOther));
    EXPECT_EQ(store.find("MGMT.example.test", 8443), kOther);
    EXPECT_TRUE(store.unpin("mgmt.example.TEST", 8443));
    EXPECT_FALSE(store.unpin("mgmt.example.test", 8443));
    EXPECT_EQ(store.find("mgmt.example.test", 8443), "");
}

TEST(PeerPinStoreTest, MalformedPinsChangeNothing) {
    PeerPinStore store;
    ASSERT_TRUE(store.pin("host", 1, kCanonical));
    EXPECT_FALSE(store.pin("host", 1, "abc"));
    EXPECT_FALSE(store.pin("host", 65536, kOther));
    EXPECT_FALSE(store.pin("host", -1, kOther));
    EXPECT_FALSE(store.pin("", 1, kOther));
    EXPECT_EQ(store.pins(), (std::vector<PeerPin>{{"host", 1, kCanonical}}));
}

TEST(PeerPinStoreTest, SaveHookSeesEveryChangeButNotALoad) {
    PeerPinStore store;
    std::vector<std::vector<PeerPin>> saved;
    store.setSaveHook([&saved](const std::vector<PeerPin>& pins) { saved.push_back(pins); });

    store.load({{"a.test", 443, upper(withColons(kCanonical))},
                {"bad.test", 443, "zz"},
                {"b.test", 70000, kOther}});
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(store.pins(), (std::vector<PeerPin>{{"a.test", 443, kCanonical}}));

    store.pin("b.test", 8443, kOther);
    store.pin("B.test", 8443, upper(kOther));  // the same pin again: nothing to save
    store.unpin("a.test", 443);
    store.unpin("a.test", 443);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0],
              (std::vector<PeerPin>{{"a.test", 443, kCanonical}, {"b.test", 8443, kOther}}));
    EXPECT_EQ(saved[1], (std::vector<PeerPin>{{"b.test", 8443, kOther}}));
}

}  // namespace
