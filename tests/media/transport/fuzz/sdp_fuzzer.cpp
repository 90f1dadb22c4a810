// libFuzzer target: a session description as a DESCRIBE body brings it,
// read whole and cut short where the input chooses (a body's length is the
// server's word). Every value must stay within the text it came from, and
// reading the same text twice must give the same description.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/transport/rtsp_session_description.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

using kmedia::transport::MediaEntry;
using kmedia::transport::SessionDescription;

void checkEntry(const MediaEntry& m, size_t size) {
    if (m.encodingName.size() > size || m.trackId < -1 || m.clockRate < 0 || m.payloadType < 0) std::abort();
}

bool same(const SessionDescription& a, const SessionDescription& b) {
    auto sameEntry = [](const MediaEntry& x, const MediaEntry& y) {
        return x.trackId == y.trackId && x.clockRate == y.clockRate && x.payloadType == y.payloadType &&
               x.encodingName == y.encodingName;
    };
    return sameEntry(a.audio, b.audio) && sameEntry(a.video, b.video) && a.controlPrefix == b.controlPrefix &&
           a.aacChannels == b.aacChannels && a.aacMode == b.aacMode && a.aacProfile == b.aacProfile &&
           a.auHeaderBits == b.auHeaderBits && a.auHeaderBitsNext == b.auHeaderBitsNext &&
           std::memcmp(a.adtsTemplate, b.adtsTemplate, sizeof a.adtsTemplate) == 0;
}

void parseAndCheck(const char* text, size_t size) {
    SessionDescription d;
    // A reused description must be reset, not merged into.
    d.aacMode = "stale";
    d.video.trackId = 7;
    kmedia::transport::parseSessionDescription(text, size, &d);
    checkEntry(d.audio, size);
    checkEntry(d.video, size);
    if (d.controlPrefix != "" && d.controlPrefix != "trackID=" && d.controlPrefix != "track") std::abort();
    if (d.aacMode.size() > size || d.aacChannels < 0 || d.auHeaderBits < 0 || d.auHeaderBitsNext < 0) std::abort();
    if (d.aacProfile < -1 || d.aacProfile > 30) std::abort();
    SessionDescription again;
    kmedia::transport::parseSessionDescription(text, size, &again);
    if (!same(d, again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halvo::fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // A copy of exactly the body's bytes: nothing may be read after it.
    const size_t n = size - 1;
    char* text = static_cast<char*>(std::malloc(n));
    std::memcpy(text, data + 1, n);
    parseAndCheck(text, n);
    parseAndCheck(text, data[0] * n / 256);
    std::free(text);
    kmedia::transport::parseSessionDescription(nullptr, 0, nullptr);
    return 0;
}
