#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "app/devicetree/device_tree_meta_types.h"
#include "business/halvo/project.h"

namespace knet::gateway {
class ServiceGateway;
}
namespace kbusiness::HalvoBusiness {
class ProjectRegionTreeLoader;
}

// The operator's project seen from the screens: loads of the project tree,
// the request that makes a project current (remembered under
// "currentProjectID" of the device-tree cache), and queries on the cached
// projects that need no instance.
//
// Threads: made, called and destroyed on the GUI thread (the application's).
// The tree loader's and the platform's callbacks run on the gateway's worker
// thread; they hold only a weak reference and post to the GUI thread, which
// takes it there, so the last reference never drops on a worker and nothing
// is emitted once the owner let go. Every signal is emitted on the GUI
// thread; the two Internal signals' slots read and write the stored current
// id. An answer counts only in the session it was asked in: the loaders
// outlive a logout, and the last user's late answer would otherwise become
// the next user's current project. Always held by a shared_ptr (create()).
class HalvoProjectLoader : public QObject, public std::enable_shared_from_this<HalvoProjectLoader> {
    Q_OBJECT
public:
    using Project = kbusiness::HalvoBusiness::project::Project;
    using CloudLoginQuery = std::function<bool()>;
    // The signed-in session's token (empty when none).
    using SessionQuery = std::function<std::string()>;

    // On `gateway`, the business gateway when null. `isCloudLogin` tells
    // whether the signed-in account is a public-cloud one, and `session`
    // names the session now signed in; the account manager of the service
    // registry answers either when it is empty.
    static std::shared_ptr<HalvoProjectLoader> create(std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr,
                                                      CloudLoginQuery isCloudLogin = {}, SessionQuery session = {});
    ~HalvoProjectLoader() override;
    HalvoProjectLoader(const HalvoProjectLoader&) = delete;
    HalvoProjectLoader& operator=(const HalvoProjectLoader&) = delete;

    void loadProjects(const std::string& rootProjectId, const std::string& enterpriseId);
    void loadRootProjects() { loadProjects({}, {}); }
    // Loads the stored current project's subtree when that project is
    // cached; nothing otherwise.
    void reloadCurrentProject();
    // Asks the platform to make the project current; an answer that comes
    // after a later call's request, or once the session it was asked in is
    // over, is dropped. One that comes after another loader (another
    // screen) asked for a project is still signalled, but does not make its
    // project current: the later choice decides.
    void setCurrentProject(const std::string& projectId);
    void stopLoading();
    std::shared_ptr<kbusiness::HalvoBusiness::ProjectRegionTreeLoader> treeLoader();
    // Whether a finished load makes the top cached project current when the
    // stored one is no longer cached (the default). A loader that only shows
    // another enterprise's projects for a choice not yet confirmed turns it
    // off, so that browsing never changes the stored project.
    void setFallbackToTopProject(bool fallback) { fallbackToTopProject_ = fallback; }

    // Queries on the cache's Projects table (the cache must be open).
    static bool currentProjectExists();
    static bool projectExists(const std::string& projectId);
    static bool findProject(const std::string& projectId, Project& project);
    // Empty when the project is not cached.
    static std::string parentProjectId(const std::string& projectId);
    // Empty when the cache holds no project.
    static std::string topProjectId();
    static QString currentProjectName();
    // Ids from the uppermost cached ancestor down to the current project; one
    // empty string when there is no cached current project. A parent link
    // back to an id already on the path ends the walk there.
    static QStringList currentProjectPath();
    static std::vector<Project> cachedProjects();

Q_SIGNALS:
    void signalLoadProjects(const std::vector<Project>& projects);
    void signalLoadProjectFinish(int errorCode);
    void signalLoadProjectFinishInternal(int errorCode);
    void signalSetCurrentProject(int errorCode);
    void signalSetCurrentProjectInternal(const QString& projectId, int errorCode);
    void signalCurProjectChanged(const QString& projectId);

public Q_SLOTS:
    void slotLoadProjectFinish(int errorCode);
    void slotSetCurProject(const QString& projectId, int errorCode);

private:
    HalvoProjectLoader(std::shared_ptr<knet::gateway::ServiceGateway> gateway, CloudLoginQuery isCloudLogin,
                       SessionQuery session);
    // GUI thread: whether what the current load posted may still be taken.
    bool loadOfThisSession() const;
    void applyCurrentProject(const std::string& projectId);

    const std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
    const CloudLoginQuery isCloudLogin_;
    const SessionQuery session_;
    // GUI thread: the session the latest load was started in.
    std::string loadSession_;
    bool fallbackToTopProject_ = true;  // GUI thread
    // GUI thread: raised by every setCurrentProject; only the latest one's
    // answer makes its project current and is signalled.
    unsigned choice_ = 0;
    // GUI thread: raised by every setCurrentProject of any loader. The login
    // flow, the switcher and the chooser each have theirs, and the platform
    // keeps one current project for all of them.
    static unsigned anyChoice_;
    // Raised on the GUI thread by every load and stop; the tree loader's
    // callbacks read it when they post (they hold no loader), and what they
    // posted reaches the signals only while it is unchanged: projects and an
    // end still queued when the next load starts belong to the one before,
    // whose receivers have cleared their lists.
    const std::shared_ptr<std::atomic<unsigned>> load_ = std::make_shared<std::atomic<unsigned>>(0);
    // Made by the first treeLoader() on the GUI thread; released at destruction.
    std::shared_ptr<kbusiness::HalvoBusiness::ProjectRegionTreeLoader> treeLoader_;
};
