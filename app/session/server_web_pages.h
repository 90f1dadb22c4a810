#pragma once

#include <QString>
#include <list>
#include <string>
#include <vector>

// The management server's web pages a session offers as tabs: which page
// keys the server named, at which address each tab loads. The pages are
// reached with the login's own session, so without one no page is offered.
class ServerWebPages {
public:
    static constexpr int kTvWallPage = 100;
    static constexpr int kDevicePage = 5;
    static constexpr int kMapPage = 101;

    struct Page {
        int pageId = 0;
        QString url;
        bool operator==(const Page& other) const { return pageId == other.pageId && url == other.url; }
    };

    // In tab order (TV wall, device management, map); unknown keys are
    // ignored. Empty when `sessionToken` is empty or the address or port is
    // refused (see ServerPageUrl).
    static std::vector<Page> pagesOf(const std::list<std::string>& offered, const QString& serverAddress, int port,
                                     const std::string& sessionToken);
};
