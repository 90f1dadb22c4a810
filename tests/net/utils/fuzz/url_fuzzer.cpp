// libFuzzer entry for the URL splitters fed with URLs and host:port texts
// from cloud replies and settings (built by run_fuzzers.sh with clang, ASan
// and UBSan). The first two bytes are the default port splitHostPort gets
// (little end first, as a signed 16-bit value); the rest is the text. Every
// result must keep to what the callers rely on: pieces that lie inside the
// text, ports of the stated forms.

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/utils/url.h"
#include "tests/support/fuzz/fuzz_check.h"

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// One splitter with every output asked for: a host is the text's beginning,
// a path its end from a '/', and a refusal still leaves outputs it did not
// reach as the caller preset them.
void checkSplit(bool (*split)(const std::string&, std::string*, int*, std::string*), const std::string& url) {
    std::string host = "\x01unset";
    std::string path = "\x01unset";
    int port = -7;
    const bool ok = split(url, &host, &port, &path);
    if (host != "\x01unset") FUZZ_CHECK(host.size() <= url.size() && url.compare(0, host.size(), host) == 0);
    if (path != "\x01unset") {
        FUZZ_CHECK(!path.empty() && path[0] == '/' && path.size() <= url.size());
        FUZZ_CHECK(url.compare(url.size() - path.size(), path.size(), path) == 0);
    }
    if (!ok) return;
    FUZZ_CHECK(!url.empty());
    // Asked without outputs, the same text is judged the same way or more
    // leniently (host and port are then not checked).
    FUZZ_CHECK(split(url, nullptr, nullptr, nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 2 || size > 4096) return 0;
    const int defaultPort = static_cast<int16_t>(data[0] | (data[1] << 8));
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    checkSplit(knet::utils::splitUrl, text);
    {
        std::string host;
        int port = -1;
        std::string path;
        if (knet::utils::parseUrl(text, &host, &port, &path)) {
            FUZZ_CHECK(startsWith(text, "http://") || startsWith(text, "https://"));
        }
        if (knet::utils::parseRtspUrl(text, &host, &port, &path)) FUZZ_CHECK(startsWith(text, "rtsp://"));
    }
    checkSplit(knet::utils::parseUrl, text);
    checkSplit(knet::utils::parseRtspUrl, text);

    int schemePort = 0;
    const char* rest = knet::utils::defaultPortOfUrl(text, &schemePort);
    FUZZ_CHECK(rest >= text.c_str() && rest <= text.c_str() + text.size());
    FUZZ_CHECK(schemePort == 80 || schemePort == 443 || schemePort == 554 || schemePort == -1);
    FUZZ_CHECK((schemePort == -1) == (rest == text.c_str()));
    FUZZ_CHECK(knet::utils::defaultPortOfUrl(text, nullptr) == rest);

    std::string host = "unset";
    int port = -7;
    knet::utils::splitHostPort(text, defaultPort, &host, &port);
    FUZZ_CHECK(host.size() <= 64 && host.find(':') == std::string::npos);
    // Up to five digits, or the scheme's port, or the caller's default.
    FUZZ_CHECK((port >= 0 && port <= 99999) || port == defaultPort);

    const std::string bracketed = knet::utils::urlHost(text);
    FUZZ_CHECK(bracketed == text || bracketed == "[" + text + "]");
    return 0;
}
