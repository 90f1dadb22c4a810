// Media encryption on the multipart channel, checked against md5sum and
// openssl enc: the key and IV both sides derive, our encrypted parts, and
// parts that openssl encrypted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/transport/key_exchange.h"
#include "media/transport/multipart_handler.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/support/child_process.h"

namespace {

using halvo::test::RecordingListener;
using halvo::test::runCommand;
using kmedia::transport::DataPartHeader;
using kmedia::transport::MultipartHandler;

// The hashes in the tests below spell out this nonce and user name again, so a change here has to
// be made there too.
const std::string kExchange =
    "cipher=\"AES_128_CBC\" username=\"admin\" padding=\"PKCS7_16\" algorithm=\"MD5\" nonce=\"n0nce-7f3a\"";

// md5sum prints the digest and then a file name; the first 32 characters are the 16 bytes in hex,
// the form openssl takes for -K and -iv.
std::string md5Hex(const std::string& text) { return runCommand({"md5sum"}, text).out.substr(0, 32); }

// openssl enc adds and strips PKCS7 padding by default, so callers pass and get plain text of any
// length. A failed run returns its error text, which then shows up in the failed comparison
// instead of an empty string.
std::string opensslCbc(bool decrypt, const std::string& keyHex, const std::string& ivHex, const std::string& in) {
    auto r = runCommand({"openssl", "enc", decrypt ? "-d" : "-e", "-aes-128-cbc", "-K", keyHex, "-iv", ivHex}, in);
    return r.exitCode == 0 ? r.out : "openssl failed: " + r.err;
}

// The listener is declared before the handler because the handler's initializer takes its address.
// The device password and the fixed password differ, so a decrypted part also proves which of the
// two went into the key.
struct Fixture {
    RecordingListener listener;
    MultipartHandler handler{"client", &listener, false};
    std::shared_ptr<kutil::container::SystemBuffer> in;
    std::shared_ptr<kutil::container::SystemBuffer> out = halvo::test::makeRing(65536);
    explicit Fixture(const std::string& exchange = kExchange, int32_t ring = 65536) {
        in = halvo::test::makeRing(ring);
        listener.keyExchange = exchange;
        listener.password = "device-pw-19";
        handler.setReadBuffer(in);
        handler.setWriteBuffer(out);
        handler.setBoundary("devbnd");
        handler.setFixedPassword("fixed-test-pw");
    }
    // The ciphertext of one encrypted part of `plain`, or "" on failure.
    std::string encryptedBody(const std::string& plain) {
        // The session id stays unset here; only the encryption flag and the content type matter to
        // the callers.
        DataPartHeader h;
        h.encrypted = true;
        h.contentType = "audio/mp2t";
        auto r = handler.writeData(h, reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int>(plain.size()));
        if (!r.hasValue()) return "";
        std::string s(static_cast<size_t>(out->readableSize()), '\0');
        out->peek(0, static_cast<int32_t>(s.size()), s.data());
        out->consume(static_cast<int32_t>(s.size()));
        // The body starts after the first blank line and ends before the closing CRLF, hence the 4
        // added and the 2 taken off. This holds for a single part, which is why the ring is
        // emptied on each successful call.
        const size_t at = s.find("\r\n\r\n") + 4;
        return s.substr(at, s.size() - at - 2);
    }
    // In these tests process() gives 1 once the end boundary is read, -3 when it has used what
    // came and waits for more, and -1 when the stream has failed.
    int receive(const std::string& s) {
        in->write(s.data(), static_cast<int32_t>(s.size()));
        return handler.process();
    }
};

// Content-Length counts the encrypted bytes, padding included. The body is not checked here, so
// tests can also pass bytes that are no valid ciphertext.
std::string encryptedPart(int session, const std::string& cipher) {
    return "--devbnd\r\nX-Session-Id: " + std::to_string(session) +
           "\r\nContent-Type: video/mp2t\r\nX-If-Encrypt: 1\r\nContent-Length: " + std::to_string(cipher.size()) +
           "\r\n\r\n" + cipher + "\r\n";
}

TEST(MultipartEncryption, OurPartsDecryptWithOpensslUnderTheMd5Key) {
    Fixture f;
    std::string plain(1000, '\0');
    // As 7 is odd, the cast to char runs through all 256 byte values, zero included, so code that
    // stopped at a zero byte would be caught.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7);
    const std::string cipher = f.encryptedBody(plain);
    // 1000 is 62 blocks of 16 and 8 bytes over; 8 bytes of padding fill the 63rd block, and 63 *
    // 16 = 1008.
    EXPECT_EQ(cipher.size(), 1008u);
    // The key is the MD5 of nonce:password and the IV the MD5 of username:nonce; swapping the two
    // halves of either would give other bytes.
    const std::string key = md5Hex("n0nce-7f3a:device-pw-19");
    const std::string iv = md5Hex("admin:n0nce-7f3a");
    EXPECT_EQ(opensslCbc(true, key, iv, cipher), plain);
}

TEST(MultipartEncryption, KeyExchangeSpellings) {
    struct Case {
        const char* name;
        std::string exchange;
        bool works;
    };
    // The working rows change order, quoting and neighbours but keep the values, except for the
    // long nonce. Each failing row but the last changes one value, so it shows which one is
    // refused; a nonce may have at most 63 characters.
    const std::vector<Case> cases = {
        {"quoted, nonce first",
         "nonce=\"n0nce-7f3a\" algorithm=\"MD5\" padding=\"PKCS7_16\" username=\"admin\" cipher=\"AES_128_CBC\"", true},
        {"plain values, the last at the end",
         "cipher=AES_128_CBC username=admin padding=PKCS7_16 algorithm=MD5 nonce=n0nce-7f3a", true},
        {"other items around", "x=1 cipher=AES_128_CBC qop=auth username=admin padding=PKCS7_16 algorithm=MD5 "
                               "nonce=n0nce-7f3a realm=\"r\"", true},
        {"padding PKCS7", "cipher=AES_128_CBC username=admin padding=PKCS7 algorithm=MD5 nonce=n0nce-7f3a", false},
        {"unknown cipher", "cipher=AES_256_CBC username=admin padding=PKCS7_16 algorithm=MD5 nonce=n0nce-7f3a", false},
        {"unknown algorithm", "cipher=AES_128_CBC username=admin padding=PKCS7_16 algorithm=SHA1 nonce=n0nce-7f3a",
         false},
        {"unknown user", "cipher=AES_128_CBC username=root padding=PKCS7_16 algorithm=MD5 nonce=n0nce-7f3a", false},
        {"nonce of 63 characters",
         "cipher=AES_128_CBC username=admin padding=PKCS7_16 algorithm=MD5 nonce=" + std::string(63, 'n'), true},
        {"nonce of 64 characters",
         "cipher=AES_128_CBC username=admin padding=PKCS7_16 algorithm=MD5 nonce=" + std::string(64, 'n'), false},
        {"no exchange", "", false},
    };
    // Key and IV depend on the exchanged values and the password alone, so equal values in another
    // spelling must encrypt to exactly these bytes.
    Fixture reference;
    const std::string expected = reference.encryptedBody("sixteen bytes!!!");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.exchange);
        const std::string body = f.encryptedBody("sixteen bytes!!!");
        if (!c.works) {
            EXPECT_EQ(body, "");
            EXPECT_EQ(f.listener.events.back(), "error -1 -600721");
            // The next part tries the exchange again (and fails again).
            EXPECT_EQ(f.encryptedBody("again"), "");
            continue;
        }
        // The row with the 63-character nonce has another key and IV, so its ciphertext cannot
        // match the reference and only its length is checked.
        if (c.exchange.find(std::string(63, 'n')) == std::string::npos) { EXPECT_EQ(body, expected); }
        // Sixteen bytes already fill a block, so PKCS7 adds a whole block of padding: 16 + 16 =
        // 32.
        EXPECT_EQ(body.size(), 32u);
    }
}

TEST(MultipartEncryption, UserNoneUsesTheFixedPassword) {
    Fixture f("cipher=AES_128_CBC username=none padding=PKCS7_16 algorithm=MD5 nonce=abc");
    const std::string cipher = f.encryptedBody("payload");
    // With user none the fixed password takes the place of the device password in the key, while
    // the IV is still built from the name as sent, "none".
    EXPECT_EQ(opensslCbc(true, md5Hex("abc:fixed-test-pw"), md5Hex("none:abc"), cipher), "payload");
}

TEST(MultipartEncryption, OpensslPartsDecryptAndDeliver) {
    const std::string key = md5Hex("n0nce-7f3a:device-pw-19");
    const std::string iv = md5Hex("admin:n0nce-7f3a");
    // One block: its plaintext comes only from the final step.
    {
        Fixture f;
        const std::string cipher = opensslCbc(false, key, iv, "tiny");
        ASSERT_EQ(cipher.size(), 16u);
        EXPECT_EQ(f.receive(encryptedPart(4, cipher) + "--devbnd--\r\n"), 1);
        EXPECT_EQ(f.listener.data[4], "tiny");
    }
    // 4096 ciphertext bytes arriving in three reads, delivered once.
    {
        Fixture f;
        // 4090 bytes need 6 of padding to reach 4096, which is 256 blocks.
        std::string plain(4090, '\0');
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 13 + 5);
        const std::string cipher = opensslCbc(false, key, iv, plain);
        ASSERT_EQ(cipher.size(), 4096u);
        const std::string whole = encryptedPart(4, cipher) + "--devbnd--\r\n";
        // The division may leave a remainder, so the last read takes everything from 2 * third on.
        const size_t third = whole.size() / 3;
        f.listener.events.clear();
        EXPECT_EQ(f.receive(whole.substr(0, third)), -3);
        EXPECT_EQ(f.receive(whole.substr(third, third)), -3);
        // Two thirds of the part have been read, yet the listener has nothing: plaintext is held
        // back until the whole part is decrypted.
        EXPECT_TRUE(f.listener.data[4].empty());
        EXPECT_EQ(f.receive(whole.substr(2 * third)), 1);
        EXPECT_EQ(f.listener.data[4], plain);
    }
}

TEST(MultipartEncryption, EncryptedPartsGiveTheSameCallsWholeAndSplit) {
    const std::string key = md5Hex("n0nce-7f3a:device-pw-19");
    const std::string iv = md5Hex("admin:n0nce-7f3a");
    // Encrypted this is 5008 bytes, more than half of the 8192-byte ring used below, so the stream
    // cannot be in the ring as a whole.
    std::string big(5000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 29 + 1);
    // The three bytes of "seq" are padded to one block, hence the fixed length of 16.
    const std::string sequenced = "--devbnd\r\nX-Session-Id: 3\r\nContent-Type: video/mp2t\r\nX-If-Encrypt: 1\r\n"
                                  "X-Data-Sequence: 12\r\nContent-Length: 16\r\n\r\n" +
                                  opensslCbc(false, key, iv, "seq") + "\r\n";
    const std::string stream = encryptedPart(3, opensslCbc(false, key, iv, big)) + sequenced +
                               encryptedPart(3, std::string(17, 'x')) + encryptedPart(3, opensslCbc(false, key, iv, "z")) +
                               "--devbnd--\r\n";
    // Four parts share session 3, so it is announced once. The 17-byte part cannot be decrypted
    // and leaves no event, as a single failure is borne in silence.
    const std::vector<std::string> events = {"new 3 video/mp2t", "seq 3 12", "teardown"};
    for (size_t fragment : halvo::test::fragmentSizes()) {
        SCOPED_TRACE(fragment);
        Fixture f(kExchange, 8192);
        EXPECT_EQ(halvo::test::feed(f.handler, *f.in, stream, fragment), 1);
        EXPECT_EQ(f.listener.events, events);
        // The pieces follow each other in stream order, with nothing from the failing part between
        // "seq" and "z".
        EXPECT_TRUE(f.listener.data[3] == big + "seq" + "z");
    }
}

TEST(MultipartEncryption, ElevenFailingPartsInARowEndTheStream) {
    const std::string key = md5Hex("n0nce-7f3a:device-pw-19");
    const std::string iv = md5Hex("admin:n0nce-7f3a");
    const std::string good = opensslCbc(false, key, iv, "good");
    const std::string bad(17, 'x');  // not whole blocks: the final step fails
    // Ten failures are borne and the eleventh ends the stream; the two runs stand on either side
    // of that limit.
    for (int failures : {10, 11}) {
        SCOPED_TRACE(failures);
        Fixture f;
        std::string stream;
        for (int i = 0; i < failures; ++i) stream += encryptedPart(1, bad);
        stream += encryptedPart(1, good);
        const int r = f.receive(stream);
        if (failures == 10) {
            // The stream carries no end boundary, so success here means waiting for more.
            EXPECT_EQ(r, -3);
            EXPECT_EQ(f.listener.data[1], "good");
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(f.listener.events.back(), "error 1 -600721");
            // The good part behind the eleventh failure was already in the ring, but it is not
            // delivered once the stream has failed.
            EXPECT_TRUE(f.listener.data[1].empty());
        }
    }
    // A part that decrypts gives the whole budget back.
    Fixture f;
    std::string stream;
    // Twenty parts fail in total but never more than ten in a row. If a good part gave back just
    // one failure, the second round would end at its second bad part.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 10; ++i) stream += encryptedPart(1, bad);
        stream += encryptedPart(1, good);
    }
    EXPECT_EQ(f.receive(stream), -3);
    EXPECT_EQ(f.listener.data[1], "goodgood");
}

// A reset (a new connection of the same handler) drops the part that was
// being decrypted and gives a fresh error budget: ten failing parts after
// it are borne again, whatever failed before it.
TEST(MultipartEncryption, ResetGivesAFullErrorBudget) {
    const std::string bad(17, 'x');  // not whole blocks: the final step fails
    const std::string good = opensslCbc(false, md5Hex("n0nce-7f3a:device-pw-19"), md5Hex("admin:n0nce-7f3a"), "one");
    Fixture f;
    std::string first = encryptedPart(1, good);
    // Were these five still counted after the reset, the stream would end at the sixth failing
    // part of the second connection.
    for (int i = 0; i < 5; ++i) first += encryptedPart(1, bad);
    // The connection ends in the middle of a part.
    first += encryptedPart(1, good).substr(0, encryptedPart(1, good).size() - 12);
    // The 12 bytes cut off are the closing CRLF and 10 bytes of ciphertext, so 6 of the part's 16
    // have come.
    EXPECT_EQ(f.receive(first), -3);
    EXPECT_EQ(f.listener.data[1], "one");
    f.handler.reset();
    // The test empties the ring itself, so that no rest of the cut part stands ahead of the new
    // connection's bytes.
    f.in->consume(f.in->readableSize());
    std::string second;
    for (int i = 0; i < 10; ++i) second += encryptedPart(1, bad);
    second += encryptedPart(1, good);
    EXPECT_EQ(f.receive(second), -3);
    // The second "one" comes from the new connection; the cut part adds nothing.
    EXPECT_EQ(f.listener.data[1], "oneone");
}

TEST(MultipartEncryption, PartOverTheBoundFailsBeforeTheBufferGrows) {
    // The ring has room for the whole part, so the failure cannot come from the ring's size.
    Fixture f(kExchange, 5 * 1024 * 1024);
    // The length is a whole number of blocks, one more than 4 MiB holds. One part that fails to
    // decrypt would be borne, so the -1 below shows that the length itself ends the stream.
    const std::string cipher(4 * 1024 * 1024 + 16, 'c');
    EXPECT_EQ(f.receive(encryptedPart(2, cipher)), -1);
    EXPECT_EQ(f.listener.events.back(), "error 2 -600721");
}

TEST(KeyExchange, ReadsQuotedAndPlainValues) {
    kmedia::transport::KeyExchangeValues v;
    // Reading succeeds although padding and algorithm are missing: it splits the text into values,
    // and a missing one stays empty.
    ASSERT_TRUE(kmedia::transport::readKeyExchange("nonce=\"a b\" username=admin cipher=\"x", &v));
    EXPECT_EQ(v.nonce, "a b");
    EXPECT_EQ(v.username, "admin");
    EXPECT_EQ(v.cipher, "\"x");  // no closing quote: a plain value
    EXPECT_EQ(v.padding, "");
}

}  // namespace
