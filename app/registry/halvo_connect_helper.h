#pragma once

#include <QObject>
#include <QString>

// The signal hub through which pages and loaders of different parts of the
// user interface notify each other, and the UI task provider's context
// object: results of pool work reach the GUI thread as queued signals of
// this long-lived object. It has no slots.
class HalvoConnectHelper : public QObject {
    Q_OBJECT
public:
    explicit HalvoConnectHelper(QObject* parent = nullptr) : QObject(parent) {}

Q_SIGNALS:
    void signalLogin(int);
    void signalUpdateSettingDlgLoadStatus(int ret);
    void signalLoadDeviceInfoStatus(QString devID, int ret);
    void signalCalendarSearchYear(int errorCode);
    void signalLoadDeviceInfoForPlay(int objectId, int errorCode, QString devID);
    void signalCheckDeviceAuthStatus(int objectId, int windowIndex, int ret);
    void signalGetEncryptStatusFinished(int objectId, int windowIndex);
    void signalMessageImageLoadFinish(QString resource, int eType);
};
