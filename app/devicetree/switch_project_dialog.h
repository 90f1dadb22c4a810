#pragma once

#include <memory>

#include <QDialog>
#include <QString>

#include "app/devicetree/halvo_project_loader.h"
#include "ui/widgets/lum_abstract_base_impl.h"

class HalvoProjectTreeWidget;
class LumLoadingButton;
class QLineEdit;
class QPushButton;

namespace knet::gateway {
class ServiceGateway;
}

// The popup in which an operator signed in to a management server picks the
// current project: the project tree with a search box and a refresh button.
// Every show loads the root projects again; a click on a project, or hiding
// the popup after another project was selected, makes it current through the
// dialog's own project loader. GUI thread only.
class SwitchProjectDialog : public QDialog, public LumAbstractBaseImpl {
    Q_OBJECT
public:
    // `gateway` and `isCloudLogin` go to the project loader (defaults: the
    // business gateway, the account manager's answer).
    explicit SwitchProjectDialog(QWidget* parent = nullptr,
                                 std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr,
                                 HalvoProjectLoader::CloudLoginQuery isCloudLogin = {});
    ~SwitchProjectDialog() override;

    void refreshProject();
    // Ends the root-project load under way, as a session ends: its pages
    // are neither shown nor saved, and the refresh button is usable again.
    void stopLoading();
    // Hides the popup without making its selection current: the session
    // whose selection it is has ended.
    void dismiss();
    void switchToRootProject(const std::string& projectId);
    void setProject(const std::string& projectId);
    void selectProject(const QString& projectId);

    // For the owner's layout and the tests.
    HalvoProjectTreeWidget* projectTree() const { return projectTree_; }
    QLineEdit* searchLineEdit() const { return searchLineEdit_; }
    QPushButton* cancelButton() const { return btnCancel_; }
    LumLoadingButton* refreshButton() const { return btnRefresh_; }
    HalvoProjectLoader* projectLoader() const { return loader_.get(); }

Q_SIGNALS:
    void signalCurProjectChanged();
    void signalRefreshProject();

public Q_SLOTS:
    void slotBtnSearchClick();
    void slotCancelSearchClick();
    void slotSearchTextChanged(const QString& strSearchText);
    void slotProjectClicked(const QString& projectId);
    void slotLoadProjectStop();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    void startRefreshAnimation();

    const std::shared_ptr<HalvoProjectLoader> loader_;
    // Children of the dialog (Qt ownership).
    HalvoProjectTreeWidget* projectTree_ = nullptr;
    QLineEdit* searchLineEdit_ = nullptr;
    QPushButton* btnSearch_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    LumLoadingButton* btnRefresh_ = nullptr;
    // The project a click (or the root switch) asked for just before hiding:
    // the hide that follows must not ask for it a second time while the
    // first answer is still on its way.
    QString requestedProjectId_;
    bool dismissing_ = false;  // while dismiss() hides the popup
};
