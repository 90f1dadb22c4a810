// libFuzzer entry for the readers of the answers to a stream request: the
// relay's (retries, redirects with their host and cookie, restarts, the
// stream's client id) and a LAN device's (a Digest challenge once, then the
// stream). Built by run_fuzzer.sh with clang, ASan and UBSan. The input is a
// run of answers as the HTTP reader hands them over, one after another as
// the attempt would meet them: a status line of digits, then "Name: value"
// lines, answers parted by an empty line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/aio/http_request_writer.h"
#include "net/gateway/http_response.h"
#include "net/p2p/local_protocol_var.h"
#include "net/p2p/local_ver1_protocol.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/relay_ver1_2_protocol.h"
#include "net/p2p/relay_ver1_3_protocol.h"
#include "net/utils/url.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

using namespace knet::p2p;
using knet::aio::HTTPRequestWriter;
using knet::gateway::HTTPResponse;

// Bounds the work one input can cause: answersOf stops after the 64th block and leaves the rest of
// the text unread.
constexpr size_t kMostAnswers = 64;

// Cuts the input at empty lines, and each block becomes one answer. The `<=` in the loop lets an
// empty tail count too: "200\n\n" gives a 200 answer and then one with status 0 and no headers,
// and an empty input gives just the latter.
std::vector<std::shared_ptr<HTTPResponse>> answersOf(const std::string& input) {
    std::vector<std::shared_ptr<HTTPResponse>> answers;
    size_t at = 0;
    while (at <= input.size() && answers.size() < kMostAnswers) {
        size_t end = input.find("\n\n", at);
        if (end == std::string::npos) end = input.size();
        const std::string block = input.substr(at, end - at);
        at = end + 2;
        size_t lineEnd = block.find('\n');
        const std::string statusLine = block.substr(0, lineEnd);
        int64_t status = 0;
        // Reads at most three digits and stops at the first other character, so "2000" gives 200,
        // "20x" gives 20 and an empty line gives 0.
        for (size_t i = 0; i < statusLine.size() && i < 3; ++i) {
            if (statusLine[i] < '0' || statusLine[i] > '9') break;
            status = status * 10 + (statusLine[i] - '0');
        }
        std::unordered_map<std::string, std::string> headers;
        // A block with only a status line skips this loop. `from` is at most the block's length,
        // so substr cannot throw even when the block ends in a newline.
        while (lineEnd != std::string::npos) {
            const size_t from = lineEnd + 1;
            lineEnd = block.find('\n', from);
            const size_t length = lineEnd == std::string::npos ? std::string::npos : lineEnd - from;
            const std::string line = block.substr(from, length);
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            size_t value = colon + 1;
            while (value < line.size() && line[value] == ' ') ++value;
            // A repeated name keeps its last value, and a value of spaces alone becomes empty.
            // Names keep their case and spacing.
            headers[line.substr(0, colon)] = line.substr(value);
        }
        answers.push_back(std::make_shared<HTTPResponse>(status, std::move(headers)));
    }
    return answers;
}

// A relay host a redirect may name: a bare host[:port].
bool plainHost(const std::string& host) {
    if (host.empty() || !HTTPRequestWriter::isHeaderValue(host)) return false;
    // A colon passes here, since a port may follow the host; relayAnswers checks what stands after
    // it.
    return host.find_first_of("/@\\% \t\r\n") == std::string::npos;
}

// Plays the answers in order against one protocol object, so cookie, host and counters carry over
// from answer to answer. After each one, the stage decides which checks apply and whether the run
// goes on.
void relayAnswers(const std::shared_ptr<RelayVer1Protocol>& proto,
                  const std::vector<std::shared_ptr<HTTPResponse>>& answers) {
    auto params = std::make_shared<P2PParams>();
    params->deviceId = "DEV0001";
    params->relayHttpsServer = "relay.test:8443";
    if (proto->init(params, std::make_shared<P2PClientInfo>(), std::make_shared<P2PServerInfo>())) std::abort();
    auto v = proto->ver1Var();
    auto msg = std::make_shared<RelayProtocolMsg>();
    for (const auto& answer : answers) {
        // The previous answer may have left the stage at waiting or error. The checks below take
        // kStream as the starting point.
        proto->changeStage(RelayVer1Protocol::kStream);
        const std::string hostBefore = v->relayHost;
        const std::string cookieBefore = v->cookie;
        const int32_t redirectsBefore = v->redirectCount;
        // The return code is the same for every answer; the outcome is read from the stage and
        // currentError.
        if (kutil::errorCode(proto->checkResponse(answer, msg)) != error::kFinished) std::abort();
        const int32_t stage = proto->currentStage();
        // The count may stand one past the limit here, but a restart of the relay phase further
        // down requires it to be back at 0.
        if (v->redirectCount < 0 || v->redirectCount > RelayVer1Protocol::kMaxRedirects + 1) std::abort();
        if (v->relayHost != hostBefore || v->cookie != cookieBefore) {
            // Only a followed redirect moves the attempt to another relay.
            if (stage != RelayVer1Protocol::kStream || v->redirectCount != redirectsBefore + 1) std::abort();
            if (!plainHost(v->relayHost) || !HTTPRequestWriter::isHeaderValue(v->cookie)) std::abort();
            // The next connection goes to the relay named, as named.
            std::string host;
            int port = 0;
            // 443 applies when the host names no port. "r.test:8443" must split into "r.test" and
            // 8443.
            knet::utils::splitHostPort(v->relayHost, 443, &host, &port);
            if (port < 1 || port > 65535) std::abort();
            const size_t colon = v->relayHost.find(':');
            if (host != v->relayHost.substr(0, colon)) std::abort();
            if (colon != std::string::npos) {
                const std::string portText = v->relayHost.substr(colon + 1);
                // The order matters: std::stoi runs only on one to five digits, so it can neither
                // throw nor overflow.
                if (portText.empty() || portText.size() > 5 ||
                    portText.find_first_not_of("0123456789") != std::string::npos || std::stoi(portText) != port) {
                    std::abort();
                }
            }
        }
        if (stage == P2PProtocol::kFinish) {
            if (v->streamClientId != answer->getHeader("X-Client-Id")) std::abort();
            return;
        }
        if (stage == RelayVer1Protocol::kStream) continue;
        // No time is spent waiting: the next answer is played at once, as if the retry's delay had
        // passed.
        if (stage == P2PProtocol::kWait) {
            if (proto->pendingWaitTarget() != RelayVer1Protocol::kStream) std::abort();
            if (v->retryCount < 1 || v->retryCount >= RelayVer1Protocol::kMaxRetries) std::abort();
            continue;
        }
        if (stage != P2PProtocol::kError) std::abort();
        const int32_t code = proto->currentError();
        // A refused status ends the attempt, so the remaining answers are not played.
        if (code == error::kHttpStatus) return;
        if (code != error::kPhaseDone || v->redirectCount != 0) std::abort();
        // The relay phase starts again; its device answer clears the retries.
        v->retryCount = 0;
    }
}

struct OpenLocal : LocalVer1Protocol {
    using P2PProtocol::var;
};

// Unlike relayAnswers, this never puts the stage back between answers, because the path from
// kConnectingHTTP through an optional kConnectingAuth to kFinish is itself under test.
void localAnswers(const std::vector<std::shared_ptr<HTTPResponse>>& answers) {
    auto proto = std::make_shared<OpenLocal>();
    auto params = std::make_shared<P2PParams>();
    params->deviceId = "DEV0001";
    if (proto->init(params, std::make_shared<P2PClientInfo>(), std::make_shared<P2PServerInfo>())) std::abort();
    // Set by hand, as no connection is opened here.
    proto->changeStage(LocalVer1Protocol::kConnectingHTTP);
    auto msg = std::make_shared<P2PProtocolHttpMsg>();
    for (const auto& answer : answers) {
        const int32_t before = proto->currentStage();
        const int32_t code = kutil::errorCode(proto->checkResponse(answer, msg));
        const int32_t stage = proto->currentStage();
        // Reached once the stream has been accepted: one further answer must change nothing, and
        // then the run ends.
        if (before != LocalVer1Protocol::kConnectingHTTP && before != LocalVer1Protocol::kConnectingAuth) {
            if (code != error::kFinished || stage != before) std::abort();
            return;
        }
        // This code may come only after a challenge has been answered, so never for the first
        // answer.
        if (code == error::kDigestRefused) {
            if (before != LocalVer1Protocol::kConnectingAuth) std::abort();
            return;
        }
        if (code == error::kHttpStatus) return;
        if (code != error::kFinished) std::abort();
        // Past this line only a first challenge is left, which must move kConnectingHTTP to
        // kConnectingAuth; a second one aborts below.
        if (stage == P2PProtocol::kFinish) continue;  // later answers are ignored
        // A challenge answered once.
        if (stage != LocalVer1Protocol::kConnectingAuth || before != LocalVer1Protocol::kConnectingHTTP) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size > 8192) return 0;
    const auto answers = answersOf(std::string(reinterpret_cast<const char*>(data), size));
    // Each run gets a fresh protocol object, but all three share the same answer objects, so a
    // reader that changed one would affect the runs after it.
    relayAnswers(std::make_shared<RelayVer1_2Protocol>(), answers);
    relayAnswers(std::make_shared<RelayVer1_3Protocol>(), answers);
    localAnswers(answers);
    return 0;
}
