#pragma once

#include <memory>
#include <string>

class HalvoDeviceTreeLoader;
class HalvoMainWindow;
class HalvoProjectFlow;
class PreviewWidget;

// The live preview page in the main window's preview tab, and the shell's
// calls of it: the user's window configuration and layouts after a login,
// the device tree of the current project, the tree's end of load, and the
// window services' page requests. GUI thread only; lives from the window's
// construction to its end (the window owns the page).
class PreviewPageHookup {
public:
    explicit PreviewPageHookup(HalvoMainWindow& window);
    ~PreviewPageHookup();
    PreviewPageHookup(const PreviewPageHookup&) = delete;
    PreviewPageHookup& operator=(const PreviewPageHookup&) = delete;

    PreviewWidget* page() const { return page_; }
    // After a login: windowConfig.db of the user, the stored windows and
    // layout, the user's custom layouts.
    void openWindowConfig(const std::string& userFolder);
    // After a login whose window configuration cannot be keyed: the page
    // keeps no windows, layout or custom layouts of the user before, and
    // stores none of this user's.
    void closeWindowConfig();
    // The current project's tree; a different project than the last one
    // closes the windows first.
    void reloadDeviceTree();
    // Whether the tree's next load may start from its cache.
    void setTreeUseCache(bool useCache);
    // After a login, before the user's stores open: the tree loader leaves
    // another user's load and devices behind; it starts no load. The next
    // project reset counts as no change of project.
    void resetTreeForCurrentUser();
    // The group tab of a server whose groups are not kept per project goes
    // back to the root project through the session's project side. One
    // connection however often this is called; it goes with either end.
    void followProjectFlow(HalvoProjectFlow& projects);

private:
    HalvoMainWindow& window_;
    PreviewWidget* page_ = nullptr;  // owned by the window
    std::shared_ptr<HalvoDeviceTreeLoader> loader_;
    std::string loadedProject_;
};
