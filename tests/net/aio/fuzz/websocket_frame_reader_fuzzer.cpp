// libFuzzer entry for the reader of a WebSocket server's frames. The stream
// is read whole and as a transport offers it (what the reader leaves comes
// again with newer bytes); both must give the same messages and failure.
// The extra byte may make the owner reset the reader from inside its sink
// at one message, as the client does when an exchange ends.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "net/aio/websocket_frame_reader.h"
#include "tests/net/aio/fuzz/fuzz_input.h"
#include "tests/support/fuzz/fuzz_check.h"

namespace {

using knet::aio::WebSocketFrameReader;
using Failure = WebSocketFrameReader::Failure;

struct Read {
    std::vector<std::pair<int32_t, std::string>> events;
    Failure failure = Failure::kNone;
    std::string pending;
};

Read readStream(const std::string& stream, const std::vector<size_t>& fragments, int resetAt) {
    WebSocketFrameReader reader;
    Read out;
    size_t at = 0;
    const std::vector<size_t> whole{stream.size()};
    for (size_t n : fragments.empty() ? whole : fragments) {
        out.pending.append(stream, at, n);
        at += n;
        for (;;) {
            // An exact-size copy, so that a read past the bytes is caught.
            const std::vector<char> copy(out.pending.begin(), out.pending.end());
            const char* begin = copy.data();
            const int32_t length = static_cast<int32_t>(copy.size());
            const auto r = reader.read(begin, length, [&](int32_t op, const char* p, int64_t len, int32_t rest) {
                FUZZ_CHECK(op >= 0 && op <= 15 && op != WebSocketFrameReader::kContinuation);
                FUZZ_CHECK(len >= 0 && len <= WebSocketFrameReader::kMaxMessageBytes);
                FUZZ_CHECK(rest >= 0 && rest < length);
                if (op >= WebSocketFrameReader::kClose) FUZZ_CHECK(len <= WebSocketFrameReader::kMaxControlBytes);
                if (op > WebSocketFrameReader::kBinary && op != WebSocketFrameReader::kClose &&
                    op != WebSocketFrameReader::kPing && op != WebSocketFrameReader::kPong) {
                    FUZZ_CHECK(p == nullptr && len == 0);
                }
                if (len > 0) FUZZ_CHECK(p != nullptr);
                // A payload taken from the bytes at hand lies inside them.
                if (len > 0 && p >= begin && p < begin + length) FUZZ_CHECK(p + len <= begin + length - rest);
                out.events.emplace_back(op, len > 0 ? std::string(p, static_cast<size_t>(len)) : std::string());
                if (static_cast<int>(out.events.size()) == resetAt) {
                    reader.reset();
                    return false;
                }
                return true;
            });
            FUZZ_CHECK(r.consumed >= 0 && r.consumed <= length);
            FUZZ_CHECK(reader.pendingBytes() <= WebSocketFrameReader::kMaxMessageBytes);
            out.pending.erase(0, static_cast<size_t>(r.consumed));
            if (r.failure != Failure::kNone) {
                FUZZ_CHECK(static_cast<int32_t>(r.failure) <= static_cast<int32_t>(Failure::kBadControl));
                FUZZ_CHECK(WebSocketFrameReader::failureText(r.failure) != nullptr);
                out.failure = r.failure;
                return out;
            }
            if (r.consumed == 0 || out.pending.empty()) break;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    halvo::fuzz::Input in;
    if (!halvo::fuzz::readInput(data, size, 1 << 20, in)) return 0;
    const int resetAt = in.extra < 16 ? in.extra : 0;
    const Read whole = readStream(in.stream, {}, resetAt);
    if (in.fragments.empty()) return 0;
    const Read split = readStream(in.stream, in.fragments, resetAt);
    FUZZ_CHECK(split.failure == whole.failure && split.events == whole.events);
    if (whole.failure == Failure::kNone) FUZZ_CHECK(split.pending == whole.pending);
    return 0;
}
