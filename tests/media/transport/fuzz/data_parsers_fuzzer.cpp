// libFuzzer target: device bytes straight into the multipart and multitrans
// parsers, on a receive ring whose size the input chooses (small rings reach
// the full-ring paths the handlers' fixed ring never does), fed in
// fragments, with every copy operation taking the units out in pieces.
// Input: kind (0 multipart, 1 strict and 2 lax multitrans), ring size,
// fragment size, copy pattern, for multipart a boundary (its length, then
// its bytes), then the stream; kind 3 makes a well-formed stream of the
// input instead (see roundTrip).
// A caller relies on: answers among the documented ones, the bytes a unit
// announces lying in the ring, every call either taking bytes or asking
// for more, and the units of a well-formed stream coming out unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/transport/multipart_parser.h"
#include "media/transport/multitrans_parser.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/container/byte_buffer.h"
#include "util/container/system_buffer.h"

namespace {

using kmedia::transport::MultipartParser;
using kmedia::transport::MultitransParser;
using kmedia::transport::NetDeviceDataParser;
using kutil::container::ByteBuffer;
using kutil::container::SystemBuffer;

// Takes out what the unit has ready, in the way `how` names, appending the
// bytes handed out to `got`; the answer of the copy operation.
int copyOut(NetDeviceDataParser& parser, uint8_t how, const std::shared_ptr<SystemBuffer>& scratch,
            std::string* got) {
    const int32_t before = parser.bodyRemaining();
    int r = 0;
    switch (how % 4) {
    case 0:
        r = parser.copyToCallback(nullptr, [how, got](void*, const uint8_t* d, int n) {
            FUZZ_CHECK(n > 0);
            const int taken = how & 0x10 ? (n + 1) / 2 : n;
            got->append(reinterpret_cast<const char*>(d), static_cast<size_t>(taken));
            return kutil::Result<int, int>::ofValue(taken);
        });
        break;
    case 1: {
        std::vector<uint8_t> out(1 + how / 4);
        int copied = -1;
        r = parser.copyToArray(static_cast<int>(out.size()), &copied, out.data());
        FUZZ_CHECK(copied >= 0 && copied <= static_cast<int>(out.size()));
        FUZZ_CHECK(copied == before - parser.bodyRemaining());
        got->append(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(copied));
        break;
    }
    case 2: {
        std::vector<uint8_t> storage(1 + how);
        ByteBuffer out(storage.data(), static_cast<int32_t>(storage.size()), ByteBuffer::WriteMode);
        r = parser.copyToByteBuffer(out);
        const int32_t taken = before - parser.bodyRemaining();
        FUZZ_CHECK(taken >= 0 && taken <= static_cast<int32_t>(storage.size()));
        got->append(reinterpret_cast<const char*>(storage.data()), static_cast<size_t>(taken));
        break;
    }
    default: {
        scratch->reset();
        r = parser.copyToBuffer(scratch);
        const int32_t taken = scratch->readableSize();
        FUZZ_CHECK(taken == before - parser.bodyRemaining());
        std::string bytes(static_cast<size_t>(taken), '\0');
        if (taken > 0) scratch->peek(0, taken, bytes.data());
        got->append(bytes);
        break;
    }
    }
    FUZZ_CHECK(r == -2 || r == 0 || r == 1);
    FUZZ_CHECK(parser.bodyRemaining() >= 0 && parser.bodyRemaining() <= before);
    return r;
}

// What a well-formed stream made of the input must come out as: each
// unit's bytes (a frame with its interleave header), in order.
struct Unit {
    int answer;  // 0 a part, 2 a frame, 3 a message
    int32_t status = 200;
    std::string bytes;
};

// Kind 3: a well-formed stream of parts (or of frames and messages) made
// from the input, on a ring that holds any unit: every unit comes out
// whole and unchanged, however the bytes are cut. Each unit is a byte of
// kind and length (high bits), a byte of length, then its body.
bool makeStream(const uint8_t* data, size_t size, bool multipart, std::string* stream, std::vector<Unit>* units) {
    const std::string line = "--bnd\r\n";
    while (size >= 2) {
        const int32_t length = std::min<size_t>((data[0] & 3) << 8 | data[1], size - 2);
        const uint8_t type = data[0] >> 2;
        Unit u;
        u.bytes.assign(reinterpret_cast<const char*>(data + 2), static_cast<size_t>(length));
        data += 2 + length;
        size -= 2 + length;
        if (multipart) {
            // A body holding a whole boundary line is the device's mistake.
            if (u.bytes.find(line) != std::string::npos) return false;
            static const char* const kTypes[] = {"video/mp2t", "application/json", "audio/g711a", "text/http-header"};
            u.answer = 0;
            *stream += line + "X-Session-Id: " + std::to_string(type) + "\r\nContent-Type: " + kTypes[type % 4] +
                       "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + u.bytes + "\r\n";
        } else if (type & 1) {
            u.answer = 3;
            u.status = type & 2 ? 401 : 200;
            *stream += std::string("RTSP/1.0 ") + (type & 2 ? "401 Unauthorized" : "200 OK") + "\r\nCSeq: " +
                       std::to_string(units->size()) + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" +
                       u.bytes;
        } else {
            u.answer = 2;
            u.bytes = std::string{'$', static_cast<char>(type >> 1), static_cast<char>(length >> 8),
                                  static_cast<char>(length & 0xff)} + u.bytes;
            *stream += u.bytes;
        }
        units->push_back(std::move(u));
    }
    // The end: the end boundary line; a message, by which a strict parser
    // sees that the last frame ended.
    if (multipart) {
        *stream += "--bnd--\r\n";
    } else {
        *stream += "RTSP/1.0 200 OK\r\nCSeq: 99\r\n\r\n";
        units->push_back(Unit{3, 200, {}});
    }
    return true;
}

int roundTrip(const uint8_t* data, size_t size) {
    const int32_t capacity = 2048 + data[0] * 16;
    const size_t fragment = 1 + data[1] * 3;
    uint8_t pattern = data[2];
    const bool multipart = data[3] & 1;
    const bool strict = data[3] & 2;
    std::string stream;
    std::vector<Unit> expected;
    if (!makeStream(data + 4, size - 4, multipart, &stream, &expected)) return 0;

    std::shared_ptr<SystemBuffer> ring(SystemBuffer::create());
    ring->allocate(capacity);
    std::shared_ptr<SystemBuffer> scratch(SystemBuffer::create());
    // Room for one byte at least: a copy of a ready unit always takes some.
    scratch->allocate(2 + pattern * 4);
    MultipartParser part;
    MultitransParser trans(strict);
    NetDeviceDataParser& parser = multipart ? static_cast<NetDeviceDataParser&>(part) : trans;
    part.setBoundary("--bnd");
    parser.setBuffer(ring);
    std::vector<Unit> got;
    uint32_t last = 0;
    size_t at = 0;
    bool ended = false;
    for (int rounds = 0; !ended; ++rounds) {
        FUZZ_CHECK(rounds < 400000);
        const int32_t readable = ring->readableSize();
        const int r = parser.parse();
        FUZZ_CHECK(r != -1);
        ended = r == 1;
        const uint32_t unit = multipart ? part.partNumber() : trans.unitNumber();
        if ((r == 0 || r == 2 || r == 3) && unit != last) {
            last = unit;
            FUZZ_CHECK(got.size() < expected.size());
            got.push_back(Unit{r, r == 3 ? trans.statusCode() : 200, {}});
        }
        const bool pending = parser.bodyRemaining() > 0 || part.pendingSkip() > 0;
        if ((r == 0 || r == -2 || r == -3 || r == 2 || r == 3) && pending) {
            if (multipart || r == 2 || r == 3) {
                FUZZ_CHECK(!got.empty());
                const int32_t before = ring->readableSize();
                copyOut(parser, pattern, scratch, &got.back().bytes);
                pattern = static_cast<uint8_t>(pattern * 31 + 7);
                if (ring->readableSize() != before) continue;
            }
        }
        // A unit answered is followed by a parse for the next one.
        if (r == -2 || r == 0 || r == 3 || ring->readableSize() != readable) continue;
        const size_t n = std::min({stream.size() - at, fragment, static_cast<size_t>(ring->writableSize())});
        if (n == 0) break;
        ring->write(stream.data() + at, static_cast<int32_t>(n));
        at += n;
    }
    // The end boundary is known before its line's "\r\n" has come.
    FUZZ_CHECK(at + (multipart ? 2 : 0) >= stream.size());
    FUZZ_CHECK(!multipart || ended);
    FUZZ_CHECK(got.size() == expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        FUZZ_CHECK(got[i].answer == expected[i].answer);
        FUZZ_CHECK(got[i].status == expected[i].status);
        FUZZ_CHECK(got[i].bytes == expected[i].bytes);
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 5) return 0;
    if (data[0] % 4 == 3) return roundTrip(data + 1, size - 1);
    const uint8_t kind = data[0] % 4;
    const int32_t capacity = 16 + data[1] * 16;
    const size_t fragment = 1 + data[2] * 3;
    uint8_t pattern = data[3];
    data += 4;
    size -= 4;

    std::shared_ptr<SystemBuffer> ring(SystemBuffer::create());
    ring->allocate(capacity);
    std::shared_ptr<SystemBuffer> scratch(SystemBuffer::create());
    // Room for one byte at least: a copy of a ready unit always takes some.
    scratch->allocate(2 + pattern * 4);
    std::unique_ptr<NetDeviceDataParser> parser;
    MultipartParser* multipart = nullptr;
    if (kind == 0) {
        const size_t n = std::min<size_t>(data[0], size - 1);
        const std::string boundary(reinterpret_cast<const char*>(data + 1), n);
        data += 1 + n;
        size -= 1 + n;
        auto p = std::make_unique<MultipartParser>();
        const bool taken = p->setBoundary(boundary);
        FUZZ_CHECK(taken == (boundary.size() <= 70));
        multipart = p.get();
        parser = std::move(p);
    } else {
        parser = std::make_unique<MultitransParser>(kind == 1);
    }
    parser->setBuffer(ring);

    size_t at = 0;
    uint32_t lastUnit = 0;
    std::string sink;
    // Every round takes bytes, feeds bytes or ends; the bound catches one
    // that does none of them.
    for (int rounds = 0;; ++rounds) {
        FUZZ_CHECK(rounds < 200000);
        const int32_t readable = ring->readableSize();
        const int r = parser->parse();
        const int32_t now = ring->readableSize();
        FUZZ_CHECK(now <= readable);
        // A multitrans message's body is counted before it has come; it is
        // ready, all in the ring, once the message is answered.
        const bool ready = multipart || r == 2 || r == 3;
        FUZZ_CHECK(parser->bodyRemaining() >= 0 && (!ready || parser->bodyRemaining() <= now));
        if (multipart) {
            FUZZ_CHECK(r >= -3 && r <= 1);
            FUZZ_CHECK(multipart->pendingSkip() >= 0);
            const int32_t length = parser->header().contentLength;
            if (r == 0) FUZZ_CHECK(length >= 0 && length <= capacity - 2);
        } else {
            FUZZ_CHECK(r == -3 || r == -2 || r == -1 || r == 2 || r == 3);
            // A new frame holds at least its interleave header; one handed
            // out in part is offered again with what is left.
            const uint32_t unit = static_cast<MultitransParser&>(*parser).unitNumber();
            if (r == 2 && unit != lastUnit) FUZZ_CHECK(parser->bodyRemaining() >= 4);
            if (r == 2 || r == 3) lastUnit = unit;
        }
        if (r == -1 || r == 1) return 0;
        if (ready && parser->bodyRemaining() > 0) {
            copyOut(*parser, pattern, scratch, &sink);
            pattern = static_cast<uint8_t>(pattern * 31 + 7);
            sink.clear();
            if (now != ring->readableSize()) continue;
        } else if (multipart && multipart->pendingSkip() > 0) {
            // A boundary line queued behind a body that is all out: a copy of
            // nothing drops it.
            copyOut(*parser, pattern, scratch, &sink);
            if (now != ring->readableSize()) continue;
        } else if (r == -2 || r == 0 || r == 3 || now != readable) {
            continue;
        }
        // Nothing moved: more bytes, or the end of the stream.
        const size_t n = std::min({size - at, fragment, static_cast<size_t>(ring->writableSize())});
        if (n == 0) return 0;
        ring->write(data + at, static_cast<int32_t>(n));
        at += n;
    }
}
