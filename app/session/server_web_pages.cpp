/*
 * Walks a fixed table of known pages and keeps those the server named, building each address from
 * the configured server.
 */
#include "app/session/server_web_pages.h"

#include <algorithm>

#include "app/session/server_page_url.h"

std::vector<ServerWebPages::Page> ServerWebPages::pagesOf(const std::list<std::string>& offered,
                                                          const QString& serverAddress, int port,
                                                          const std::string& sessionToken) {
    std::vector<Page> pages;
    // Checked first, so without a session the address is not even looked at.
    if (sessionToken.empty()) return pages;
    struct Known {
        const char* key;
        int pageId;
        const char* fragment;
    };
    static const Known kKnown[] = {
        {"tvWall", kTvWallPage, ServerPageUrl::kTvWallFragment},
        {"equipment", kDevicePage, ServerPageUrl::kEquipmentFragment},
        {"map", kMapPage, ServerPageUrl::kMapFragment},
    };
    // The table drives the loop, not the server's list: the tab order stays fixed and a key named
    // twice still gives one tab.
    for (const Known& known : kKnown) {
        if (std::find(offered.begin(), offered.end(), known.key) == offered.end()) continue;
        const QString url = ServerPageUrl::build(serverAddress, port, QString::fromLatin1(known.fragment));
        // Host and port are the same for each page, so a refusal drops the whole result.
        if (url.isEmpty()) return {};
        pages.push_back({known.pageId, url});
    }
    return pages;
}
