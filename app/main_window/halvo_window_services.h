#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "ui/widgets/lum_title_style_dialog.h"

class HalvoMainWindow;
class LumBadgeNumToolTip;
class QMenu;
class QWidget;

// True when the bubble settings text ({"ipcBubbleTypes":[...],
// "nvrBubbleTypes":[...]}) lists `sign`, or, for an empty sign, when it lists
// any sign at all. A text that is not such an object matches nothing.
bool bubbleRemindMatches(const QString& settingsText, const QString& sign);

// The smaller services of the main window around its pages: the account
// and help menus, the recordings folder and the licence, the application
// settings dialog, the download list popup and its badge, the alarm banner
// bubble and beep, tours and the page requests pages send to each other.
// Made by the window and a child of it; GUI thread only.
class HalvoWindowServices : public QObject {
    Q_OBJECT
public:
    // What the services ask of the pages; each page module installs its
    // own. The defaults do nothing (a page that is not part of the program).
    class Pages {
    public:
        virtual ~Pages() = default;
        // The preview page's PTZ panel: 1 after a menu, 2 before the
        // account menu from its label, 3 before the settings dialog, 4 after
        // the help menu.
        virtual void closeMotorControl(int reason);
        // The floating tool panels of the preview and playback pages.
        virtual void hideFloatingPanels();
        virtual void setPreviewHardwareDecode(int decodeMode);
        virtual void setPlaybackHardwareDecode(int decodeMode);
        virtual void startGroupTour(const QList<QPair<QString, int>>& devices, int windowCount, int intervalSeconds);
        // channel -1: the device as a whole.
        virtual void playbackSelectDevice(const QString& deviceId, int channel);
        virtual void messageShowDevice(const QString& deviceId);
        virtual void previewPlayDevice(const QString& deviceId);
        virtual void settingShowVideoExport();
        virtual void openMessageSetting();
    };

    // The download list popup of the recording download module.
    class DownloadPopup {
    public:
        virtual ~DownloadPopup() = default;
        virtual QWidget* widget() = 0;
        virtual int runningCount() const = 0;
        // Shown, raised and activated.
        virtual void popUp() = 0;
    };

    // The banner bubble of the message centre.
    class MessageBubble {
    public:
        virtual ~MessageBubble() = default;
        // Plain texts.
        virtual void setContent(const QString& title, const QString& device, const QString& time) = 0;
        virtual void showBubble() = 0;
    };

    // Tab indexes of the pages.
    static constexpr int kPreviewTab = 0;
    static constexpr int kPlaybackTab = 1;
    static constexpr int kTourTab = 2;
    static constexpr int kSettingTab = 3;
    static constexpr int kMessageTab = 4;
    // Where the badge sits against btnDownload.
    static constexpr int kBadgeOffsetX = 11;
    static constexpr int kBadgeOffsetY = -5;
    static constexpr int kMenuGap = 4;

    explicit HalvoWindowServices(HalvoMainWindow* window);
    ~HalvoWindowServices() override;

    void setPages(std::unique_ptr<Pages> pages);
    Pages& pages() { return *pages_; }
    // Takes the download list popup (not owned: its widget is a child of
    // the window), hides it and puts the badge on btnDownload.
    void initDownloadWidget(DownloadPopup* popup);
    // Made on the first bubble when not given.
    void setMessageBubbleFactory(std::function<std::unique_ptr<MessageBubble>()> factory);
    MessageBubble* messageBubble() const { return messageBubble_.get(); }
    void setBeep(std::function<void()> beep);
    void setCloudLogin(bool cloud) { cloudLogin_ = cloud; }

    LumBadgeNumToolTip* downloadBadge() const { return downloadBadge_; }
    LumTitleStyleDialog* appSettingsDialog() const { return appSettingsDialog_; }

    // Where a menu opens under its anchor, in global coordinates.
    static QPoint accountMenuPoint(const QWidget* button, const QMenu* menu);
    static QPoint helpMenuPoint(const QWidget* button, const QMenu* menu);
    // The popup's top-left corner, centred under the button.
    static QPoint downloadPopupPoint(const QWidget* button, const QWidget* popup);
    // The bubble's title, device and time lines.
    struct BannerLines {
        QString title;
        QString device;
        QString time;
    };
    static BannerLines bannerLines(int msgNum, const QString& deviceName, const QString& title, qint64 timeMs);

public slots:
    void slotPopupAccountMenu();
    void slotHelpButtonClick();
    void slotHelpActTriggered();
    void slotOpenFileButtonClick();
    void slotSetButtonClick();
    void slotDownloadButtonClick();
    void slotShowDownloadWidget();
    void slotUpdateDownloadNumTooltipNum();
    void positionDownloadBadge();
    void slotHandleBannerMessage(int msgNum, const QString& deviceName, const QString& title, qint64 time,
                                 const QString& msgTypeSign);
    void slotOpenMessageSetting();
    void slotStartGroupTour(const QList<QPair<QString, int>>& devices, int windowCount, int intervalSeconds);
    void slotBackToTourGroupTab();
    void slotSwitchToPlayback(const QString& deviceId);
    void slotSwitchToPlayback(const QString& deviceId, int channel);
    void slotSwitchToAlertMsg(const QString& deviceId);
    void slotSwitchToPreviewPage(const QString& deviceId);
    void slotSwitchToSettingVideoExport();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void popupAccountMenu(bool fromLabel);
    void showMessageBubble(const BannerLines& lines, const QString& msgTypeSign);
    void selectTab(int index);

    HalvoMainWindow* window_;  // the parent
    QPointer<QWidget> labelAccount_;
    std::unique_ptr<Pages> pages_;
    DownloadPopup* downloadPopup_ = nullptr;
    LumBadgeNumToolTip* downloadBadge_ = nullptr;  // child of the window
    QPointer<LumTitleStyleDialog> appSettingsDialog_;
    std::function<std::unique_ptr<MessageBubble>()> bubbleFactory_;
    std::unique_ptr<MessageBubble> messageBubble_;
    std::function<void()> beep_;
    bool cloudLogin_ = false;
};
