#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/session/session_login.h"

class HalvoCustomGroupManager;
class HalvoEnterpriseLoader;
class HalvoProjectLoader;
class QPushButton;
class QWidget;
class SwitchProjectDialog;

namespace knet::gateway {
class ServiceGateway;
}

// The main window's side of the session's project: which load follows the
// login, what the enterprise list, the project list and a project switch
// lead to, the switch-project button's text, the management server's
// project switcher dropping down under the button, and the reselect prompt.
// The current project and enterprise are read from their stores each time;
// nothing here keeps a copy.
//
// GUI thread only. The loaders' answers arrive as queued signals.
class HalvoProjectFlow : public QObject {
    Q_OBJECT
public:
    // Dialog result of the cloud chooser that picked a project.
    static constexpr int kChooserAccepted = 1;
    // Where the switcher drops down, from the button's top-left corner.
    static constexpr int kSwitcherOffsetX = -4;

    struct Environment {
        // Null: the business gateway.
        std::shared_ptr<knet::gateway::ServiceGateway> gateway;
        // The session's login as it stands now.
        std::function<SessionLogin()> login;
        std::shared_ptr<HalvoCustomGroupManager> groups;
        QPushButton* button = nullptr;  // the switch-project button; the switcher drops under it
        // What the rest of the window does; any may be empty.
        std::function<void()> resetDeviceTrees;
        std::function<void()> reqGetCurrentUser;
        std::function<void()> queryUserMenuList;
        std::function<void()> startMessageSubscription;
        // The pages follow a project another user action made current.
        std::function<void(const std::string& projectId)> pagesFollowProject;
        // A modal tip with an OK button; returns once it is closed.
        std::function<void(const QString& text)> prompt;
        // Whether a playback window holds a device, and the question then asked.
        std::function<bool()> playbackBusy;
        std::function<bool()> confirmRefresh;
        // The cloud's enterprise and project chooser, run modally: its result,
        // and whether it changed the project.
        std::function<int(bool* projectChanged)> runChooser;

        // The registry's groups, account and rights managers for `login`;
        // the window's parts are left to the caller.
        static Environment process(std::function<SessionLogin()> login);
    };

    explicit HalvoProjectFlow(Environment environment, QObject* parent = nullptr);
    ~HalvoProjectFlow() override;

    // After the login, or after the current-user reply of a version-2
    // server: the stored project, else the enterprise or project list.
    void loadProjectsAfterLogin();
    // Ends the project loads under way, the login's and the switcher's;
    // their pages are neither signalled nor saved. An open switcher closes
    // without making its selection current. The session calls it as it ends:
    // a cloud chooser open by then is of the session over, and its result is
    // not acted on.
    void stopLoading();
    // The project (and, after a cloud login, its enterprise) on the button;
    // nothing while no project is stored.
    void updateProjectButtonText();
    // Trees reset, "choose" on the button, the tip, then the chooser (not
    // when the session ended while the tip was open).
    void promptProjectReselect(const QString& text);
    // The enterprise list answered (the list itself is in the enterprise map).
    void handleEnterpriseList(int error, bool listEmpty);

    HalvoProjectLoader* projectLoader() const { return projects_.get(); }
    HalvoEnterpriseLoader* enterpriseLoader() const { return enterprises_.get(); }
    // The server's project switcher, made on its first use; null once it
    // has been destroyed.
    SwitchProjectDialog* switcher();

    static QString chooseText();

public Q_SLOTS:
    void slotSwitchProjectClick();
    void slotLoadProjectFinish(int error);
    void slotSetCurrentProject(int result);
    void slotSwitchPrivateProject();
    void slotSwitch2RootProject();
    void slotRefreshProject();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void call(const std::function<void()>& f) const {
        if (f) f();
    }
    SessionLogin login() const;
    void setChooseText();

    Environment env_;
    const std::shared_ptr<HalvoProjectLoader> projects_;
    const std::shared_ptr<HalvoEnterpriseLoader> enterprises_;
    QPointer<SwitchProjectDialog> switcher_;  // owned here (a tool window of the button's window)
    QPointer<QObject> switcherObject_;        // the same, for the event filter's comparison
    bool switcherMade_ = false;               // made once: one destroyed is not made again
    bool chooserOpen_ = false;                // while runChooser runs
    // Raised by every stopLoading: the answers of the chooser, the reselect
    // tip and the refresh question act only on the session they were opened
    // in, not on one begun while they were open.
    uint64_t sessionEnds_ = 0;
};
