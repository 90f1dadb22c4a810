#pragma once

#include <string>

#include <QTimer>

#include "ui/widgets/lum_title_style_dialog.h"

class QLabel;
class LumLoadingButton;
class LowPowerManager;

// The modal count-down that the device settings pages show while a battery
// camera wakes: a spinner and "waking (about N s)", then either accepted
// (exec gives 1: the camera is awake) or stopped on a final text (failure,
// offline, or the count reached 0) until the user closes it.
//
// Threads: GUI thread only; the manager's signals reach it queued.
class LowPowerWakingUpDialog : public LumTitleStyleDialog {
    Q_OBJECT

public:
    // `initialStatus` -1 asks the camera first, unseen; 0 or 1 (the mode
    // of the wake-up) shows the count-down at once. `manager` null: the
    // process-wide one.
    LowPowerWakingUpDialog(const std::string& deviceId, QWidget* parent, bool closeOnConnect, int initialStatus,
                           LowPowerManager* manager = nullptr);
    ~LowPowerWakingUpDialog() override;

    int countDown() const { return countDown_; }
    QLabel* textLabel() const { return label_; }
    LumLoadingButton* spinner() const { return spinner_; }
    bool counting() const { return timer_.isActive(); }

public Q_SLOTS:
    void slotShowWakingTips();
    void slotLowPowerStatusGetDone(const std::string& devId, int wakeUpStatus);
    void slotLowPowerWakeUp(const std::string& devId, int wakeUpStatus, int ret);
    void slotLowPowerConnectDone(int ret, const std::string& devId);
    // The camera's own wake-up time, known after the count-down started
    // from a guess: the count goes on from it.
    void slotWakeUpTimeoutKnown(const std::string& devId, int seconds);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void initUi();
    void showResult(const QString& text);
    void showCount();
    void centre();

    LowPowerManager& manager_;
    std::string deviceId_;
    bool closeOnConnect_;
    int wakeUpStatus_;
    int countDown_ = 0;
    int ticks_ = 0;  // seconds counted so far
    bool resultShown_ = false;
    QTimer timer_;
    LumLoadingButton* spinner_ = nullptr;  // owned by the body widget
    QLabel* label_ = nullptr;              // owned by the body widget
};
