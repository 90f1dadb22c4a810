#include "net/p2p/p2p_http_client.h"

#include <sys/random.h>

#include <cctype>
#include <unordered_map>

#include "net/aio/aio_error.h"
#include "net/aio/ssl_client.h"
#include "net/aio/tcp_client.h"
#include "net/aio/udt_client.h"
#include "util/crypto/digest.h"
#include "util/string/password_scrambler.h"

namespace knet::p2p {

std::shared_ptr<P2PHTTPClient> P2PHTTPClient::create(int32_t type, const aio::RunnerOptions& options) {
    std::shared_ptr<aio::Client> transport;
    if (type == kTransportTCP) {
        transport = aio::TCPClient::create(options);
    } else if (type == kTransportSSL) {
        transport = aio::SSLClient::create(options);
    } else if (type == kTransportUDT) {
        transport = aio::UDTClient::create(options);
    }
    if (!transport) return nullptr;
    std::shared_ptr<P2PHTTPClient> client(new P2PHTTPClient());
    client->type_ = type;
    client->spClient_ = std::move(transport);
    return client;
}

bool P2PHTTPClient::shouldIgnoreError(int code) {
    auto guard = lock();
    if (refusedAnswer_ && (code == aio::error::kSocketError || code == aio::error::kPeerClosed) &&
        phase_ != Phase::kHead && !isSuccess()) {
        // A chunked body cut short is a truncated answer, refused or not.
        return !(isChunked() && phase_ == Phase::kBody);
    }
    return HTTPClient::shouldIgnoreError(code);
}

}  // namespace knet::p2p

namespace knet::p2p {

namespace {

// Reads the parameters of a Digest challenge: name=value or name="value",
// separated by commas; a quoted value may hold commas and \-escapes.
std::unordered_map<std::string, std::string> challengeParameters(const std::string& text) {
    std::unordered_map<std::string, std::string> out;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == ',' || text[i] == '\t')) ++i;
        const size_t nameStart = i;
        while (i < n && text[i] != '=' && text[i] != ',' && text[i] != ' ') ++i;
        std::string name = text.substr(nameStart, i - nameStart);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        while (i < n && text[i] == ' ') ++i;
        if (i >= n || text[i] != '=') continue;
        ++i;
        while (i < n && text[i] == ' ') ++i;
        std::string value;
        if (i < n && text[i] == '"') {
            ++i;
            while (i < n && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < n) ++i;
                value += text[i++];
            }
            if (i < n) ++i;
        } else {
            const size_t valueStart = i;
            while (i < n && text[i] != ',' && text[i] != ' ') ++i;
            value = text.substr(valueStart, i - valueStart);
        }
        if (!name.empty()) out.emplace(std::move(name), std::move(value));
    }
    return out;
}

std::string md5Of(const std::string& text) {
    std::string hex;
    kutil::crypto::md5Hex(text, &hex);
    return hex;
}

// 16 characters, lower-case letters and digits in turn, from the OS generator.
std::string makeCnonce() {
    uint8_t bytes[16] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t r = getrandom(bytes + got, sizeof bytes - got, 0);
        if (r > 0) got += static_cast<size_t>(r);
    }
    std::string out(16, '0');
    for (size_t i = 0; i < 16; ++i) {
        out[i] = (i % 2 == 0) ? static_cast<char>('a' + bytes[i] % 26) : static_cast<char>('0' + bytes[i] % 10);
    }
    return out;
}

// The option among a comma-separated qop list that the answer uses: "auth"
// when offered, else "auth-int", else none.
std::string chooseQop(const std::string& offered) {
    bool hasAuth = false;
    bool hasAuthInt = false;
    size_t start = 0;
    while (start <= offered.size()) {
        size_t comma = offered.find(',', start);
        if (comma == std::string::npos) comma = offered.size();
        std::string item = offered.substr(start, comma - start);
        const size_t b = item.find_first_not_of(" \t");
        const size_t e = item.find_last_not_of(" \t");
        item = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
        if (item == "auth") hasAuth = true;
        if (item == "auth-int") hasAuthInt = true;
        start = comma + 1;
    }
    if (hasAuth) return "auth";
    if (hasAuthInt) return "auth-int";
    return {};
}

}  // namespace

std::string P2PHTTPClient::requestPath() const {
    auto guard = lock();
    return path_;
}

uint64_t P2PHTTPClient::exchangeCount() const {
    auto guard = lock();
    return exchange_;
}

bool P2PHTTPClient::digestAuthorization(const std::string& method, const std::string& challengeLine,
                                        const std::string& userName, const std::string& password,
                                        const std::string& uri, std::string& out) {
    static const std::string kMarker = "WWW-Authenticate: ";
    if (challengeLine.size() > kMaxChallengeBytes) return false;
    const size_t at = challengeLine.find(kMarker);
    if (at == std::string::npos) return false;
    std::string challenge = challengeLine.substr(at + kMarker.size());
    const size_t scheme = challenge.find_first_not_of(' ');
    if (scheme != std::string::npos && challenge.compare(scheme, 7, "Digest ") == 0) {
        challenge = challenge.substr(scheme + 7);
    }
    const auto params = challengeParameters(challenge);
    const auto value = [&params](const char* name) {
        auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    };
    const std::string realm = value("realm");
    const std::string nonce = value("nonce");
    if (nonce.empty() || params.count("realm") == 0) return false;
    const std::string qop = chooseQop(value("qop"));
    const std::string algorithm = value("algorithm");
    std::string lowerAlgorithm = algorithm;
    for (char& c : lowerAlgorithm) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    std::string scrambled;
    kutil::string::scramblePassword(password, &scrambled);
    const std::string nc = "00000001";
    const std::string cnonce = makeCnonce();
    std::string ha1 = md5Of(userName + ":" + realm + ":" + scrambled);
    if (lowerAlgorithm == "md5-sess") ha1 = md5Of(ha1 + ":" + nonce + ":" + cnonce);
    std::string a2 = method + ":" + uri;
    if (qop == "auth-int") a2 += ":" + md5Of(std::string());
    const std::string ha2 = md5Of(a2);
    const std::string response = qop.empty()
                                     ? md5Of(ha1 + ":" + nonce + ":" + ha2)
                                     : md5Of(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);

    std::string answer = "Digest username=\"" + userName + "\", realm=\"" + realm + "\", nonce=\"" +
                         nonce + "\", uri=\"" + uri + "\", response=\"" + response + "\"";
    if (!algorithm.empty()) answer += ", algorithm=" + algorithm;
    if (params.count("opaque")) answer += ", opaque=\"" + value("opaque") + "\"";
    if (!qop.empty()) answer += ", qop=" + qop + ", nc=" + nc + ", cnonce=\"" + cnonce + "\"";
    out = std::move(answer);
    return true;
}

}  // namespace knet::p2p
