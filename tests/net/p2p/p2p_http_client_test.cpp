#include "net/p2p/p2p_http_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

#include "net/aio/aio_error.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"
#include "util/string/password_scrambler.h"

namespace knet::p2p {
namespace {

TEST(P2PHTTPClientTest, CreateMakesTcpSslAndUdtClientsOnly) {
    const aio::RunnerOptions options{"stream", 200};
    auto tcp = P2PHTTPClient::create(aio::HTTPClient::kTransportTCP, options);
    auto ssl = P2PHTTPClient::create(aio::HTTPClient::kTransportSSL, options);
    auto udt = P2PHTTPClient::create(aio::HTTPClient::kTransportUDT, options);
    ASSERT_TRUE(tcp && ssl && udt);
    EXPECT_EQ(tcp->type(), aio::HTTPClient::kTransportTCP);
    EXPECT_EQ(ssl->type(), aio::HTTPClient::kTransportSSL);
    EXPECT_EQ(udt->type(), aio::HTTPClient::kTransportUDT);
    EXPECT_TRUE(tcp->transport() && ssl->transport() && udt->transport());
    EXPECT_FALSE(P2PHTTPClient::create(aio::HTTPClient::kTransportQUIC, options));
    EXPECT_TRUE(tcp->needsConnect());
    tcp->setProtocolConnected(true);
    EXPECT_FALSE(tcp->needsConnect());
}

// A device that answers with `response` and keeps the connection open, so
// the test asks the client about a close that has not happened yet.
class AnsweringPeer {
public:
    explicit AnsweringPeer(const std::string& response) : port_(halvo::test::freePort()) {
        std::ofstream(dir_.file("answer")) << response;
        started_ = peer_.start({"socat", "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork",
                                "SYSTEM:cat " + dir_.file("answer") + "; sleep 30"});
        started_ = started_ && halvo::test::waitForTcpPort(port_);
    }
    bool ok() const { return started_; }
    int port() const { return port_; }

private:
    halvo::test::TempDir dir_;
    int port_;
    bool started_ = false;
    halvo::test::ChildProcess peer_;
};

TEST(P2PHTTPClientTest, RefusedAnswerIgnoresTheCloseThatFollowsIt) {
    struct Row {
        const char* name;
        const char* response;
        bool refusedFlag;
        int code;
        bool ignored;
    };
    const char* partial404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\nabc";
    const Row rows[] = {
        {"refused, peer closed", partial404, true, aio::error::kPeerClosed, true},
        {"refused, socket error", partial404, true, aio::error::kSocketError, true},
        {"refused, other error", partial404, true, aio::error::kTimeout, false},
        {"flag not set", partial404, false, aio::error::kPeerClosed, false},
        {"success status", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true,
         aio::error::kPeerClosed, false},
        {"chunked body incomplete",
         "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true,
         aio::error::kPeerClosed, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AnsweringPeer peer(row.response);
        ASSERT_TRUE(peer.ok());
        auto client = P2PHTTPClient::create(aio::HTTPClient::kTransportTCP, aio::RunnerOptions{"stream", 200});
        ASSERT_TRUE(client);
        std::mutex m;
        std::condition_variable cv;
        bool head = false;
        aio::HTTPClientCallbacks cb;
        cb.onData = [&](const char*, int) {
            std::lock_guard<std::mutex> lock(m);
            head = true;
            cv.notify_all();
        };
        ASSERT_EQ(client->setCallbacks(cb, false), nullptr);
        ASSERT_EQ(client->setHeadToData(true), nullptr);
        client->setRefusedAnswer(row.refusedFlag);
        ASSERT_EQ(client->setServer("127.0.0.1", peer.port()), nullptr);
        ASSERT_EQ(client->sendRequest("POST", "/stream", "", 0), nullptr);
        {
            std::unique_lock<std::mutex> lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return head; }));
        }
        EXPECT_EQ(client->shouldIgnoreError(row.code), row.ignored);
        client->disconnect();
    }
}

// The Digest answer against Python's hashlib, for each form of challenge.
TEST(P2PHTTPClientDigestTest, AnswersMatchHashlib) {
    struct Row {
        const char* name;
        const char* challenge;
        const char* method;
        const char* qop;  // what the answer must carry; "" for none
    };
    const Row rows[] = {
        {"qop auth", R"(Digest realm="cam", qop="auth", nonce="n1", opaque="o1")", "GET", "auth"},
        {"qop list, auth chosen", R"(Digest realm="cam", qop="auth-int,auth", nonce="n2")", "POST", "auth"},
        {"auth-int over an empty body", R"(Digest realm="cam", qop="auth-int", nonce="n3")", "POST", "auth-int"},
        {"MD5-sess", R"(Digest realm="cam", qop=auth, nonce=n4, algorithm=MD5-sess)", "GET", "auth"},
        {"no qop (RFC 2069)", R"(Digest realm="c,a m", nonce="n5")", "GET", ""},
    };
    std::string scrambled;
    kutil::string::scramblePassword("pw", &scrambled);
    const std::string script = R"py(
import hashlib, re, sys
ans, method, pw = sys.argv[1], sys.argv[2], sys.argv[3]
p = {m.group(1): m.group(2) if m.group(2) is not None else m.group(3)
     for m in re.finditer(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', ans[7:])}
h = lambda t: hashlib.md5(t.encode()).hexdigest()
ha1 = h('%s:%s:%s' % (p['username'], p['realm'], pw))
if p.get('algorithm', '').lower() == 'md5-sess':
    ha1 = h('%s:%s:%s' % (ha1, p['nonce'], p['cnonce']))
a2 = '%s:%s' % (method, p['uri'])
if p.get('qop') == 'auth-int':
    a2 += ':' + h('')
ha2 = h(a2)
if p.get('qop'):
    r = h(':'.join([ha1, p['nonce'], p['nc'], p['cnonce'], p['qop'], ha2]))
else:
    r = h(':'.join([ha1, p['nonce'], ha2]))
print('ok' if r == p['response'] else 'mismatch ' + r)
print(p.get('qop', ''))
)py";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string answer;
        ASSERT_TRUE(P2PHTTPClient::digestAuthorization(row.method, std::string("WWW-Authenticate: ") + row.challenge,
                                                       "admin", "pw", "/stream/audio", answer));
        EXPECT_EQ(answer.rfind("Digest username=\"admin\"", 0), 0u) << answer;
        const auto r = halvo::test::runCommand({"/usr/bin/python3", "-c", script, answer, row.method, scrambled});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, std::string("ok\n") + row.qop + "\n") << answer;
    }
}

TEST(P2PHTTPClientDigestTest, UnanswerableChallenges) {
    const std::string refused[] = {
        R"(Digest realm="cam", nonce="n")",  // no "WWW-Authenticate: " marker
        R"(WWW-Authenticate: Digest realm="cam")",  // no nonce
        R"(WWW-Authenticate: Digest nonce="n")",    // no realm
        "WWW-Authenticate: Digest realm=\"cam\", nonce=\"" + std::string(P2PHTTPClient::kMaxChallengeBytes, 'n') + "\"",
    };
    for (const std::string& line : refused) {
        std::string answer = "untouched";
        EXPECT_FALSE(P2PHTTPClient::digestAuthorization("GET", line, "u", "p", "/", answer)) << line.substr(0, 60);
        EXPECT_EQ(answer, "untouched");
    }
}

}  // namespace
}  // namespace knet::p2p
