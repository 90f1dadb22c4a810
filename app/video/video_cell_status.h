#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

// What a video cell shows; the int in VideoCellStatus::state.
enum VideoCellState {
    CellStateIdle = 0,
    CellStateLoading = 1,
    CellStatePlaying = 2,
    CellStatePaused = 3,
    CellStateFailed = 4,
    CellStateNoRecord = 5,
    CellStateRelayPaused = 6,
    CellStatePasswordRequired = 7,
    CellStatePasswordChanged = 8,
    CellStateVipLimit = 9,
    CellStateInLinkage = 10,
    CellStateInDialog = 11,
    CellStatePlayAbnormal = 12,
    CellStateSearching = 13,
    CellStateDormant = 14,
    CellStateWakingUp = 15,
    CellStateOffline = 16,
};

// The user actions and view notifications of a cell, passed cell -> grid
// -> play page. Values marked "owners" are sent by a cell's owners to their
// own handlers.
enum VideoCellEvent {
    CellEventVideoAreaChanged = 0,
    CellEventRepaint = 1,
    CellEventSelected = 2,
    CellEventDoubleClicked = 3,
    CellEventClose = 4,
    CellEventRetry = 5,
    CellEventRelayPause = 6,  // owners
    CellEventZoomOff = 7,
    CellEventWarning = 8,
    CellEventPasswordVerify = 9,
    CellEventPasswordChanged = 10,
    CellEventResized = 11,
    CellEventUpgradeViews = 12,
    CellEventUnlimitedTime = 13,
    CellEventCustomLayout = 14,
    CellEventRightClick = 15,
    CellEventVipTrial = 16,
    CellEventVipBuy = 17,
    CellEventVipView = 18,
    CellEventRelayContinue = 19,
    CellEventRelayTip = 20,
    CellEventRelayBarContinue = 21,  // owners
    CellEventAbnormalRetry = 23,
    CellEventWakeUp = 25,
    CellEventOfflineHelp = 26,
    CellEventScreenShot = 27,
    CellEventRecordStart = 28,
    CellEventRecordStop = 29,
    CellEventEdit = 30,
};
Q_DECLARE_METATYPE(VideoCellEvent)

// Kinds of signalCellMouseEvent.
enum VideoCellMouseKind {
    CellMousePress = 0,
    CellMouseMove = 1,
    CellMouseRelease = 2,
    CellMouseClick = 3,
    CellMouseDoubleClick = 4,
    CellMouseWheel = 5,
};

// The record an owner hands to VideoCellWidget::updateCellStatus; the cell
// keeps a copy of the last one.
struct VideoCellStatus {
    int state = CellStateIdle;
    QString text;             // error text, or the device name (dormant, offline)
    bool recording = false;   // local recording runs: the counter shows
    bool recordPlan = false;  // the device records by plan
    bool unencrypted = false; // the device has no password: the warning shows
    int64_t recordSeconds = -1;  // -1 while no counter runs
    bool muted = false;
    int talkState = 0;        // 1 connecting, 2 talking; 0, 4, 12 hide
    bool fullDuplex = false;
    int talkVolume = 0;       // 0..100
};
