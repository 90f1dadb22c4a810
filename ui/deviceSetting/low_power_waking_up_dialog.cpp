#include "ui/deviceSetting/low_power_waking_up_dialog.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>

#include "ui/deviceSetting/low_power_manager.h"
#include "ui/deviceSetting/low_power_string_constant.h"
#include "ui/widgets/lum_loading_button.h"
#include "ui/widgets/lum_title_abstract_widget.h"

namespace {

constexpr const char* kSpinnerPicture = ":/Common/lowPower/Resource/loading.png";
constexpr int kTickMs = 1000;

}  // namespace

LowPowerWakingUpDialog::LowPowerWakingUpDialog(const std::string& deviceId, QWidget* parent, bool closeOnConnect,
                                               int initialStatus, LowPowerManager* manager)
    : LumTitleStyleDialog(parent),
      manager_(manager ? *manager : LowPowerManager::instance()),
      deviceId_(deviceId),
      closeOnConnect_(closeOnConnect),
      wakeUpStatus_(initialStatus) {
    initLowPowerResources();
    initUi();
}

LowPowerWakingUpDialog::~LowPowerWakingUpDialog() = default;

void LowPowerWakingUpDialog::initUi() {
    // Connected before anything is asked: the pool emits at once, and a
    // signal reaches only the receivers connected when it is emitted.
    connect(&manager_, &LowPowerManager::signalLowPowerWakeUp, this, &LowPowerWakingUpDialog::slotLowPowerWakeUp);
    connect(&manager_, &LowPowerManager::signalLowPowerStatusGetDone, this,
            &LowPowerWakingUpDialog::slotLowPowerStatusGetDone);
    connect(&manager_, &LowPowerManager::signalLowPowerConnectDone, this,
            &LowPowerWakingUpDialog::slotLowPowerConnectDone);
    connect(&manager_, &LowPowerManager::signalWakeUpTimeoutKnown, this,
            &LowPowerWakingUpDialog::slotWakeUpTimeoutKnown);
    countDown_ = manager_.wakeUpTimeout(deviceId_);
    setTitleText(lowPowerText(LowPowerStringConstant::LOW_POWER_WAKING_DEVICE));
    setExitButtonEnabled(true);
    setButtonsVisible(false, true, true);
    setButtonTexts(QString(), lowPowerText(LowPowerStringConstant::LOW_POWER_REBOOT_CLOSE));

    auto* body = new LumTitleAbstractWidget();
    body->setStyleSheet("QWidget{background-color: #FFFFFF;}");
    body->setContentsMargins(24, 24, 0, 32);
    body->setFixedSize(480, 76);
    auto* row = new QHBoxLayout(body);
    row->setSpacing(8);
    row->setContentsMargins(0, 0, 0, 0);
    spinner_ = new LumLoadingButton(body);
    spinner_->setAnimationStrip(QPixmap(kSpinnerPicture));
    spinner_->setFixedSize(16, 16);
    spinner_->setEnabled(false);
    label_ = new QLabel(body);
    label_->setTextFormat(Qt::PlainText);
    label_->setStyleSheet("QLabel{color: #333333;background-color: #FFFFFF;font: 13px;}");
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(spinner_);
    row->addWidget(label_, 1);
    setContentWidget(body);
    showCount();

    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &LowPowerWakingUpDialog::slotShowWakingTips);
}

void LowPowerWakingUpDialog::showCount() {
    label_->setText(lowPowerText(LowPowerStringConstant::LOW_POWER_PALY_WAKING_UP_TIME).arg(countDown_));
}

void LowPowerWakingUpDialog::centre() {
    QWidget* host = parentWidget();
    const QRect area = host ? QRect(host->mapToGlobal(QPoint(0, 0)), host->size())
                            : (QApplication::primaryScreen() ? QApplication::primaryScreen()->geometry() : QRect());
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void LowPowerWakingUpDialog::showEvent(QShowEvent* event) {
    LumTitleStyleDialog::showEvent(event);
    spinner_->startLoading();
    timer_.start();
    if (wakeUpStatus_ == NoStatus) {
        // Out of sight until the camera says whether it sleeps.
        move(-width(), -height());
        manager_.queryWakeUpStatus(deviceId_);
    } else {
        centre();
        manager_.wakeUp(deviceId_, wakeUpStatus_, true);
    }
}

void LowPowerWakingUpDialog::slotShowWakingTips() {
    ++ticks_;
    --countDown_;
    showCount();
    if (countDown_ <= 0) showResult(lowPowerText(LowPowerStringConstant::LOW_POWER_WAKE_UP_FAILURE));
}

void LowPowerWakingUpDialog::slotWakeUpTimeoutKnown(const std::string& devId, int seconds) {
    if (devId != deviceId_ || resultShown_) return;
    countDown_ = std::max(1, seconds - ticks_);
    showCount();
}

void LowPowerWakingUpDialog::slotLowPowerStatusGetDone(const std::string& devId, int wakeUpStatus) {
    if (devId != deviceId_) return;
    wakeUpStatus_ = wakeUpStatus;
    if (wakeUpStatus == Awake) {
        done(1);
    } else if (wakeUpStatus == NoStatus) {
        centre();
        showResult(lowPowerText(LowPowerStringConstant::LOW_POWER_DEVICE_OFFLINE));
    } else {
        centre();
        manager_.wakeUp(deviceId_, wakeUpStatus, false);
    }
}

void LowPowerWakingUpDialog::slotLowPowerWakeUp(const std::string& devId, int wakeUpStatus, int ret) {
    if (devId != deviceId_) return;
    if (ret < 0) showResult(lowPowerText(LowPowerStringConstant::LOW_POWER_DEVICE_OFFLINE));
    if (wakeUpStatus == Dormant) {
        showResult(lowPowerText(LowPowerStringConstant::LOW_POWER_WAKE_UP_FAILURE));
    } else if (wakeUpStatus == Awake && !closeOnConnect_) {
        done(1);
    }
}

void LowPowerWakingUpDialog::slotLowPowerConnectDone(int ret, const std::string& devId) {
    if (devId != deviceId_) return;
    if (ret < 0) showResult(lowPowerText(LowPowerStringConstant::LOW_POWER_DEVICE_OFFLINE));
    if (closeOnConnect_) done(1);
}

void LowPowerWakingUpDialog::showResult(const QString& text) {
    resultShown_ = true;
    timer_.stop();
    spinner_->stopLoading();
    spinner_->setEnabled(false);
    spinner_->setStyleSheet(QString("QPushButton{border-image:url(%1);}").arg(kSpinnerPicture));
    label_->setText(text);
}
