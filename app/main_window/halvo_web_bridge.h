#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "app/video_download/video_download_item.h"

class HalvoEmbeddedWebWidget;
class QWebEngineDownloadItem;

// What the management server's page script reaches as "HalvoClient": the
// embedded widget's bridge members and nothing else of the widget (its
// close, deleteLater and the other QWidget slots stay out of the page's
// reach). Every call is passed on to the widget. GUI thread.
class HalvoWebBridge : public QObject {
    Q_OBJECT
public:
    explicit HalvoWebBridge(HalvoEmbeddedWebWidget* widget);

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
    void loadUrl(QString strURL);
    void reload();
    void slotProjectChanged(QString strID);
    void finishServerInit(QString strToken);
    void loginExpire();
    void reqGetCurrentProjectID();
    void deviceTreeChanged();
    void webLoadFinished();
    void mapToUtilityPlayback(QString deviceId);
    void mapToUtilityMsg(QString deviceId);

private:
    QPointer<HalvoEmbeddedWebWidget> widget_;
};
