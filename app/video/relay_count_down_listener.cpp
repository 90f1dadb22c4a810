/*
 * Ties the relay play count of a window to a bar that appears when the count runs out. The first
 * key on relay creates the helper, the last one to leave deletes it, and its timeout shows the
 * bar. Most of the bar's signals come back as event codes through onRelayCellEvent.
 * initRelayCountDown has to come first, since helper and bar are built from the values it stores.
 */
#include "app/video/relay_count_down_listener.h"

#include <QWidget>

#include "app/video/video_cell_status.h"
#include "app/video/video_cell_string_constant.h"
#include "ui/deviceSetting/device_setting_custom_signal.h"
#include "ui/deviceSetting/video_display_delegate.h"
#include "ui/widgets/lum_warning_info_dialog.h"

bool relayCountDownEnabled() {
    VideoDisplayDelegate* delegate = DeviceSettingCustomSignal::instance()->getVideoDisplayDelegate();
    return delegate && delegate->isRelayCountDownEnabled();
}

RelayCountDownListener::~RelayCountDownListener() {
    // Either may already have gone with its parent, and deleting null does nothing. A helper made
    // without a parent has no other owner.
    delete countDownHelper.data();
    delete countDownWidget.data();
}

void RelayCountDownListener::initRelayCountDown(int barStyle, QWidget* parent, int width, const QPoint& position) {
    style = barStyle;
    parentWidget = parent;
    barWidth = width;
    barPosition = position;
}

void RelayCountDownListener::applyRelayPlayStatus(int key, bool onRelay, bool exempt,
                                                  const std::function<void()>& renewPlayer) {
    if (!relayCountDownEnabled() || exempt) return;
    if (onRelay) {
        if (!countDownHelper) {
            countDownHelper = new RelayCountDownHelper(parentWidget);
            // Without a parent there is nowhere to show the bar, so the timeout stays unconnected.
            // The helper is also the context object: the connection ends with it.
            if (parentWidget)
                QObject::connect(countDownHelper.data(), &RelayCountDownHelper::signalRelayTimeout, countDownHelper.data(),
                                 [this] { showRelayCountDownWidget(); });
        }
        // Asked before the key is added, because adding it starts the timer. A second key that
        // joins a running count therefore renews nothing.
        if (renewPlayer && !countDownHelper->isCounting()) renewPlayer();
        countDownHelper->setRelayPlaying(key, true);
        return;
    }
    if (!countDownHelper) return;
    countDownHelper->setRelayPlaying(key, false);
    if (countDownHelper->relayKeys().isEmpty()) delete countDownHelper.data();
}

void RelayCountDownListener::showRelayCountDownWidget() {
    VideoDisplayDelegate* delegate = DeviceSettingCustomSignal::instance()->getVideoDisplayDelegate();
    if (!delegate || !delegate->isRelayCountDownEnabled() || !parentWidget) return;
    if (!countDownWidget) {
        countDownWidget = new VideoCellRelayCountDownWidget(style, parentWidget);
        countDownWidget->setVipType(delegate->relayVipType());
        VideoCellRelayCountDownWidget* bar = countDownWidget.data();
        // Closing only hides the bar; the next timeout shows the same one again.
        QObject::connect(bar, &VideoCellRelayCountDownWidget::signalCloseWindow, bar, [bar] { bar->hide(); });
        QObject::connect(bar, &VideoCellRelayCountDownWidget::signalContinuePlay, bar,
                         [this] { onRelayCellEvent(CellEventRelayBarContinue); });
        QObject::connect(bar, &VideoCellRelayCountDownWidget::signalShowRelayTip, bar,
                         [this] { onRelayCellEvent(CellEventRelayPause); });
        QObject::connect(bar, &VideoCellRelayCountDownWidget::signalHandleVIPStatus, bar, [this, bar] {
            const int type = bar->vipType();
            // Types 1 to 3 map to consecutive codes: type 2 gives CellEventVipTrial + 1. Other
            // types are dropped.
            if (type >= 1 && type <= 3) onRelayCellEvent(CellEventVipTrial + type - 1);
        });
    }
    // Applied at every showing, so a width or position stored since the last one takes effect on a
    // reused bar too.
    countDownWidget->setFixedWidth(barWidth);
    countDownWidget->move(barPosition);
    countDownWidget->show();
    countDownWidget->raise();
}

void RelayCountDownListener::continueRelayPlay() {
    renewRelayPlay();
    if (countDownWidget) {
        // Usually called from the bar's own button.
        countDownWidget->deleteLater();
        countDownWidget = nullptr;
    }
    // After a timeout the timer is stopped, so this begins a full budget; a count still running
    // keeps its remaining seconds. The helper is null if the last key left relay while the bar was
    // up.
    if (countDownHelper) countDownHelper->resumeIfStopped();
}

void RelayCountDownListener::showRelayTipDialog(QWidget* parent) {
    LumWarningInfoDialog dialog(parent, 3, false);
    dialog.setButtonTexts(videoCellText(VideoCellStringConstant::RELAY_COUNT_DOWN_TIP_KNOWN), QString());
    dialog.exec(videoCellText(VideoCellStringConstant::RELAY_COUNT_DOWN_TIP_TITLE),
                videoCellText(VideoCellStringConstant::RELAY_COUNT_DOWN_TIP));
}

void RelayCountDownListener::closeRelayCountDownWidget() {
    if (!countDownWidget) return;
    // Owners close it from onRelayCellEvent, that is from inside the bar's
    // own count or button: it goes once that has returned, and says nothing
    // more meanwhile.
    countDownWidget->disconnect();
    countDownWidget->hide();
    countDownWidget->deleteLater();
    countDownWidget = nullptr;
}

// Unlike applyRelayPlayStatus, this does not ask whether the count is enabled, so a running count
// can still be ended after it was switched off.
void RelayCountDownListener::stopRelayCountDown(int key) {
    if (!countDownHelper) return;
    countDownHelper->setRelayPlaying(key, false);
    if (countDownHelper->relayKeys().isEmpty()) delete countDownHelper.data();
}

void RelayCountDownListener::setRelayCountDownWidth(int width) {
    barWidth = width;
    if (countDownWidget) countDownWidget->setBarWidth(width);
}

void RelayCountDownListener::onRelayCellEvent(int) {}
