/*
 * Checks how ServerWebPages::pagesOf turns the keys a server offers into tabs, each a page id with
 * its address. The address rules match those of ServerPageUrl: an address that cannot form a plain
 * https origin gives no tab. An empty session token also gives none, whatever is offered.
 */
#include "app/session/server_web_pages.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace {

using Page = ServerWebPages::Page;

// The expected order is 100, 5, 101, so tabs follow neither the offered order nor the size of the
// id. For example, map, equipment, tvWall comes out as TV wall, equipment, map.
TEST(ServerWebPagesRules, OfferedKeysBecomeTabsWithTheirAddresses) {
    const QString tv = QStringLiteral("https://127.0.0.1:8443/#/utilityTvWall");
    const QString device = QStringLiteral("https://127.0.0.1:8443/#/utilityEquipment");
    const QString map = QStringLiteral("https://127.0.0.1:8443/#/utilityMap");
    const struct {
        const char* name;
        std::list<std::string> offered;
        const char* address;
        std::string token;
        std::vector<Page> pages;
    } kRows[] = {
        {"the TV wall alone", {"tvWall"}, "127.0.0.1", "s1", {{100, tv}}},
        {"all three, in tab order whatever the server's order",
         {"map", "equipment", "tvWall"}, "https://127.0.0.1", "s1", {{100, tv}, {5, device}, {101, map}}},
        {"unknown keys are ignored", {"report", "map"}, "127.0.0.1", "s1", {{101, map}}},
        {"nothing offered", {}, "127.0.0.1", "s1", {}},
        {"no session of this login: no page", {"tvWall", "map"}, "127.0.0.1", "", {}},
        {"an address with a path gives no page", {"tvWall"}, "127.0.0.1/other", "s1", {}},
        {"an address with user-info gives no page", {"tvWall"}, "me@127.0.0.1", "s1", {}},
        {"an address with spaces gives no page", {"tvWall"}, "127.0.0.1 x", "s1", {}},
        {"a bare IPv6 address, as the login stores it", {"tvWall"}, "::1", "s1",
         {{100, QStringLiteral("https://[::1]:8443/#/utilityTvWall")}}},
        {"a bracketed IPv6 address", {"map"}, "[2001:db8::8]", "s1",
         {{101, QStringLiteral("https://[2001:db8::8]:8443/#/utilityMap")}}},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        // The port is passed apart from the address, and each expected address carries it.
        EXPECT_EQ(ServerWebPages::pagesOf(row.offered, QString::fromUtf8(row.address), 8443, row.token), row.pages);
    }
}

}  // namespace
