/*
 * Checks the strings that identify a push client to its server, with no connection made: the
 * handshake path, the text that is signed, the signature over it and the host taken from a server
 * URL. Each is a static function of its arguments, so the tests are tables of inputs and exact
 * results. The signing text feeds the signature, which is compared with an HMAC-SHA1 computed by
 * openssl.
 */
#include <gtest/gtest.h>

#include <string>

#include "business/halvo/message_push_service.h"
#include "tests/net/gateway/cloud_test_support.h"

namespace {

using kbusiness::message::MessagePushService;
using kbusiness::message::PushClientInfo;

PushClientInfo linuxInfo() {
    return {"HalvoSystem_Windows", "1A2B3C4D-0001-4002-8003-A0B1C2D3E4F5", "Linux 6.1", "1.2.3.4", "Unknown",
            "zh-CN", "Debian GNU/Linux 12"};
}

TEST(MessagePushServiceTest, QueryAndSigningText) {
    struct Case {
        const char* name;
        PushClientInfo info;
        const char* path;
        const char* signing;
    };
    // Each parameter after ospf brings its own '&', so without ospf the path goes on with
    // "?&appVer=", and with nothing set it ends at the '?'. An empty value drops its name from the
    // path too, while the signing text keeps it, as in "appVer=,".
    PushClientInfo noOspf = linuxInfo();
    noOspf.ospf.clear();
    PushClientInfo gaps = linuxInfo();
    gaps.appVer.clear();
    gaps.model.clear();
    PushClientInfo raw = linuxInfo();
    raw.model = "Büro PC~1/a+b";
    const Case cases[] = {
        {"all", linuxInfo(),
         "/v1/websocket?ospf=Linux%206.1&appVer=1.2.3.4&netType=Unknown&locale=zh-CN&model=Debian%20GNU%2fLinux%2012"
         "&appType=HalvoSystem_Windows",
         "{Terminal-UUID=1A2B3C4D-0001-4002-8003-A0B1C2D3E4F5,appType=HalvoSystem_Windows,appVer=1.2.3.4,"
         "locale=zh-CN,model=Debian GNU/Linux 12,netType=Unknown,ospf=Linux 6.1}"},
        {"empty ospf starts with &", noOspf,
         "/v1/websocket?&appVer=1.2.3.4&netType=Unknown&locale=zh-CN&model=Debian%20GNU%2fLinux%2012"
         "&appType=HalvoSystem_Windows",
         nullptr},
        {"empty values left out", gaps,
         "/v1/websocket?ospf=Linux%206.1&netType=Unknown&locale=zh-CN&appType=HalvoSystem_Windows", nullptr},
        {"non-ASCII lower-case hex, raw when signed", raw,
         "/v1/websocket?ospf=Linux%206.1&appVer=1.2.3.4&netType=Unknown&locale=zh-CN&model=B%c3%bcro%20PC~1%2fa%2bb"
         "&appType=HalvoSystem_Windows",
         "{Terminal-UUID=1A2B3C4D-0001-4002-8003-A0B1C2D3E4F5,appType=HalvoSystem_Windows,appVer=1.2.3.4,"
         "locale=zh-CN,model=Büro PC~1/a+b,netType=Unknown,ospf=Linux 6.1}"},
        {"nothing", PushClientInfo{}, "/v1/websocket?",
         "{Terminal-UUID=,appType=,appVer=,locale=,model=,netType=,ospf=}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MessagePushService::handshakePath(c.info), c.path);
        if (c.signing) { EXPECT_EQ(MessagePushService::signingText(c.info), c.signing); }
        const std::string key = "e4d3c2b1-a0f9-4e8d-8c7b-6a5f4e3d2c1b";
        // The key is used as text, dashes included, and the message is the unescaped signing text,
        // not the path.
        EXPECT_EQ(MessagePushService::signature(c.info, key),
                  halvo::test::cloud::opensslHmacSha1(key, MessagePushService::signingText(c.info)));
    }
}

TEST(MessagePushServiceTest, HostOfTheServerUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://push.example", "push.example"},
        {"https://push.example:8443/base?x=1", "push.example"},
        {"https://user:pw@push.example/", "push.example"},
        {"https://[::1]:51553", "::1"},
        {"push.example", "push.example"},
        {"", ""},
    };
    // Scheme, user info, port, path and the brackets of an IPv6 address are all dropped; a bare
    // host passes unchanged.
    for (const auto& [url, host] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(MessagePushService::hostOf(url), host);
    }
}

}  // namespace
