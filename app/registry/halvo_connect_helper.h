#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include "app/registry/setting_device_config.h"
#include "business/halvo/halvo_playback_id.h"

Q_DECLARE_METATYPE(kbusiness::HalvoBusiness::playback::HalvoPlaybackID)

// The signal hub through which pages and loaders of different parts of the
// user interface notify each other, and the UI task provider's context
// object: results of pool work reach the GUI thread as queued signals of
// this long-lived object. It has no slots.
class HalvoConnectHelper : public QObject {
    Q_OBJECT
public:
    // Registers the record types the signals carry, so that every queued
    // connection to them can deliver.
    explicit HalvoConnectHelper(QObject* parent = nullptr) : QObject(parent) {
        qRegisterMetaType<kbusiness::HalvoBusiness::playback::HalvoPlaybackID>();
        qRegisterMetaType<SettingDeviceConfig>("SettingDeviceConfig");
    }

Q_SIGNALS:
    void signalLogin(int);
    // Opens the device settings dialog on `config`, at the setting item
    // needShowIndex (-1: the first page); without showRightNow the device's
    // information is still loading and signalUpdateSettingDlgLoadStatus follows.
    void signalShowSettingDlg(SettingDeviceConfig config, QString name, int needShowIndex, bool showRightNow);
    void signalUpdateSettingDlgLoadStatus(int ret);
    void signalLoadDeviceInfoStatus(QString devID, int ret);
    // A recording search of the page `objectId` ended for the source it
    // names; emitted on the search's worker thread.
    void signalPlaybackSearchCallback(int objectId, int errorCode,
                                      kbusiness::HalvoBusiness::playback::HalvoPlaybackID searchIDs);
    void signalCalendarSearchYear(int errorCode);
    void signalLoadDeviceInfoForPlay(int objectId, int errorCode, QString devID);
    void signalCheckDeviceAuthStatus(int objectId, int windowIndex, int ret);
    void signalGetEncryptStatusFinished(int objectId, int windowIndex);
    void signalMessageImageLoadFinish(QString resource, int eType);
};
