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

TEST(ServerPageUrlRules, EachPageKeepsItsFragment) {
    EXPECT_EQ(ServerPageUrl::build("10.0.0.5", 443, ServerPageUrl::kEquipmentFragment),
              QStringLiteral("https://10.0.0.5:443/#/utilityEquipment"));
    EXPECT_EQ(ServerPageUrl::build("10.0.0.5", 443, ServerPageUrl::kMapFragment),
              QStringLiteral("https://10.0.0.5:443/#/utilityMap"));
}

}  // namespace
