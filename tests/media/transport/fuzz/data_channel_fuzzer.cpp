// libFuzzer target: device bytes through the multipart and multitrans
// handlers (and so their parsers), fed in fragments the input chooses, and
// Key-Exchange texts through the reader and the key exchange. Nothing may
// crash, read out of bounds or loop for ever, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "media/transport/key_exchange.h"
#include "media/transport/multipart_handler.h"
#include "media/transport/multitrans_handler.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

using kmedia::transport::NetDeviceDataHandler;
using kmedia::transport::NetDeviceDataParser;

// Plays the session side for both handlers. Its answers follow the call count and the lengths it
// is given, never a clock or random source, so the same input replays the same run.
struct Listener : NetDeviceDataHandler::StatusListener {
    std::string keyExchange;
    // Counts onStreamData and onPartData calls together, so a call of one shifts where the other
    // refuses or takes a part.
    int turn = 0;
    // Picks the answer by length: 2 for 0, 3 or 6 bytes, 0 for 4 or 5.
    int onJsonMessage(int, const std::string& json) override { return json.size() % 3 == 0 ? 2 : 0; }
    NetDeviceDataHandler::Result onStreamData(int, const uint8_t* d, int n, int) override {
        // Sometimes full, sometimes a part: the handler must keep the rest.
        if (++turn % 7 == 0) return NetDeviceDataHandler::Result::ofError(-4);
        // The volatile sink keeps this read from being optimised away, so a length running past
        // the valid bytes shows up under a memory checker.
        volatile uint8_t sink = n > 0 ? d[n - 1] : 0;
        (void)sink;
        // On turn 5, 9 bytes offered are answered with 4, and 1 byte with 0, so no progress at all
        // is also a possible answer. Turn 35 never gets here: the refusal above comes first.
        return NetDeviceDataHandler::Result::ofValue(turn % 5 == 0 ? n / 2 : n);
    }
    int onPartData(int, NetDeviceDataParser& parser) override {
        // Refuses before touching the parser, so the part's bytes stay where they are.
        if (++turn % 11 == 0) return -4;
        return parser.copyToCallback(nullptr, [this](void*, const uint8_t* d, int n) {
            volatile uint8_t sink = n > 0 ? d[0] ^ d[n - 1] : 0;
            (void)sink;
            // turn does not change during the copy, so every chunk handed out within one
            // onPartData call is halved or none is.
            return NetDeviceDataHandler::Result::ofValue(turn % 3 == 0 ? n / 2 : n);
        });
    }
    int deliverToSession(int, const uint8_t*, int, bool) override { return 0; }
    void onStreamSequence(int, int64_t) override {}
    void onWindowSize(int, int) override {}
    void onDataError(int, int) override {}
    void onTeardownReply() override {}
    void onSwitchDataReady() override {}
    void onConnectReply() override {}
    void onNewStream(int, const std::string&) override {}
    void getCredentials(std::string& u, std::string& p, std::string& k) override {
        u = "admin";
        p = "pw";
        k = keyExchange;
    }
    void getClientInfo(std::string& m, std::string& id) override {
        m = "model";
        id = "uuid";
    }
    int sessionIdForChannel(int channel) override { return channel; }
};

// Moves data through the ring, calling process() after each write, until the handler answers 1 or
// -1 or nothing moves any more.
void feed(NetDeviceDataHandler& handler, kutil::container::SystemBuffer& ring, const uint8_t* data, size_t size,
          size_t fragment) {
    size_t at = 0;
    // Every call either takes bytes or the loop ends; the bound catches a
    // handler that never stops.
    for (int calls = 0; calls < 100000; ++calls) {
        const size_t room = static_cast<size_t>(ring.writableSize());
        // With 5 bytes left, a fragment of 8 and room for 3, n is 3. A full ring gives 0, and
        // process() still runs so that it can make room.
        const size_t n = std::min({size - at, fragment, room});
        if (n > 0) ring.write(data + at, static_cast<int32_t>(n));
        at += n;
        // Taken after the write, so a difference below is the handler's doing and not the feed's.
        const int32_t before = ring.readableSize();
        const int r = handler.process();
        if (r == 1 || r == -1) return;
        // Input may remain here if the ring is full and the handler takes nothing; another round
        // would be the same.
        if (n == 0 && ring.readableSize() == before) return;
    }
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 2) return 0;
    const uint8_t mode = data[0] % 4;
    // Ranges from 1 (byte 0) to 1786 (byte 255), never 0, which would stop the feed at once.
    const size_t fragment = 1 + data[1] * 7;
    data += 2;
    size -= 2;
    // Declared before the handlers, which hold its address, so it is destroyed after them.
    Listener listener;
    std::shared_ptr<kutil::container::SystemBuffer> in(kutil::container::SystemBuffer::create());
    in->allocate(2048);
    std::shared_ptr<kutil::container::SystemBuffer> out(kutil::container::SystemBuffer::create());
    out->allocate(8192);
    if (mode == 0) {
        listener.keyExchange = "cipher=AES_128_CBC username=admin padding=PKCS7_16 algorithm=MD5 nonce=n";
        kmedia::transport::MultipartHandler handler("client", &listener, true);
        handler.setReadBuffer(in);
        handler.setWriteBuffer(out);
        handler.setBoundary("bnd");
        feed(handler, *in, data, size, fragment);
    } else if (mode <= 2) {
        kmedia::transport::MultitransHandler handler("rtsp://127.0.0.1/multitrans", &listener, mode == 1);
        handler.setReadBuffer(in);
        handler.setWriteBuffer(out);
        // The fragment is odd exactly when data[1] is even, so one byte settles both choices.
        if (fragment % 2) handler.setStreamContentType(true, "image/jpeg");
        kmedia::transport::DataPartHeader h;
        h.handshake = true;
        handler.writeText(h, "");
        feed(handler, *in, data, size, fragment);
    } else {
        const std::string text(reinterpret_cast<const char*>(data), size);
        kmedia::transport::KeyExchangeValues v;
        kmedia::transport::readKeyExchange(text, &v);
        // The same bytes serve as key-exchange text and, below, as the payload to encrypt.
        listener.keyExchange = text;
        kmedia::transport::MultipartHandler handler("client", &listener, false);
        handler.setWriteBuffer(out);
        kmedia::transport::DataPartHeader h;
        h.encrypted = true;
        handler.writeData(h, data, static_cast<int>(size));
    }
    return 0;
}
