/*
 * The CoAP client is tested from its wire form up to whole exchanges. Encoded messages are first
 * read back by libcoap, then requests go to a real server, to a bare UDP socket played by the
 * test, and through a relay that decrypts, drops or alters datagrams. Most exchanges use clientFor
 * or post, which set up a client for one request and wait for its answer in a CoapRecorder.
 * Servers are shared by the tests of a suite, and when they do not start the tests that need them
 * are skipped.
 */
#include "net/aio/coap_client.h"

#include <gtest/gtest.h>

#include <coap3/coap.h>

#include <cstring>
#include <random>

#include "net/aio/aio_error.h"
#include "net/aio/coap_error.h"
#include "net/aio/coap_message.h"
#include "net/utils/aes_crypt.h"
#include "tests/net/aio/coap_peers.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/log_capture.h"
#include "util/string/hex.h"

namespace {

using halvo::test::CoapAnswer;
using halvo::test::CoapRecorder;
using halvo::test::CoapRelay;
using halvo::test::CoapServer;
using knet::aio::CoAPClient;
using knet::aio::CoAPMessage;
using knet::utils::AESCrypt;
namespace error = knet::aio::error;

// Serves both as the key format on the relay's command line and as readable output when a parse
// check fails.
std::string hexOf(const std::string& bytes) {
    std::string out;
    kutil::string::bytesToHex(reinterpret_cast<const uint8_t*>(bytes.data()),
                              static_cast<int>(bytes.size()), &out);
    return out;
}

// A client set up for one request, its answers going to `recorder`.
std::shared_ptr<CoAPClient> clientFor(int port, CoapRecorder& recorder,
                                      const std::string& path = {},
                                      std::shared_ptr<AESCrypt::Param> crypt = nullptr) {
    auto client = CoAPClient::create();
    EXPECT_EQ(client->init("127.0.0.1", port), nullptr);
    // Five seconds leave room for the first retransmission, which goes out after 2 to 3 s; the
    // relay tests that drop requests depend on this. Tests that want a quicker end set their own
    // timeout afterwards.
    client->setTimeout(5000);
    client->setCryptParam(std::move(crypt));
    // The client keeps this callback but does not own the recorder, so callers here declare the
    // recorder before the client and it is destroyed after it.
    client->setResponseCallback(recorder.callback());
    // An empty path is accepted too and addresses the root resource.
    EXPECT_TRUE(client->setUriPath(path));
    return client;
}

// Makes one whole exchange with a fresh client and returns whatever answer was recorded, errors
// included, so the caller judges the outcome. Only the accepted send and the single callback are
// checked here.
CoapAnswer post(int port, const std::string& payload, const std::string& path = {},
                std::shared_ptr<AESCrypt::Param> crypt = nullptr) {
    CoapRecorder recorder;
    auto client = clientFor(port, recorder, path, std::move(crypt));
    // On success send returns the length of the payload, not that of the datagram, which also
    // holds header, token and options.
    EXPECT_EQ(client->send(payload.data(), static_cast<int>(payload.size())),
              static_cast<int>(payload.size()));
    CoapAnswer a = recorder.wait(*client);
    EXPECT_EQ(recorder.calls(), 1u);
    return a;
}

// --- The wire form, read back by libcoap -----------------------------------

struct EncodeCase {
    const char* name;
    std::vector<std::string> path;
    std::string payload;
};

class CoapEncodeTest : public testing::TestWithParam<EncodeCase> {};

// libcoap serves as an independent reader, so a mistake shared by the client's own encoder and
// parser would still show. Header fields, token, path segments and payload are compared one after
// the other.
TEST_P(CoapEncodeTest, LibcoapReadsWhatWeWrite) {
    const EncodeCase& c = GetParam();
    // The values from 250 up would show a token byte damaged by sign extension or text handling.
    const uint8_t token[8] = {1, 2, 3, 4, 250, 251, 252, 253};
    std::string wire;
    // The message id has its high bit set and two different bytes, so a swapped byte order would
    // be seen. The limit of 100000 is far above the largest case, which carries 3000 bytes of
    // payload.
    ASSERT_TRUE(CoAPMessage::encodeRequest(0xBEEF, token, c.path, c.payload.data(),
                                           static_cast<int>(c.payload.size()), 100000, wire));
    // libcoap wants its start-up call before other use of the library; repeating it for each case
    // does no harm.
    coap_startup();
    // The buffer's limit is the size of the message itself, so the parse has just the room it
    // needs.
    coap_pdu_t* pdu = coap_pdu_init(COAP_MESSAGE_CON, COAP_EMPTY_CODE, 0, wire.size());
    ASSERT_TRUE(coap_pdu_parse(COAP_PROTO_UDP, reinterpret_cast<const uint8_t*>(wire.data()),
                               wire.size(), pdu));
    EXPECT_EQ(coap_pdu_get_type(pdu), COAP_MESSAGE_CON);
    EXPECT_EQ(coap_pdu_get_code(pdu), COAP_REQUEST_CODE_POST);
    EXPECT_EQ(coap_pdu_get_mid(pdu), 0xBEEF);
    const coap_bin_const_t t = coap_pdu_get_token(pdu);
    ASSERT_EQ(t.length, 8u);
    EXPECT_EQ(std::memcmp(t.s, token, 8), 0);
    std::vector<std::string> path;
    coap_opt_iterator_t it;
    // Iterating over all options, not just the path, makes an option the encoder should not have
    // written fail the number check below.
    coap_option_iterator_init(pdu, &it, COAP_OPT_ALL);
    while (coap_opt_t* option = coap_option_next(&it)) {
        EXPECT_EQ(it.number, COAP_OPTION_URI_PATH);
        path.emplace_back(reinterpret_cast<const char*>(coap_opt_value(option)),
                          coap_opt_length(option));
    }
    EXPECT_EQ(path, c.path);
    size_t size = 0;
    const uint8_t* data = nullptr;
    const bool hasData = coap_get_data(pdu, &size, &data);
    // An empty payload must leave no data at all, since CoAP forbids a payload marker with nothing
    // after it.
    EXPECT_EQ(hasData, !c.payload.empty());
    if (hasData) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), c.payload);
    }
    coap_delete_pdu(pdu);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoapEncodeTest,
    testing::Values(EncodeCase{"RootNoPayload", {}, ""},
                    EncodeCase{"RootPayload", {}, "{\"method\":\"get\"}"},
                    EncodeCase{"ShortSegments", {"a", "bc"}, "x"},
                    // Option lengths at the edges of their encodings: 12 fits
                    // the nibble, 13 and 268 take one more byte, 269 two.
                    EncodeCase{"Length12", {std::string(12, 'p')}, "x"},
                    EncodeCase{"Length13", {std::string(13, 'p')}, "x"},
                    EncodeCase{"Length255", {std::string(255, 'p')}, std::string(3000, 'z')},
                    EncodeCase{"EmptySegmentBetween", {"a", "", "b"}, "x"}),
    [](const testing::TestParamInfo<EncodeCase>& i) { return std::string(i.param.name); });

// Covers the two reasons for a refusal: a path segment over 255 bytes, however large the limit,
// and a message over the limit.
TEST(CoapEncodeTest, RefusesWhatDoesNotFit) {
    const uint8_t token[8] = {};
    std::string wire;
    EXPECT_FALSE(
        CoAPMessage::encodeRequest(1, token, {std::string(256, 'p')}, "x", 1, 100000, wire));
    // 4 header + 8 token + 1 marker + payload.
    EXPECT_TRUE(CoAPMessage::encodeRequest(1, token, {}, "12345678", 8, 21, wire));
    // One byte more makes 4 + 8 + 1 + 9 = 22, past the limit of 21, while the message before it
    // fits exactly.
    EXPECT_FALSE(CoAPMessage::encodeRequest(1, token, {}, "123456789", 9, 21, wire));
}

TEST(CoapEncodeTest, ParseRefusesWhatIsNoMessage) {
    CoAPMessage m;
    // The second entry is a lone byte where the fixed header takes four. The last two are built
    // with explicit lengths because they contain zero bytes, which would end a plain literal. 0x49
    // announces a token of nine bytes, and only one follows the header.
    const std::vector<std::string> bad = {
        "", "\x40", std::string("\x80\x01\x00\x01", 4),  // version 2
        std::string("\x49\x45\x00\x01\x01", 5)};         // token cut short
    for (const auto& b : bad) {
        EXPECT_FALSE(CoAPMessage::parse(reinterpret_cast<const uint8_t*>(b.data()), b.size(), m))
            << hexOf(b);
    }
    // The client's own encoder makes the one good message here: an empty ACK has code 0 and
    // carries only the id of what it acknowledges.
    const std::string ack = CoAPMessage::encodeEmptyAck(0x1234);
    ASSERT_TRUE(CoAPMessage::parse(reinterpret_cast<const uint8_t*>(ack.data()), ack.size(), m));
    EXPECT_EQ(m.type, CoAPMessage::kAcknowledgement);
    EXPECT_EQ(m.code, 0);
    EXPECT_EQ(m.messageId, 0x1234);
}

// --- Against coap-server-notls ---------------------------------------------

class CoapServerTest : public testing::Test {
protected:
    // googletest runs this once per suite, so the derived refusal suite starts its own pair of
    // servers after or before this one's have been torn down.
    static void SetUpTestSuite() {
        echo_ = new CoapServer;
        plain_ = new CoapServer;
        // Both servers are needed: if either fails, both are deleted and both pointers cleared.
        // SetUp can then look at echo_ alone, and the tear-down deletes null pointers, which is
        // harmless.
        if (!echo_->start(true) || !plain_->start(false)) {
            delete echo_;
            delete plain_;
            echo_ = plain_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete echo_;
        delete plain_;
        echo_ = plain_ = nullptr;
    }
    void SetUp() override {
        if (!echo_) GTEST_SKIP() << "coap-server-notls did not start";
    }
    static CoapServer* echo_;
    static CoapServer* plain_;
};

CoapServer* CoapServerTest::echo_ = nullptr;
CoapServer* CoapServerTest::plain_ = nullptr;

// The order of the two posts matters: the first creates the resource and gets 2.01, the second
// finds it there and gets 2.04. Codes reach the callback as class * 100 + detail, so 2.04 is 204.
TEST_F(CoapServerTest, PostReturnsZeroAndThePayload) {
    const CoapAnswer created = post(echo_->port(), "first payload", "/made-by-post");
    EXPECT_EQ(created.error, 0);
    EXPECT_EQ(created.code, 201);
    EXPECT_EQ(created.payload, "first payload");
    const CoapAnswer changed = post(echo_->port(), "second payload", "/made-by-post");
    EXPECT_EQ(changed.error, 0);
    EXPECT_EQ(changed.code, 204);
    EXPECT_EQ(changed.payload, "second payload");
}

// An owner that takes no answer code still tells success from refusal by
// the error, and gets the payload.
TEST_F(CoapServerTest, CallbackWithoutTheCodeGetsErrorAndPayload) {
    struct Case {
        const char* name;
        CoapServer* server;
        std::string path;
        int error;
    };
    for (const Case& c : {Case{"echoed", echo_, "/made-by-owner", 0},
                          Case{"refused", plain_, "/no/such/resource", error::coap::kErrorResponse}}) {
        SCOPED_TRACE(c.name);
        CoapRecorder recorder;
        auto client = clientFor(c.server->port(), recorder, c.path);
        // Replaces the callback that clientFor installed, which does take the code.
        client->setResponseCallback(recorder.payloadCallback());
        const std::string payload = "owner payload";
        ASSERT_EQ(client->send(payload.data(), static_cast<int>(payload.size())),
                  static_cast<int>(payload.size()));
        const CoapAnswer a = recorder.wait(*client);
        EXPECT_EQ(recorder.calls(), 1u);
        EXPECT_EQ(a.error, c.error);
        // The -1 differs from the 0 that a callback with a code reports when no answer came, as in
        // the zero timeout test.
        EXPECT_EQ(a.code, -1) << "no code reached the owner";
        // A refusal is still an answer, so data is reported for it too; only a request that got no
        // answer lacks it.
        EXPECT_TRUE(a.hadData);
        if (c.error == 0) {
            EXPECT_EQ(a.payload, payload);
        }
    }
}

struct RefusalCase {
    const char* name;
    std::string path;
    int code;
};

class CoapRefusalTest : public CoapServerTest, public testing::WithParamInterface<RefusalCase> {};

// An answer of class 4 must become an error for the caller, yet keep its code so that the reason
// can be told.
TEST_P(CoapRefusalTest, ErrorAnswerIsNoSuccess) {
    const CoapAnswer a = post(plain_->port(), "payload", GetParam().path);
    EXPECT_EQ(a.error, error::coap::kErrorResponse);
    EXPECT_EQ(a.code, GetParam().code);
    EXPECT_TRUE(a.hadData);
}

// The empty path posts to the root resource, which exists but does not take POST, hence 4.05 and
// not 4.04.
INSTANTIATE_TEST_SUITE_P(Table, CoapRefusalTest,
                         testing::Values(RefusalCase{"NotFound", "/no/such/resource", 404},
                                         RefusalCase{"RootRefusesPost", "", 405}),
                         [](const testing::TestParamInfo<RefusalCase>& i) {
                             return std::string(i.param.name);
                         });

// A peer of the test's own answers only when the test says so, so that the
// request is surely still in flight meanwhile.
TEST(CoapClientTest, SecondSendWhileInFlightIsRefused) {
    halvo::test::PlainUdpSocket peer;
    CoapRecorder recorder;
    auto client = clientFor(peer.port(), recorder);
    ASSERT_EQ(client->send("one", 3), 3);
    EXPECT_EQ(client->send("two", 3), error::coap::kInFlight);
    // A new init is refused as well while a request runs, so its peer cannot be changed halfway.
    EXPECT_EQ(kutil::errorCode(client->init("127.0.0.1", peer.port())), error::coap::kInFlight);

    std::string request;
    int from = -1;
    ASSERT_TRUE(peer.receive(request, &from));
    // Header, 8-byte token, payload marker, "one": a confirmable POST.
    ASSERT_EQ(request.size(), 4u + 8u + 1u + 3u);
    // 0x48 is 01 00 1000 in bits: version 1, type 0 for confirmable, and a token of 8 bytes. The
    // next byte, 0x02, is code 0.02, POST.
    EXPECT_EQ(static_cast<uint8_t>(request[0]), 0x48);
    EXPECT_EQ(request[1], 0x02);
    // Offset 12 is the 4-byte header plus the 8-byte token; no options stand between them and the
    // marker because the path is empty.
    EXPECT_EQ(request.substr(12),
              "\xff"
              "one");
    // A piggy-backed 2.05 with the request's message id and token.
    std::string answer = request.substr(0, 12) +
                         "\xff"
                         "done";
    // Only the first two bytes are rewritten; bytes 2 to 11, the message id and token, stay as the
    // client sent them, which is how it matches the answer. 0x68 is 01 10 1000: version 1, type 2
    // for an acknowledgement, token length 8.
    answer[0] = static_cast<char>(0x68);
    // 0x45 is 010 00101: class 2, detail 5, which the client reports as 2 * 100 + 5 = 205.
    answer[1] = static_cast<char>(0x45);
    ASSERT_TRUE(peer.sendTo(from, answer));
    const CoapAnswer a = recorder.wait(*client);
    EXPECT_EQ(a.error, 0);
    EXPECT_EQ(a.code, 205);
    EXPECT_EQ(a.payload, "done");
    EXPECT_EQ(recorder.calls(), 1u);
    // A finished request needs a new init.
    EXPECT_EQ(client->send("three", 5), error::coap::kNotReady);
}

TEST_F(CoapServerTest, ZeroTimeoutSendsAndGivesUpAtOnce) {
    CoapRecorder recorder;
    auto client = clientFor(echo_->port(), recorder, "/no-wait");
    client->setTimeout(0);
    // The send itself still succeeds; the timeout reaches the owner through the callback, not
    // through the return value.
    ASSERT_EQ(client->send("x", 1), 1);
    const CoapAnswer a = recorder.wait(*client);
    EXPECT_EQ(a.error, error::kTimeout);
    EXPECT_FALSE(a.hadData);
    // No answer came, so the code is 0 and there is no data.
    EXPECT_EQ(a.code, 0);
}

// --- Set-up errors --------------------------------------------------------

struct InitCase {
    const char* name;
    std::string address;
    int port;
};

class CoapInitTest : public testing::TestWithParam<InitCase> {};

// A bad address or port must be refused by init itself, with a log line naming both. Host names
// count as bad too: init takes numeric addresses and does not resolve names.
TEST_P(CoapInitTest, RefusesWhatIsNoAddress) {
    // Made before init, so that the line init logs is captured.
    halvo::test::LogCapture log;
    auto client = CoAPClient::create();
    EXPECT_EQ(kutil::errorCode(client->init(GetParam().address, GetParam().port)),
              error::kBadParameter);
    EXPECT_NE(log.take().find("Invalid IP[" + GetParam().address + "] or port[" +
                              std::to_string(GetParam().port) + "]"),
              std::string::npos);
    // A failed init leaves the client not ready, and send says so instead of using a half-made
    // set-up.
    EXPECT_EQ(client->send("x", 1), error::coap::kNotReady);
}

// 65535 is the highest port, so 65536 is the first one too large.
INSTANTIATE_TEST_SUITE_P(Table, CoapInitTest,
                         testing::Values(InitCase{"HostName", "camera.local", 5683},
                                         InitCase{"PortTooLarge", "127.0.0.1", 65536},
                                         InitCase{"PortNegative", "127.0.0.1", -1},
                                         InitCase{"Empty", "", 5683}),
                         [](const testing::TestParamInfo<InitCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(CoapClientTest, RequestLargerThanTheMtuIsRefused) {
    auto client = CoAPClient::create();
    // The third argument limits the whole message. With 64 bytes of payload it would take 4 + 8 +
    // 1 + 64 = 77 bytes, over the limit of 64. Nothing needs to listen on the port, as the send is
    // refused.
    ASSERT_EQ(client->init("127.0.0.1", 9, 64), nullptr);
    const std::string big(64, 'b');
    EXPECT_EQ(client->send(big.data(), static_cast<int>(big.size())), error::coap::kSetupFailed);
    // A send refused for its size must not leave the client marked as busy.
    EXPECT_FALSE(client->isSending());
    // A segment of 300 bytes is over the 255 allowed, and the setter reports it at once rather
    // than leaving it to send.
    EXPECT_FALSE(client->setUriPath(std::string(300, 's')));
}

// --- Through the AES relay ------------------------------------------------

// A key and IV from the seed.
std::shared_ptr<AESCrypt::Param> cipherOf(uint32_t seed, int32_t mode, int32_t padding) {
    auto p = std::make_shared<AESCrypt::Param>();
    // The same seed yields the same key and IV, so a failed run can be repeated. The key is drawn
    // before the IV; swapping the loops would change both for a given seed.
    std::mt19937 rng(seed);
    uint8_t key[16], iv[16];
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    for (auto& b : iv) b = static_cast<uint8_t>(rng());
    key[0] |= 1;  // an encrypting key needs a first byte other than zero
    p->setKey(key, 16);
    p->setIv(iv, 16);
    p->mode = mode;
    p->padding = padding;
    return p;
}

// Reads 16 bytes, the length that cipherOf sets; a key of another length would need its own
// handling here.
std::string keyHex(const AESCrypt::Param& p) {
    return hexOf(std::string(reinterpret_cast<const char*>(p.key), 16));
}
std::string ivHex(const AESCrypt::Param& p) {
    return hexOf(std::string(reinterpret_cast<const char*>(p.iv), 16));
}

// Describes the client's cipher to the relay on its command line, so that both ends use the same
// key, IV, mode and padding. Arguments for a fault come last.
std::vector<std::string> relayArgs(const AESCrypt::Param& p, std::vector<std::string> more = {}) {
    // Indexed by the mode's value, so the order must match the AESCrypt constants, and a mode
    // outside 0 to 3 would read past the array.
    static const char* modes[] = {"ecb", "cbc", "cfb", "ofb"};
    std::vector<std::string> args{
        "--mode",    modes[p.mode],
        "--padding", p.padding == AESCrypt::PaddingPKCS7 ? "pkcs7" : "none",
        "--key",     keyHex(p),
        "--iv",      ivHex(p)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The relay's cases share one echoing server; their resource exists before
// the first case, so every answer is 2.04 without options: 13 bytes plus
// the payload. The path's one option takes 16 bytes, so a request is 29
// bytes plus the payload, and a 19-byte payload makes both whole blocks.
constexpr const char* kRelayPath = "/relay-resource";
// With 19 bytes the request is 29 + 19 = 48 bytes, three blocks of 16, and the answer 13 + 19 =
// 32, two blocks. ECB and CBC without padding can only carry whole blocks, so changing this text's
// length or the path breaks those cases.
const std::string kBlockPayload = "nineteen bytes long";

class CoapRelayTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new CoapServer;
        // This first post creates the resource and takes the 2.01 answer, so the cases that follow
        // see 2.04. If it fails, the server is dropped and the cases are skipped.
        if (!server_->start(true) || post(server_->port(), "made", kRelayPath).error != 0) {
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "coap-server-notls did not start";
        seed_ = halvo::test::testSeed();
    }
    static CoapServer* server_;
    uint32_t seed_ = 0;
};

CoapServer* CoapRelayTest::server_ = nullptr;

struct CipherCase {
    const char* name;
    int32_t mode;
    int32_t padding;
};

class CoapCipherTest : public CoapRelayTest, public testing::WithParamInterface<CipherCase> {};

// Sends one request through the relay for a pair of mode and padding. Reading the payload back
// shows that the two ends agree in both directions: the relay had to decrypt the request, and the
// client the answer.
TEST_P(CoapCipherTest, AnswerDecrypts) {
    // Guards the block arithmetic: an edited payload fails here with a clear cause rather than as
    // a puzzling cipher error.
    ASSERT_EQ(kBlockPayload.size(), 19u);
    auto crypt = cipherOf(seed_, GetParam().mode, GetParam().padding);
    // Puts the seed in the failure output, so the same key and IV can be made again.
    SCOPED_TRACE("seed " + std::to_string(seed_));
    CoapRelay relay;
    ASSERT_TRUE(relay.start(server_->port(), relayArgs(*crypt))) << relay.output();
    const CoapAnswer a = post(relay.port(), kBlockPayload, kRelayPath, crypt);
    EXPECT_EQ(a.error, 0) << relay.output();
    EXPECT_EQ(a.code, 204);
    EXPECT_EQ(a.payload, kBlockPayload);
    // The relay read a confirmable POST with an 8-byte token.
    const auto requests = relay.events("request");
    ASSERT_EQ(requests.size(), 1u);
    // Type 0 is confirmable and code 0.02 is POST, here as the relay saw them after decryption.
    EXPECT_NE(requests[0].find("\"type\": 0, \"code\": \"0.02\""), std::string::npos)
        << requests[0];
    EXPECT_TRUE(relay.events("undecryptable").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoapCipherTest,
    testing::Values(CipherCase{"EcbPkcs7", AESCrypt::ModeECB, AESCrypt::PaddingPKCS7},
                    CipherCase{"EcbNone", AESCrypt::ModeECB, AESCrypt::PaddingNone},
                    CipherCase{"CbcPkcs7", AESCrypt::ModeCBC, AESCrypt::PaddingPKCS7},
                    CipherCase{"CbcNone", AESCrypt::ModeCBC, AESCrypt::PaddingNone},
                    CipherCase{"Cfb128Pkcs7", AESCrypt::ModeCFB128, AESCrypt::PaddingPKCS7},
                    CipherCase{"Cfb128None", AESCrypt::ModeCFB128, AESCrypt::PaddingNone},
                    CipherCase{"OfbPkcs7", AESCrypt::ModeOFB, AESCrypt::PaddingPKCS7},
                    CipherCase{"OfbNone", AESCrypt::ModeOFB, AESCrypt::PaddingNone}),
    [](const testing::TestParamInfo<CipherCase>& i) { return std::string(i.param.name); });

TEST_F(CoapRelayTest, DroppedRequestsAreSentAgainThenTimeOut) {
    auto crypt = cipherOf(seed_, AESCrypt::ModeCBC, AESCrypt::PaddingPKCS7);
    CoapRelay relay;
    ASSERT_TRUE(relay.start(server_->port(), relayArgs(*crypt, {"--drop-requests", "all"})))
        << relay.output();
    // The request goes out encrypted and stays unanswered, so this call lasts the full five
    // seconds set in clientFor.
    const CoapAnswer a = post(relay.port(), "lost", kRelayPath, crypt);
    EXPECT_EQ(a.error, error::kTimeout);
    EXPECT_FALSE(a.hadData);
    // Within 5 s the first retransmission (after 2 to 3 s) has gone out: the
    // same message, byte for byte.
    const auto dropped = relay.events("dropped");
    // Must stop the test on failure, because the two entries are indexed below.
    ASSERT_GE(dropped.size(), 2u);
    // Compares from the "hex" field on, leaving out whatever precedes it in the event line. A line
    // without that field would make substr throw.
    const auto hexAt = [](const std::string& line) { return line.substr(line.find("\"hex\"")); };
    // A retransmission must repeat the message id and token, otherwise the server would take it
    // for a new request.
    EXPECT_EQ(hexAt(dropped[0]), hexAt(dropped[1]));
}

// The relay swallows the first copy only. The second follows after 2 to 3 s, inside the
// five-second timeout, so the caller sees a plain success and no sign of the loss.
TEST_F(CoapRelayTest, LostFirstRequestIsAnsweredAfterTheRetransmission) {
    auto crypt = cipherOf(seed_, AESCrypt::ModeOFB, AESCrypt::PaddingPKCS7);
    CoapRelay relay;
    ASSERT_TRUE(relay.start(server_->port(), relayArgs(*crypt, {"--drop-requests", "1"})))
        << relay.output();
    const CoapAnswer a = post(relay.port(), "second try", kRelayPath, crypt);
    EXPECT_EQ(a.error, 0);
    EXPECT_EQ(a.payload, "second try");
    EXPECT_EQ(relay.events("dropped").size(), 1u);
    // The relay lists a dropped request under its own event, so just the copy that got through is
    // counted here.
    EXPECT_EQ(relay.events("request").size(), 1u);
}

struct FaultCase {
    const char* name;
    std::vector<std::string> relayArgs;
    int error;
    // What the relay must have seen of the client afterwards.
    const char* event;
    size_t events;
};

class CoapFaultTest : public CoapRelayTest, public testing::WithParamInterface<FaultCase> {};

// Runs one exchange while the relay misbehaves as the case says, then checks the error, the single
// callback and the event on the relay's side. Cases that end in a timeout take the full five
// seconds.
TEST_P(CoapFaultTest, Answer) {
    const FaultCase& c = GetParam();
    auto crypt = cipherOf(seed_, AESCrypt::ModeCBC, AESCrypt::PaddingPKCS7);
    CoapRelay relay;
    ASSERT_TRUE(relay.start(server_->port(), relayArgs(*crypt, c.relayArgs))) << relay.output();
    CoapRecorder recorder;
    auto client = clientFor(relay.port(), recorder, kRelayPath, crypt);
    ASSERT_EQ(client->send("fault", 5), 5);
    const CoapAnswer a = recorder.wait(*client);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(recorder.calls(), 1u);
    if (c.error == 0) {
        EXPECT_EQ(a.payload, "fault");
    }
    // Waits instead of counting at once, because the relay may log the event after the callback
    // has run: the client's ACK of a separate answer is one example.
    EXPECT_TRUE(relay.waitEvents(c.event, c.events));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoapFaultTest,
    testing::Values(
        // The same answer twice reaches the callback once.
        FaultCase{"RepeatedAnswer", {"--repeat-reply"}, 0, "answer", 1},
        // Another token is another request's answer: the wait runs out.
        FaultCase{"WrongToken", {"--wrong-token"}, error::kTimeout, "answer", 1},
        // An answer under another key does not decrypt and is dropped.
        FaultCase{"UndecryptableAnswer",
                  {"--reply-key", "0f0e0d0c0b0a09080706050403020100"},
                  error::kTimeout,
                  "answer",
                  1},
        // An empty ACK, then the answer on its own, acknowledged by the client.
        FaultCase{"SeparateAnswer", {"--separate"}, 0, "ack", 1}),
    [](const testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

TEST_F(CoapRelayTest, WithoutCipherDatagramsGoInTheClear) {
    // Goes straight to the server, without the relay, so the server could read the request only if
    // it was sent unencrypted.
    const CoapAnswer a = post(server_->port(), "clear text", kRelayPath, nullptr);
    EXPECT_EQ(a.error, 0);
    EXPECT_EQ(a.payload, "clear text");
    // A client with a cipher cannot read the clear answer: it times out.
    auto crypt = cipherOf(seed_, AESCrypt::ModeCBC, AESCrypt::PaddingPKCS7);
    CoapRecorder recorder;
    auto client = clientFor(server_->port(), recorder, kRelayPath, crypt);
    // No readable answer can come, so a short timeout merely saves waiting; 300 ms also ends
    // before the first retransmission is due.
    client->setTimeout(300);
    ASSERT_EQ(client->send("x", 1), 1);
    EXPECT_EQ(recorder.wait(*client).error, error::kTimeout);
}

}  // namespace
