#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>

#include <map>
#include <string>

#include "app/main_window/embedded_web_page.h"
#include "app/video_download/video_download_item.h"
#include "ui/widgets/lum_title_abstract_widget.h"

class HalvoWebBridge;
class IgnoreAuthenPage;
class QStackedWidget;
class QWebChannel;
class QWebEngineDownloadItem;
class QWebEngineProfile;
class QWebEngineView;

// A page of the management server (TV wall, map, equipment) in a web view,
// behind a loading page until it has loaded. The login reaches the page as
// a cookie; the page's script talks to the client through the bridge
// "HalvoClient"; files the page downloads go to "externalDataPath". Each
// widget browses off the record, so nothing of the session is written to
// disk; downloads still running when the widget goes carry on to their end
// (its profile stays until then), unreported. Built into the web page
// library (EmbeddedWebPageLibrary). GUI thread.
class HalvoEmbeddedWebWidget : public LumTitleAbstractWidget, public EmbeddedWebPage {
    Q_OBJECT
public:
    // A failing page is loaded again after 1, 2, 4 ... s (at most
    // kMaxRetryDelayMs), kMaxRetries times, then waits for loadUrl, reload
    // or the widget to be shown again.
    static constexpr int kFirstRetryDelayMs = 1000;
    static constexpr int kMaxRetryDelayMs = 30000;
    static constexpr int kMaxRetries = 10;
    // WebEngine waits without end on a server that took the request and
    // then says nothing; a load that makes no progress for this long is
    // stopped and counts as failed.
    static constexpr int kLoadTimeoutMs = 30000;
    // WebEngine keeps a download whose server went quiet running for as long
    // as the connection stays, and its row has no button to end it: one that
    // gets no bytes for this long is cancelled and its row fails.
    static constexpr int kDownloadStallMs = 30000;
    // Progress reported before the download has ended.
    static constexpr int kMaxRunningProgress = 99;

    explicit HalvoEmbeddedWebWidget(QWidget* parent = nullptr);
    ~HalvoEmbeddedWebWidget() override;

    QWidget* widget() override { return this; }
    void setServer(const std::string& host, unsigned port, const std::string& cookie) override;
    void setProjectId(const QString& id) override { projectId_ = id; }

    QString baseUrl() const { return baseUrl_; }
    QWebEngineView* view() const { return view_; }
    QWebEngineProfile* profile() const { return profile_; }
    QStackedWidget* stack() const { return stack_; }
    const VideoDownloadItem& downloadItem() const { return downloadItem_; }
    bool deviceTreeChangedFlag() const { return deviceTreeChangedFlag_; }
    // The back-off before the next reload of a failing page.
    QTimer& retryTimer() { return retryTimer_; }
    // The deadline of the load under way.
    QTimer& loadTimer() { return loadTimer_; }
    // For downloads accepted from now on (tests shorten it).
    void setDownloadStallMs(int ms) { downloadStallMs_ = ms; }
    int retriesDone() const { return retries_; }

    // The progress figure for `received` of `total` bytes while running.
    static int runningProgress(qint64 received, qint64 total);

signals:
    void setCurrentProject(QString projectID);
    void webPageLoginExpire();
    void signalEMapToPlayback(QString strDeviceID);
    void signalEMapToAlertMsg(QString strDeviceID);
    void signalUpdateWebDownloadItem(VideoDownloadItem item);

public slots:
    void slotLoadFinished(bool success);
    void slotWebDownload(QWebEngineDownloadItem* item);
    void slotDownloadFinished();
    void slotDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void loadUrl(QString strURL) override;
    void reload();
    void slotProjectChanged(QString strID) override;
    void finishServerInit(QString strToken);
    void loginExpire();
    void reqGetCurrentProjectID();
    void deviceTreeChanged();
    void webLoadFinished();
    void mapToUtilityPlayback(QString deviceId);
    void mapToUtilityMsg(QString deviceId);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void installPage();
    void showLoadingPage();
    void showWebPage();
    void retry();
    void failDownload(const QString& errorText);
    void endDownload(QObject* item);
    void reportDownload(const QObject* item, const VideoDownloadItem& record);

    QStackedWidget* stack_ = nullptr;
    QWidget* pageLoading_ = nullptr;
    QWidget* pageWeb_ = nullptr;
    QWebEngineView* view_ = nullptr;           // child of pageWeb_
    QWebEngineProfile* profile_ = nullptr;     // outlives every page and, past the widget, its running downloads
    IgnoreAuthenPage* page_ = nullptr;         // owned by the view
    QWebChannel* channel_ = nullptr;           // child of the view
    HalvoWebBridge* bridge_ = nullptr;         // child of this widget
    QString cookieText_;
    QString baseUrl_;
    QString projectId_;
    bool deviceTreeChangedFlag_ = false;
    VideoDownloadItem downloadItem_;                    // the newest download's record
    QPointer<QWebEngineDownloadItem> currentDownload_;  // owned by WebEngine
    // Every accepted download that has not ended, each with its own record,
    // so one started beside another does not leave the other's row running.
    std::map<const QObject*, VideoDownloadItem> running_;
    QTimer retryTimer_;
    QTimer loadTimer_;
    int retries_ = 0;
    int retryDelayMs_ = kFirstRetryDelayMs;
    bool gaveUp_ = false;  // the retries ran out; nothing loads the page now
    int downloadStallMs_ = kDownloadStallMs;
};
