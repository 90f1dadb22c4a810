#pragma once

#include <QString>

#include <memory>

// The widget library's headers use Qt's keywords, which this library
// switches off for the network layers' sake.
#define slots Q_SLOTS
#define signals Q_SIGNALS
#include "ui/widgets/lum_title_abstract_widget.h"
#undef signals
#undef slots

class LumProgressPie;
class QLabel;
class QMenu;
class QMovie;
class QPushButton;
class QStackedWidget;
class QTextEdit;
class VersionManager;

// The version page, the body of the version dialog: the current version and
// the check for updates (mode 0), or the new version with upgrade now
// (1), its download (2) and its install (3). A mandatory update (forced)
// offers "quit the program" in place of "later".
//
// Threads: the GUI thread only; the manager's signals reach it queued
// through the main window's slots.
class SettingVersionCheckWidget : public LumTitleAbstractWidget {
    Q_OBJECT
public:
    SettingVersionCheckWidget(std::shared_ptr<VersionManager> versionManager, const QString& loadingMoviePath,
                              QWidget* parent = nullptr);
    ~SettingVersionCheckWidget() override;

    void setMode(int mode, bool forced);
    int mode() const { return mode_; }
    void showDownloadResult(int error, const QString& text);
    void setRemindMenuEnabled(int enabled) { remindMenuEnabled_ = enabled; }
    void setIconStyles(const QString& logoStyle, const QString& successStyle, const QString& errorStyle);
    int lastDownloadError() const { return lastDownloadError_; }
    // The reminder menu once it was opened (tests).
    QMenu* remindMenu() const { return remindMenu_; }

Q_SIGNALS:
    void signalInstallNewestVersion();
    void signalDownloadNewestVersion();
    void singleCheckNewestVersion();
    void signalNewestVersionDownloadCancelClicked();
    void signalDialogMinimumClicked();

public Q_SLOTS:
    void slotCheckNewestVersionFinished(int error, const QString& errorMsg);
    void slotGetDownloadingProgress(int progress);
    void slotSimulateClick(int code) override;
    void slotBtnOKClicked();
    void slotBtnCancelClicked();
    void slotBtnCheckVersionUpdateClicked();
    void slotActionIgnorePopToday();
    void slotActionIgnorePopThisVesion();

private:
    void buildLayout();
    bool forcedUpdate() const;

    std::shared_ptr<VersionManager> versionManager_;
    const QString loadingMoviePath_;
    int mode_ = 0;
    int remindMenuEnabled_ = 0;
    int lastDownloadError_ = 0;
    // Owned by this widget through Qt's parent chain.
    QMovie* checkMovie_ = nullptr;
    QMenu* remindMenu_ = nullptr;

    QStackedWidget* stackedWidget_ = nullptr;
    QWidget* pageDownload_ = nullptr;
    QWidget* pageCheck_ = nullptr;
    QWidget* bottomWidget_ = nullptr;
    QLabel* labelIcon_ = nullptr;
    QLabel* labelFindNewVersionHint_ = nullptr;
    QLabel* labelCurrentVersion_ = nullptr;
    QLabel* labelNewestVersion_ = nullptr;
    QTextEdit* versionInfoTextEdit_ = nullptr;
    QLabel* iconDownloadSuccess_ = nullptr;
    QLabel* iconDownloadFail_ = nullptr;
    LumProgressPie* progressPie_ = nullptr;
    QLabel* labelDownloadFinished_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    QPushButton* btnOK_ = nullptr;
    QLabel* labelIconApp_ = nullptr;
    QLabel* labelCurrentVersionHint_ = nullptr;
    QLabel* labelCheckPageCurrentVersion_ = nullptr;
    QLabel* labelHasBeenNewestHint_ = nullptr;
    QLabel* iconCheckFail_ = nullptr;
    QLabel* labelCheckFailHint_ = nullptr;
    QLabel* labelCheckingCycleMovie_ = nullptr;
    QPushButton* btnCheckVersionUpdate_ = nullptr;
};
