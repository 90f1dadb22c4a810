#include "app/session/halvo_project_flow.h"

#include <QCursor>
#include <QEvent>
#include <QPushButton>
#include <vector>

#include "app/account/check_authority_manager.h"
#include "app/account/halvo_account_manager.h"
#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/halvo_enterprise_loader.h"
#include "app/devicetree/halvo_project_loader.h"
#include "app/devicetree/switch_project_dialog.h"
#include "app/registry/service_registry.h"
#include "app/session/project_button_text.h"
#include "app/session/project_choice.h"
#include "business/halvo/current_project.h"
#include "business/halvo/enterprise.h"
#include "net/utils/error_text_registry.h"
#include "ui/widgets/translated_text.h"

namespace {
namespace hb = kbusiness::HalvoBusiness;
constexpr const char* kContext = "HalvoStringConstant";

QString enterpriseGoneText() {
    return translatedText(kContext, "ENTERPRISE_EMPTY_TIPS", "企业不存在，请重新选择。");
}
QString projectGoneText() { return translatedText(kContext, "PROJECT_EMPTY_TIPS", "项目不存在，请重新选择。"); }
}  // namespace

HalvoProjectFlow::Environment HalvoProjectFlow::Environment::process(std::function<SessionLogin()> login) {
    Environment env;
    ServiceRegistry& registry = ServiceRegistry::instance();
    env.login = login;
    env.groups = registry.customGroupManager();
    const std::shared_ptr<HalvoAccountManager> accounts = registry.accountManager();
    const std::shared_ptr<CheckAuthorityManager> rights = registry.authorityManager();
    env.reqGetCurrentUser = [accounts, login] {
        if (accounts && login) accounts->reqGetCurrentUser(login().requestEnterpriseId(hb::enterprise::currentEnterpriseId()));
    };
    env.queryUserMenuList = [rights, login] {
        if (!rights || !login) return;
        rights->queryUserMenuList(hb::project::getCurrentProjectId(),
                                  login().requestEnterpriseId(hb::enterprise::currentEnterpriseId()));
    };
    return env;
}

HalvoProjectFlow::HalvoProjectFlow(Environment environment, QObject* parent)
    : QObject(parent),
      env_(std::move(environment)),
      projects_(HalvoProjectLoader::create(env_.gateway, [this] { return login().isCloud(); })),
      enterprises_(HalvoEnterpriseLoader::create(env_.gateway)) {
    connect(projects_.get(), &HalvoProjectLoader::signalSetCurrentProject, this,
            &HalvoProjectFlow::slotSetCurrentProject);
    connect(projects_.get(), &HalvoProjectLoader::signalLoadProjectFinish, this,
            &HalvoProjectFlow::slotLoadProjectFinish);
    // The loader's own slot, connected at its creation, files the list in
    // the enterprise map before this runs.
    connect(enterprises_.get(), &HalvoEnterpriseLoader::signalGetEnterprises, this,
            [this](int error, const std::vector<hb::enterprise::Enterprise>& list) {
                handleEnterpriseList(error, list.empty());
            },
            Qt::QueuedConnection);
    if (env_.button) {
        connect(env_.button, &QPushButton::clicked, this, &HalvoProjectFlow::slotSwitchProjectClick);
    }
}

HalvoProjectFlow::~HalvoProjectFlow() {
    if (switcher_) switcher_->removeEventFilter(this);
    delete switcher_.data();
}

SwitchProjectDialog* HalvoProjectFlow::switcher() {
    if (switcherMade_) return switcher_.data();
    // A tool window over the button's window, made on its first use: the
    // start-up does not build a window a session may never show (a cloud
    // login never does).
    switcherMade_ = true;
    switcher_ = new SwitchProjectDialog(env_.button ? env_.button->window() : nullptr, env_.gateway,
                                        [this] { return login().isCloud(); });
    switcherObject_ = switcher_.data();
    switcher_->installEventFilter(this);
    connect(switcher_.data(), &SwitchProjectDialog::signalCurProjectChanged, this,
            &HalvoProjectFlow::slotSwitchPrivateProject);
    connect(switcher_.data(), &SwitchProjectDialog::signalRefreshProject, this, &HalvoProjectFlow::slotRefreshProject);
    return switcher_.data();
}

SessionLogin HalvoProjectFlow::login() const { return env_.login ? env_.login() : SessionLogin::cloud(); }

QString HalvoProjectFlow::chooseText() { return translatedText(kContext, "ENTERPRISE_EMPTY_NAME", "请选择企业和项目"); }

void HalvoProjectFlow::setChooseText() {
    if (env_.button) env_.button->setText(chooseText());
}

void HalvoProjectFlow::stopLoading() {
    ++sessionEnds_;
    projects_->stopLoading();
    // The switcher's walk (of a show or a refresh) would otherwise save the
    // user's projects into whatever cache is open when it ends: the next
    // user's.
    if (!switcher_) return;
    switcher_->stopLoading();
    // Hiding the window leaves the switcher open over the login and the
    // next session, whose first click elsewhere would close it and so make
    // the leaving user's selection current.
    switcher_->dismiss();
}

void HalvoProjectFlow::loadProjectsAfterLogin() {
    const std::string stored = hb::project::getCurrentProjectId();
    // With no project of this user to name, the button would go on naming
    // the enterprise and project of the user before while this user's
    // lists are on their way (and for good when they leave it unwritten).
    if (stored.empty() && env_.button) env_.button->setText(QString());
    switch (login().projectLoad(stored)) {
        case SessionLogin::ProjectLoad::kStoredProject:
            updateProjectButtonText();
            projects_->setCurrentProject(stored);
            break;
        case SessionLogin::ProjectLoad::kEnterpriseList:
            enterprises_->load();
            break;
        case SessionLogin::ProjectLoad::kProjectList:
            projects_->loadRootProjects();
            break;
    }
}

void HalvoProjectFlow::updateProjectButtonText() {
    if (!env_.button || hb::project::getCurrentProjectId().empty()) return;
    // Names come from the server: the button shows them as plain text.
    env_.button->setText(ProjectButtonText::make(env_.button->fontMetrics(), login().isCloud(),
                                                 HalvoEnterpriseLoader::currentEnterpriseName(),
                                                 HalvoProjectLoader::currentProjectName()));
}

void HalvoProjectFlow::promptProjectReselect(const QString& text) {
    call(env_.resetDeviceTrees);
    setChooseText();
    if (env_.prompt) {
        const uint64_t session = sessionEnds_;
        env_.prompt(text);
        // The tip is modal: an account event may have ended the session
        // while it was open and the next login run inside its loop. Its OK
        // then belongs to the session over, not to a chooser or switcher of
        // the next one.
        if (sessionEnds_ != session) return;
    }
    slotSwitchProjectClick();
}

void HalvoProjectFlow::handleEnterpriseList(int error, bool listEmpty) {
    const std::string storedProject = hb::project::getCurrentProjectId();
    const std::string storedEnterprise = hb::enterprise::currentEnterpriseId();
    const bool known = hb::enterprise::Enterprises::instance().contains(storedEnterprise);
    switch (ProjectChoice::onEnterpriseList(storedProject, error, listEmpty, storedEnterprise, known)) {
        case ProjectChoice::Step::kChooseFromEmpty:
            call(env_.resetDeviceTrees);
            setChooseText();
            slotSwitchProjectClick();
            break;
        case ProjectChoice::Step::kReselectEnterprise:
            promptProjectReselect(enterpriseGoneText());
            break;
        case ProjectChoice::Step::kLoadEnterprise:
            call(env_.reqGetCurrentUser);
            projects_->loadProjects(hb::enterprise::Enterprises::instance().rootProjectIdOf(storedEnterprise),
                                    storedEnterprise);
            break;
        case ProjectChoice::Step::kCurrentUserOnly:
            call(env_.reqGetCurrentUser);
            break;
        default:
            break;
    }
}

void HalvoProjectFlow::slotLoadProjectFinish(int error) {
    const bool known = HalvoProjectLoader::currentProjectExists();
    switch (ProjectChoice::onProjectList(error, known)) {
        case ProjectChoice::Step::kShowChooser:
            setChooseText();
            slotSwitchProjectClick();
            return;
        case ProjectChoice::Step::kLoadStoredProject:
            call(env_.startMessageSubscription);
            updateProjectButtonText();
            projects_->setCurrentProject(hb::project::getCurrentProjectId());
            return;
        default:
            call(env_.startMessageSubscription);
            promptProjectReselect(projectGoneText());
            return;
    }
}

void HalvoProjectFlow::slotSetCurrentProject(int result) {
    if (ProjectChoice::onSetCurrentProject(result) == ProjectChoice::Step::kReselectOnError) {
        promptProjectReselect(QString::fromStdString(knet::utils::errorText(knet::gateway::Error(result))));
        return;
    }
    call(env_.resetDeviceTrees);
    call(env_.queryUserMenuList);
    call(env_.startMessageSubscription);
    if (env_.groups) {
        // The list is a write-back cache: the load below replaces it, so the
        // groups made or changed since the last save go to the file first,
        // under the project they were loaded for (the same project again
        // after a chooser accepted without a change).
        env_.groups->save();
        env_.groups->setProjectId(login().customGroupProjectId(hb::project::getCurrentProjectId()));
        env_.groups->load();
    }
}

void HalvoProjectFlow::slotSwitchProjectClick() {
    if (login().isCloud()) {
        // The chooser runs its own event loop: an answer that leads here
        // while it is open finds the operator choosing already. A second
        // chooser over it would bring the first back once closed, to apply
        // its old selection over the new one.
        if (!env_.runChooser || chooserOpen_) return;
        bool changed = false;
        const uint64_t session = sessionEnds_;
        chooserOpen_ = true;
        const int result = env_.runChooser(&changed);
        chooserOpen_ = false;
        // An account event ends the session with the chooser open and closes
        // it as accepted; the next login has run inside its loop by now and
        // started its own load, which may not even be the cloud's.
        if (sessionEnds_ != session) return;
        if (changed && env_.pagesFollowProject) env_.pagesFollowProject(hb::project::getCurrentProjectId());
        if (result == kChooserAccepted) {
            updateProjectButtonText();
            enterprises_->load();
        }
        return;
    }
    SwitchProjectDialog* dialog = switcher();
    if (!dialog) return;
    if (dialog->isVisible()) {
        dialog->hide();
        return;
    }
    if (env_.button) {
        dialog->move(env_.button->mapToGlobal(QPoint(kSwitcherOffsetX, env_.button->height())));
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void HalvoProjectFlow::slotSwitchPrivateProject() {
    const std::string projectId = hb::project::getCurrentProjectId();
    const SessionLogin now = login();
    if (env_.groups) {
        env_.groups->save();
        if (now.isServerV2Login()) {
            env_.groups->setProjectId(projectId);
            env_.groups->load();
        }
    }
    if (env_.pagesFollowProject) env_.pagesFollowProject(projectId);
    updateProjectButtonText();
    call(env_.resetDeviceTrees);
    call(env_.queryUserMenuList);
}

void HalvoProjectFlow::slotSwitch2RootProject() {
    HalvoProjectLoader::Project root;
    if (!hb::project::findRootCachedProject(root)) return;
    if (SwitchProjectDialog* dialog = switcher()) dialog->switchToRootProject(root.projectId);
}

void HalvoProjectFlow::slotRefreshProject() {
    if (env_.playbackBusy && env_.playbackBusy()) {
        const uint64_t session = sessionEnds_;
        if (!env_.confirmRefresh || !env_.confirmRefresh()) return;
        // Confirmed in a session that ended while the question was open:
        // the refresh would walk the next user's projects unasked.
        if (sessionEnds_ != session) return;
    }
    if (SwitchProjectDialog* dialog = switcher()) dialog->refreshProject();
}

bool HalvoProjectFlow::eventFilter(QObject* watched, QEvent* event) {
    // The switcher closes when it loses the focus to anything but the
    // button, whose own click toggles it.
    // Compared as objects: the filter may see the switcher's last events
    // while it is being destroyed, when it is no longer a SwitchProjectDialog.
    if (event->type() == QEvent::WindowDeactivate && env_.button && watched->isWidgetType() &&
        watched == static_cast<QObject*>(switcherObject_)) {
        const QPoint local = env_.button->mapFromGlobal(QCursor::pos());
        if (!env_.button->rect().contains(local)) static_cast<QWidget*>(watched)->hide();
    }
    return QObject::eventFilter(watched, event);
}
