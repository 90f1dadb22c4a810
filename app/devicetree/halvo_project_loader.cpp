#include "app/devicetree/halvo_project_loader.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include <QCoreApplication>
#include <QMetaType>

#include "app/account/halvo_account_manager.h"
#include "app/registry/service_registry.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/project_region_tree_loader.h"
#include "net/gateway/service_gateway.h"
#include "util/log/log.h"

namespace hb = kbusiness::HalvoBusiness;
namespace project = kbusiness::HalvoBusiness::project;


namespace {

constexpr const char* kTag = "HalvoProjectLoader";

bool askRegistryForCloudLogin() {
    const auto manager = ServiceRegistry::instance().accountManager();
    return manager && manager->isCloudLogin();
}

std::string askRegistryForSession() {
    const auto manager = ServiceRegistry::instance().accountManager();
    return manager ? manager->sessionToken() : std::string();
}

// Calls from workers waiting for the GUI thread. Qt's event queue could
// carry them itself, but it hands them over under a lock inside Qt, which
// the thread checker does not see; this lock it sees. Left to the process's
// exit, as a worker may still post during it.
struct GuiThreadCalls {
    std::mutex mutex;
    std::deque<std::function<void()>> calls;  // guarded by mutex
};

GuiThreadCalls& guiThreadCalls() {
    static GuiThreadCalls* const pending = new GuiThreadCalls;
    return *pending;
}

void runGuiThreadCalls() {
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> lock(guiThreadCalls().mutex);
        calls.swap(guiThreadCalls().calls);
    }
    for (const auto& call : calls) call();
}

// Runs `deliver` on the GUI thread (the application's) with the loader,
// when the loader is still owned by then. A worker never holds a strong
// reference: were it the last, the loader would die on the worker, off
// its thread and inside a callback of the tree loader it cancels.
void deliverOnGuiThread(const std::weak_ptr<HalvoProjectLoader>& weak,
                        std::function<void(HalvoProjectLoader&)> deliver) {
    QCoreApplication* const app = QCoreApplication::instance();
    if (!app || weak.expired()) return;
    {
        std::lock_guard<std::mutex> lock(guiThreadCalls().mutex);
        guiThreadCalls().calls.push_back([weak, deliver = std::move(deliver)] {
            if (const auto self = weak.lock()) deliver(*self);
        });
    }
    // Carries nothing itself: what crosses is in the list.
    QMetaObject::invokeMethod(app, [] { runGuiThreadCalls(); }, Qt::QueuedConnection);
}

}  // namespace

std::shared_ptr<HalvoProjectLoader> HalvoProjectLoader::create(std::shared_ptr<knet::gateway::ServiceGateway> gateway,
                                                               CloudLoginQuery isCloudLogin, SessionQuery session) {
    return std::shared_ptr<HalvoProjectLoader>(
        new HalvoProjectLoader(std::move(gateway), std::move(isCloudLogin), std::move(session)));
}

HalvoProjectLoader::HalvoProjectLoader(std::shared_ptr<knet::gateway::ServiceGateway> gateway,
                                       CloudLoginQuery isCloudLogin, SessionQuery session)
    : gateway_(std::move(gateway)),
      isCloudLogin_(isCloudLogin ? std::move(isCloudLogin) : CloudLoginQuery(askRegistryForCloudLogin)),
      session_(session ? std::move(session) : SessionQuery(askRegistryForSession)) {
    qRegisterMetaType<std::vector<Project>>("std::vector<Project>");
    connect(this, &HalvoProjectLoader::signalLoadProjectFinishInternal, this,
            &HalvoProjectLoader::slotLoadProjectFinish);
    connect(this, &HalvoProjectLoader::signalSetCurrentProjectInternal, this, &HalvoProjectLoader::slotSetCurProject);
}

HalvoProjectLoader::~HalvoProjectLoader() {
    stopLoading();
    treeLoader_.reset();
}

std::shared_ptr<hb::ProjectRegionTreeLoader> HalvoProjectLoader::treeLoader() {
    if (treeLoader_) return treeLoader_;
    const std::weak_ptr<HalvoProjectLoader> weak = weak_from_this();
    const std::shared_ptr<const std::atomic<unsigned>> current = load_;
    hb::ProjectRegionTreeLoader::Callbacks callbacks;
    callbacks.onFinish = [weak, current](int code) {
        const unsigned load = current->load();
        deliverOnGuiThread(weak, [code, load](HalvoProjectLoader& self) {
            if (load == self.load_->load() && self.loadOfThisSession()) {
                Q_EMIT self.signalLoadProjectFinishInternal(code);
            }
        });
    };
    callbacks.onProjects = [weak, current](const std::vector<Project>& projects) {
        if (projects.empty()) return;
        const unsigned load = current->load();
        deliverOnGuiThread(weak, [projects, load](HalvoProjectLoader& self) {
            if (load == self.load_->load() && self.loadOfThisSession()) Q_EMIT self.signalLoadProjects(projects);
        });
    };
    // Projects only, each with its storage flag as the tree loader defines it.
    treeLoader_ = std::make_shared<hb::ProjectRegionTreeLoader>(std::move(callbacks), false, true, gateway_);
    return treeLoader_;
}

void HalvoProjectLoader::loadProjects(const std::string& rootProjectId, const std::string& enterpriseId) {
    const bool cloudLogin = isCloudLogin_();
    loadSession_ = session_();
    ++*load_;
    // A walk from the root that asks the platform again (no cached subtrees).
    treeLoader()->start(rootProjectId, enterpriseId, cloudLogin, true, false);
}

void HalvoProjectLoader::reloadCurrentProject() {
    Project current;
    if (!findProject(project::getCurrentProjectId(), current)) return;
    loadProjects(current.projectId, current.enterpriseId);
}

unsigned HalvoProjectLoader::anyChoice_ = 0;

void HalvoProjectLoader::setCurrentProject(const std::string& projectId) {
    const std::weak_ptr<HalvoProjectLoader> weak = weak_from_this();
    const unsigned choice = ++choice_;
    const unsigned anyChoice = ++anyChoice_;
    const std::string session = session_();
    project::setCurrentProject(
        projectId,
        [weak, projectId, choice, anyChoice, session](int code) {
            deliverOnGuiThread(weak, [projectId, code, choice, anyChoice, session](HalvoProjectLoader& self) {
                // Another project was asked for while this answer was on its
                // way: that one's answer decides, this one would undo it.
                if (choice != self.choice_) {
                    kutil::Log::print(kutil::Log::Warning, kTag, "answer of an earlier project choice dropped");
                    return;
                }
                // The user who chose has logged out: the store open now is
                // the next user's, whose project this is not.
                if (session != self.session_()) {
                    kutil::Log::print(kutil::Log::Warning, kTag, "project choice of an earlier session dropped");
                    return;
                }
                // Another screen asked for a project since: its answer makes
                // that one current, and this late one must not undo it. Its
                // owner still hears how it went, and goes on with the
                // project current now.
                if (anyChoice != anyChoice_) {
                    kutil::Log::print(kutil::Log::Warning, kTag, "project choice overtaken by a later one");
                    Q_EMIT self.signalSetCurrentProject(code);
                    return;
                }
                Q_EMIT self.signalSetCurrentProjectInternal(QString::fromStdString(projectId), code);
            });
        },
        gateway_);
}

bool HalvoProjectLoader::loadOfThisSession() const {
    // A load of the user before would make his top project the next user's
    // current one, and lead his flow on to choose it.
    if (loadSession_ == session_()) return true;
    kutil::Log::print(kutil::Log::Warning, kTag, "project load of an earlier session dropped");
    return false;
}

void HalvoProjectLoader::stopLoading() {
    ++*load_;
    if (treeLoader_) treeLoader_->cancel();
}

void HalvoProjectLoader::slotSetCurProject(const QString& projectId, int errorCode) {
    if (errorCode >= 0) applyCurrentProject(projectId.toStdString());
    Q_EMIT signalSetCurrentProject(errorCode);
}

void HalvoProjectLoader::slotLoadProjectFinish(int errorCode) {
    if (fallbackToTopProject_ && !currentProjectExists()) {
        Project top;
        if (project::findRootCachedProject(top)) applyCurrentProject(top.projectId);
    }
    Q_EMIT signalLoadProjectFinish(errorCode);
}

void HalvoProjectLoader::applyCurrentProject(const std::string& projectId) {
    if (project::getCurrentProjectId() == projectId) return;
    project::setCurrentProjectId(projectId);
    if (projectExists(projectId)) Q_EMIT signalCurProjectChanged(QString::fromStdString(projectId));
}

bool HalvoProjectLoader::currentProjectExists() { return projectExists(project::getCurrentProjectId()); }

bool HalvoProjectLoader::projectExists(const std::string& projectId) {
    Project ignored;
    return findProject(projectId, ignored);
}

bool HalvoProjectLoader::findProject(const std::string& projectId, Project& project) {
    if (projectId.empty()) return false;
    const auto found = hb::DeviceTreeCacheDb::instance()->findProject(projectId);
    const auto it = found.find(projectId);
    if (it == found.end()) return false;
    project = it->second;
    return true;
}

std::string HalvoProjectLoader::parentProjectId(const std::string& projectId) {
    Project p;
    return findProject(projectId, p) ? p.parentId : std::string();
}

std::string HalvoProjectLoader::topProjectId() {
    Project top;
    return project::findRootCachedProject(top) ? top.projectId : std::string();
}

QString HalvoProjectLoader::currentProjectName() {
    Project current;
    if (!findProject(project::getCurrentProjectId(), current)) return {};
    return QString::fromStdString(current.name);
}

QStringList HalvoProjectLoader::currentProjectPath() {
    const std::string currentId = project::getCurrentProjectId();
    if (!projectExists(currentId)) return {QString()};
    QStringList path{QString::fromStdString(currentId)};
    // A parent chain from outside may loop back on itself.
    std::set<std::string> seen{currentId};
    std::string id = currentId;
    for (;;) {
        Project p;
        if (!findProject(id, p) || p.parentId.empty() || !seen.insert(p.parentId).second) break;
        path.prepend(QString::fromStdString(p.parentId));
        id = p.parentId;
    }
    return path;
}

std::vector<HalvoProjectLoader::Project> HalvoProjectLoader::cachedProjects() {
    hb::DeviceTreeCacheDb::Projects all;
    hb::DeviceTreeCacheDb::instance()->loadProjects(false, all);
    std::vector<Project> list;
    list.reserve(all.size());
    for (auto& [id, p] : all) list.push_back(std::move(p));
    return list;
}
