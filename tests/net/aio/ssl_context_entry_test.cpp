#include "net/aio/ssl_context_entry.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "tests/support/child_process.h"
#include "tests/support/test_ca.h"

namespace {

using knet::aio::SSLContextEntry;

struct MatchCase {
    const char* name;
    const char* pattern;
    const char* host;
    bool matches;
};

class PatternMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(PatternMatchTest, RemainderContainedInTheName) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(SSLContextEntry::patternMatches(c.pattern, c.host), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PatternMatchTest,
    testing::Values(
        MatchCase{"Subdomain", "*.example.com", "api.example.com", true},
        MatchCase{"FurtherLabelAfterTheRemainder", "*.example.com", "api.example.com.cn", true},
        MatchCase{"RemainderInTheMiddle", "*.example.com", "a.example.com.b.net", true},
        MatchCase{"BareDomainShorterThanTheRemainder", "*.example.com", "example.com", false},
        MatchCase{"RemainderWithoutLeadingDot", "*example.com", "example.com", true},
        MatchCase{"RemainderWithoutLeadingDotInALongerName", "*example.com", "myexample.com", true},
        MatchCase{"OtherDomain", "*.example.com", "api.example.org", false},
        MatchCase{"ComparedByteForByte", "*.Example.com", "api.example.com", false},
        MatchCase{"OneCharacterMatchesEverything", "*", "anything.at.all", true},
        MatchCase{"OneCharacterMatchesTheEmptyName", "*", "", true},
        MatchCase{"EmptyNameAgainstADomain", "*.example.com", "", false},
        MatchCase{"EmptyPatternMatchesNothing", "", "api.example.com", false},
        MatchCase{"AnyFirstCharacter", "?.example.com", "api.example.com", true}),
    [](const testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

class SslContextEntryTest : public testing::Test {
protected:
    SSLContextEntry entry{SSL_CTX_new(TLS_client_method())};
};

TEST_F(SslContextEntryTest, CertificateNameIsThePatternIgnoringCase) {
    entry.setPattern("*.Example.com");
    EXPECT_TRUE(entry.matchesCertName("*.example.COM"));
    EXPECT_FALSE(entry.matchesCertName(".example.com"));
    EXPECT_FALSE(entry.matchesCertName(""));
}

TEST_F(SslContextEntryTest, RootsGoIntoTheStoreAndEveryTextIsKept) {
    if (!halvo::test::haveProgram("openssl")) GTEST_SKIP() << "no openssl";
    halvo::test::TestCA ca("Entry Test Root");
    ASSERT_TRUE(ca.ok()) << ca.error();
    ASSERT_NE(entry.ctx(), nullptr);

    EXPECT_FALSE(
        entry.addRootCA("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"));
    EXPECT_TRUE(entry.addRootCA(ca.certPem()));
    ASSERT_EQ(entry.rootCAs().size(), 2u);
    EXPECT_EQ(entry.rootCAs().back(), ca.certPem());

    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(entry.ctx()));
    ASSERT_EQ(sk_X509_OBJECT_num(objects), 1);
    X509* stored = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, 0));
    char subject[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(stored), NID_commonName, subject,
                              sizeof subject);
    EXPECT_STREQ(subject, "Entry Test Root");
}

// A root bundle holds several certificates: all of them are trusted, and
// one that cannot be read makes the whole text count as unreadable.
TEST(SslContextEntryBundleTest, EveryCertificateOfATextOrNone) {
    if (!halvo::test::haveProgram("openssl")) GTEST_SKIP() << "no openssl";
    halvo::test::TestCA first("Bundle Entry Root 1");
    halvo::test::TestCA second("Bundle Entry Root 2");
    ASSERT_TRUE(first.ok() && second.ok()) << first.error() << second.error();
    const std::string damaged = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    struct Case {
        const char* name;
        std::string pem;
        bool added;
        int stored;
    };
    const Case cases[] = {
        {"one certificate", first.certPem(), true, 1},
        {"two certificates", first.certPem() + second.certPem(), true, 2},
        {"two certificates with text around them",
         "bundle\n" + first.certPem() + "second root:\n" + second.certPem() + "end\n", true, 2},
        {"a damaged certificate", damaged, false, 0},
        {"a damaged certificate after a good one", first.certPem() + damaged, false, 0},
        {"a damaged certificate before a good one", damaged + first.certPem(), false, 0},
        {"no certificate", "no certificate here", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SSLContextEntry entry(SSL_CTX_new(TLS_client_method()));
        ASSERT_NE(entry.ctx(), nullptr);
        EXPECT_EQ(entry.addRootCA(c.pem), c.added);
        EXPECT_EQ(entry.rootCAs().size(), 1u);
        EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(entry.ctx()))),
                  c.stored);
    }
}

}  // namespace
