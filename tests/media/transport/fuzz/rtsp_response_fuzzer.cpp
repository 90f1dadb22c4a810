// libFuzzer target: what an RTSP server sends on the connection (status
// lines, headers, bodies, interleaved packets and garbage between them)
// through the client's receive side, fed whole and in the pieces the input
// chooses, then a Digest challenge it kept through the answer builder.
// Both feeds must read the same responses and packets; every result, length and kept
// text must stay within the client's bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "media/transport/rtp_client.h"
#include "media/transport/rtsp_authentication.h"
#include "media/transport/rtsp_client.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"

namespace kmedia::transport {

class RTSPClientTestPeer {
public:
    RTSPClientTestPeer() : client(RTSPClient::create("rtsp://u:p@127.0.0.1:8554/live")) {
        client->receiveBuffer_ = kutil::container::SystemBuffer::create();
        client->receiveBuffer_->allocate(RTSPClient::kReceiveBufferBytes);
        // Interleaved packets are framed and dropped: no medium is set up.
        client->receiver_ = RTPClient::create(false, false, true);
        client->parseMode_ = 1;
    }

    // One step of the client's reading loop; false once the session would
    // end (a malformed response) or nothing more can be read.
    bool step(std::vector<int32_t>* results) {
        kutil::container::SystemBuffer& ring = *client->receiveBuffer_;
        const int32_t before = ring.readableSize();
        const int32_t modeBefore = client->parseMode_;
        int32_t rc = 0;
        if (client->parseMode_ == 1 || client->parseMode_ == 2) {
            rc = client->readResponse();
            if (rc != 0 && rc != -1 && rc != -2 && rc != -3) std::abort();
            if (rc != -1) results->push_back(rc);
        } else {
            const bool packet = before >= 4 && ring.byteAt(0) == '$';
            rc = client->readInterleaved();
            if (rc != 0 && rc != -1 && rc != 1 && rc != -5) std::abort();
            // A packet taken is recorded by its size; skipping garbage is
            // not, as it may take more steps when fewer bytes have come.
            if (packet && rc == 0) results->push_back(1000 + before - ring.readableSize());
        }
        check();
        if (rc == -2) return false;
        return rc != -1 || ring.readableSize() != before || client->parseMode_ != modeBefore;
    }

    void check() const {
        const RTSPClient& c = *client;
        if (c.parseMode_ < 0 || c.parseMode_ > 3) std::abort();
        if (c.parseMode_ == 2 && (c.response_.contentLength <= 0 || c.response_.contentLength > RTSPClient::kMaxBodyBytes))
            std::abort();
        if (c.receiveBuffer_->readableSize() < 0 || c.receiveBuffer_->readableSize() >= RTSPClient::kReceiveBufferBytes)
            std::abort();
        if (c.request_.session.size() > RTSPClient::kMaxHeaderValue) std::abort();
        if (c.contentBase_.size() > RTSPClient::kMaxHeaderValue) std::abort();
        if (c.response_.contentType.size() > RTSPClient::kMaxHeaderValue) std::abort();
        if (c.wwwAuthenticate_.size() > RTSPClient::kMaxHeaderName + 2 + RTSPClient::kMaxChallengeValue) std::abort();
        if (c.authType_ < 0 || c.authType_ > 2) std::abort();
        const SessionDescription& d = c.sessionDescription_;
        if (d.audio.encodingName.size() > RTSPClient::kMaxBodyBytes ||
            d.video.encodingName.size() > RTSPClient::kMaxBodyBytes || d.aacMode.size() > RTSPClient::kMaxBodyBytes)
            std::abort();
    }

    // Feeds `bytes` in pieces of the sizes `cuts` gives (whole when empty),
    // reading after each piece as the client does after each receive.
    std::vector<int32_t> run(const std::string& bytes, const std::vector<size_t>& cuts) {
        std::vector<int32_t> results;
        size_t at = 0;
        for (size_t i = 0; at < bytes.size(); ++i) {
            const size_t n = cuts.empty() ? bytes.size() : std::min(cuts[i % cuts.size()], bytes.size() - at);
            if (client->receiveBuffer_->write(bytes.data() + at, static_cast<int32_t>(n))) std::abort();
            at += n;
            // A bound on the passes: each one that goes on has consumed a
            // byte or changed the parse mode.
            for (size_t pass = 0; pass < 4 * bytes.size() + 8; ++pass) {
                if (!step(&results)) break;
                if (results.size() > 0 && results.back() == -2) return results;
            }
            if (!results.empty() && results.back() == -2) return results;
        }
        return results;
    }

    const std::string& challenge() const { return client->wwwAuthenticate_; }
    const std::string& session() const { return client->request_.session; }
    int32_t lastError() const { return client->lastError_; }

    std::shared_ptr<RTSPClient> client;
};

}  // namespace kmedia::transport

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halvo::fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kmedia::transport::RTSPClientTestPeer;
    if (size < 2) return 0;
    // The first byte chooses the pieces: sizes 1 .. 16 in turn, from its bits.
    std::vector<size_t> cuts;
    for (int bit = 0; bit < 8; bit += 2) cuts.push_back(1 + ((data[0] >> bit) & 3) * (1 + (data[0] & 3)));
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    RTSPClientTestPeer whole;
    const std::vector<int32_t> wholeResults = whole.run(bytes, {});
    RTSPClientTestPeer pieces;
    const std::vector<int32_t> pieceResults = pieces.run(bytes, cuts);
    // How the bytes arrive must not change what is read.
    if (wholeResults != pieceResults || whole.session() != pieces.session() || whole.challenge() != pieces.challenge() ||
        whole.lastError() != pieces.lastError())
        std::abort();

    // A Digest challenge the client kept is answered as a request would be
    // (or refused, when it names no realm or nonce).
    if (!whole.challenge().empty()) {
        std::string value;
        if (kmedia::transport::digestAuthorization("DESCRIBE", whole.challenge(), "user", "pass",
                                                   "rtsp://127.0.0.1/live", &value)) {
            if (value.empty() || value.size() > whole.challenge().size() + 256) std::abort();
        }
    }
    // The same bytes as a challenge line of their own.
    const std::string line = "WWW-Authenticate: Digest " + bytes;
    kmedia::transport::DigestChallenge c;
    if (!kmedia::transport::parseDigestChallenge(line, &c)) std::abort();
    if (c.realm.size() > line.size() || c.nonce.size() > line.size() || c.qop.size() > line.size() ||
        c.opaque.size() > line.size() || c.algorithm.size() > line.size())
        std::abort();
    std::string value;
    if (kmedia::transport::digestAuthorization("SETUP", line, "user", "pass", "rtsp://127.0.0.1/live", &value) &&
        (c.realm.empty() || c.nonce.empty()))
        std::abort();
    return 0;
}
