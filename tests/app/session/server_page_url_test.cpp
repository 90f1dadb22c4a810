#include "app/session/server_page_url.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerPageUrlRules, AddressTable) {
    const struct {
        const char* address;
        int port;
        const char* url;  // empty: no page
    } kRows[] = {
        {"127.0.0.1", 8443, "https://127.0.0.1:8443/#/utilityTvWall"},
        {" 127.0.0.1 ", 8443, "https://127.0.0.1:8443/#/utilityTvWall"},
        {"https://127.0.0.1", 8443, "https://127.0.0.1:8443/#/utilityTvWall"},
        {"http://127.0.0.1/", 8443, "https://127.0.0.1:8443/#/utilityTvWall"},
        {"vms.example.com", 443, "https://vms.example.com:443/#/utilityTvWall"},
        {"VMS.Example.com", 1, "https://vms.example.com:1/#/utilityTvWall"},
        // A bare IPv6 address, as the login stores it, is bracketed.
        {"::1", 8443, "https://[::1]:8443/#/utilityTvWall"},
        {" 2001:DB8::8 ", 443, "https://[2001:db8::8]:443/#/utilityTvWall"},
        {"::ffff:10.0.0.5", 8443, "https://[::ffff:10.0.0.5]:8443/#/utilityTvWall"},
        {"[::1]", 8443, "https://[::1]:8443/#/utilityTvWall"},
        {"https://[2001:db8::8]", 8443, "https://[2001:db8::8]:8443/#/utilityTvWall"},
        {"[::1]:9000", 8443, ""},
        {"::1/path", 8443, ""},
        {"[::1", 8443, ""},
        {"vms.example.com:9000", 8443, ""},
        {"", 8443, ""},
        {"127.0.0.1", 0, ""},
        {"127.0.0.1", 65536, ""},
        {"127.0.0.1", -1, ""},
        {"evil.example/path", 8443, ""},
        {"user:pw@127.0.0.1", 8443, ""},
        {"user@127.0.0.1", 8443, ""},
        {"127.0.0.1:9000", 8443, ""},
        {"127.0.0.1 evil", 8443, ""},
        {"127.0.0.1?x=1", 8443, ""},
        {"127.0.0.1#frag", 8443, ""},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(std::string(row.address) + " " + std::to_string(row.port));
        EXPECT_EQ(ServerPageUrl::build(row.address, row.port, ServerPageUrl::kTvWallFragment).toStdString(), row.url);
    }
}

// The login keeps and pins an international name in its ASCII ("xn--")
// form, and the pages' certificate is looked up under the host given here:
// one spelling, whichever form the address was typed in and whether or not
// Qt would show the name decoded (it does for ".de" and ".cn").
TEST(ServerPageUrlRules, TheHostIsSpelledAsTheLoginPinsIt) {
    const struct {
        const char* address;
        const char* host;  // empty: no page
    } kRows[] = {
        {"xn--bcher-kva.de", "xn--bcher-kva.de"},
        {"bücher.de", "xn--bcher-kva.de"},
        {"https://BÜCHER.de", "xn--bcher-kva.de"},
        {"xn--fsqu00a.cn", "xn--fsqu00a.cn"},
        {"例子.cn", "xn--fsqu00a.cn"},
        {"bücher.example", "xn--bcher-kva.example"},
        {"VMS.Example.com", "vms.example.com"},
        {"10.0.0.5", "10.0.0.5"},
        {"::1", "::1"},
        {"[2001:DB8::8]", "2001:db8::8"},
        {"bücher.de:9000", ""},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(ServerPageUrl::normaliseHost(QString::fromUtf8(row.address)).toStdString(), row.host);
    }
}

TEST(ServerPageUrlRules, EachPageKeepsItsFragment) {
    EXPECT_EQ(ServerPageUrl::build("10.0.0.5", 443, ServerPageUrl::kEquipmentFragment),
              QStringLiteral("https://10.0.0.5:443/#/utilityEquipment"));
    EXPECT_EQ(ServerPageUrl::build("10.0.0.5", 443, ServerPageUrl::kMapFragment),
              QStringLiteral("https://10.0.0.5:443/#/utilityMap"));
}

}  // namespace
