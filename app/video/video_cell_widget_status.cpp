// The display machine of the video cell: what each state shows, where the
// overlay elements go, and how they change between the large and the small
// look.

#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QLayout>
#include <QPushButton>
#include <QTextDocumentFragment>

#include <cstdio>

#include "app/video/video_cell_image_cover_widget.h"
#include "app/video/video_cell_relay_tip_widget.h"
#include "app/video/video_cell_string_constant.h"
#include "app/video/video_cell_toast.h"
#include "app/video/video_cell_widget.h"
#include "ui/widgets/lum_loading_widget.h"
#include "ui/widgets/lum_radio_button.h"
#include "ui/widgets/lum_style_item_delegate.h"
#include "ui/widgets/lum_volume_indicator_widget.h"

namespace {

// Gives the cell the look of its state and lays its parts out for its size. updateCellStatus is
// the entry: it stores the status, clears the overlays, lets applyStateActions show what the state
// needs and applyCommonPart refresh the indicators. layoutOverlay places VIP parts, state parts
// and then the status text, whose place depends on the name label. resizeEvent picks the large or
// the small look; style sheets for hidden parts wait in pendingLookSheets until those parts are
// shown. The waking countdown leads back into updateCellStatus when it reaches zero.
const QString kResources = QStringLiteral(":/Common/videoCell/Resources/");

QString id(const char* text) { return videoCellText(text); }

// Loading a resource picture or icon reads its time stamp each time, and the
// cells of a grid switch among the same few pictures at every look change:
// each is loaded once. GUI thread only; kept until the process ends.
const QPixmap& resourcePicture(const char* file) {
    // Held by a pointer that is not deleted, so no pixmap is destroyed after the application
    // object. A picture that fails to load is stored as a null pixmap and not tried again.
    static auto* pictures = new QHash<QString, QPixmap>;
    const QString path = kResources + QLatin1String(file);
    auto found = pictures->find(path);
    if (found == pictures->end()) found = pictures->insert(path, QPixmap(path));
    return found.value();
}

const QIcon& resourceIcon(const char* file) {
    static auto* icons = new QHash<QString, QIcon>;
    const QString path = kResources + QLatin1String(file);
    auto found = icons->find(path);
    if (found == icons->end()) found = icons->insert(path, QIcon(path));
    // Callers here hand the returned reference straight to a setter and do not keep it across
    // another lookup.
    return found.value();
}

void setPicture(QLabel* label, const QSize& size, const char* file) {
    label->setFixedSize(size);
    label->setPixmap(resourcePicture(file));
}

// Asks for the widget's own hidden flag, not isVisible: a part counts as shown even while the cell
// around it is not on the screen. Null counts as not shown.
bool isShown(const QWidget* w) { return w && !w->isHidden(); }

}  // namespace

void VideoCellWidget::startSpinner() {
    widgetLoading->startLoading();
    widgetLoading->hideFace = true;
    // The background is left unfilled while the spinner runs, so what lies under it stays visible;
    // stopSpinner turns the filling on again.
    widgetLoading->fillBackground = false;
}

void VideoCellWidget::stopSpinner() {
    widgetLoading->stopLoading();
    widgetLoading->hideFace = true;
    widgetLoading->fillBackground = true;
}

// Takes down what the previous state may have shown, so that applyStateActions just has to show
// things. It reads status.state and status.talkState, so the new status must be stored before the
// call.
void VideoCellWidget::resetOverlays(bool hideVideo) {
    for (QWidget* w : {static_cast<QWidget*>(btnClose), static_cast<QWidget*>(btnWarning),
                       static_cast<QWidget*>(btnUnlimitedTime), static_cast<QWidget*>(btnRetry)})
        w->hide();
    btnRetry->setEnabled(true);
    labelError->hide();
    labelNoVideo->hide();
    widgetLoading->hide();
    stopSpinner();
    for (QWidget* w : {static_cast<QWidget*>(labelRecord), static_cast<QWidget*>(labelMute),
                       static_cast<QWidget*>(labelOSD), static_cast<QWidget*>(labelExtraInfo),
                       static_cast<QWidget*>(btnEnterPassword), static_cast<QWidget*>(labelDeviceAlias)})
        w->hide();
    labelBrandImage->setVisible(status.state == CellStateIdle);
    for (QWidget* w : {static_cast<QWidget*>(labelTypeVIP), vipNumLimitWidget, static_cast<QWidget*>(btnSetCustomLayout),
                       static_cast<QWidget*>(labelP2P), static_cast<QWidget*>(widgetCover),
                       static_cast<QWidget*>(btnWakingUpLowPower), errorOptionWidget})
        w->hide();
    // Talk stages 1 and 2 keep their indicator across a state change; hiding it here would lose it
    // at stage 2, which does not show the box again.
    if (status.talkState != 1 && status.talkState != 2) {
        labelVoiceCallHalfDuplex->hide();
        voiceCallFullDuplexWidget->hide();
    }
    // With the relay tip up, the video widget is left as it is here. Otherwise its updates, turned
    // off for playing, are turned on again along with the hiding.
    if (hideVideo && !isShown(relayTip)) {
        videoViewWidget->hide();
        videoViewWidget->setUpdatesEnabled(true);
    }
}

void VideoCellWidget::setWakeUpSeconds(int seconds) {
    // While waking, the new value takes effect at the next tick. In other states it is held for
    // the next updateCellStatus, which uses it when entering the waking state and discards it
    // otherwise.
    if (status.state == CellStateWakingUp) {
        wakeUpSeconds = seconds;
    } else {
        heldWakeUpSeconds = seconds;
    }
}

void VideoCellWidget::updateCellStatus(const VideoCellStatus& next) {
    // Cleared here and set again by the relay pause alone, so later resizes do not bring its cover
    // back in another state.
    relayPausedCover = false;
    status = next;
    // A new status ends a running countdown; the waking state starts the timer again.
    wakeTimer.stop();
    // An owner may give the estimate just before entering the waking state;
    // a count left over from an earlier camera of this cell never counts.
    const int estimate = heldWakeUpSeconds;
    heldWakeUpSeconds = 0;
    if (status.state == CellStateWakingUp) wakeUpSeconds = estimate > 0 ? estimate : kWakeUpSeconds;
    // A state above the known ones updates only the indicators.
    const bool known = status.state >= CellStateIdle && status.state <= CellStateOffline;
    // Pausing keeps the screen as it was, so nothing is reset for it. For playing the overlays go
    // but the video widget stays.
    if (known && status.state != CellStatePaused) resetOverlays(status.state != CellStatePlaying);
    std::printf("cell update status to window=%d, status=%d\n", windowIndex, status.state);
    if (known) applyStateActions();
    // Comes last because the state actions may change the flags it shows: idle, for one, clears
    // recording, muted and unencrypted.
    applyCommonPart();
}

void VideoCellWidget::applyStateActions() {
    const QString& text = status.text;
    switch (status.state) {
    case CellStateIdle:
        dropTips();
        removeRelayTip();
        // Cleared in the stored status, so applyCommonPart hides the matching icons right
        // afterwards.
        status.recording = status.recordPlan = status.muted = status.unencrypted = false;
        relayLimited = false;
        labelOSD->clear();
        labelTypeVIP->setVisible(vip == 1);
        // Replaces the choice made in resetOverlays, which looks at the idle state alone: types 1
        // and 2 show their own element in place of the brand picture.
        labelBrandImage->setVisible(vip != 1 && vip != 2);
        if (!text.isEmpty()) setStatusText(text);
        layoutOverlay();
        break;
    case CellStateLoading:
        removeRelayTip();
        setStatusText(id(VideoCellStringConstant::VIDEOCELL_PLAY_LOADING));
        if (coverOnLoading) {
            widgetCover->setDimmed(1);
            showCover();
        }
        widgetLoading->show();
        startSpinner();
        layoutOverlay();
        // Lifted over the cover, which may just have been shown across the whole video area.
        btnClose->raise();
        labelError->raise();
        labelDeviceAlias->show();
        break;
    case CellStatePlaying:
        videoViewWidget->show();
        // Keeps Qt from painting the widget while the picture is played on it; resetOverlays or
        // showCover turns the updates on again. The event follows, so its receiver finds the
        // widget already shown.
        videoViewWidget->setUpdatesEnabled(false);
        emit signalCellEvent(CellEventVideoAreaChanged);
        break;
    case CellStatePaused:
        break;
    case CellStateFailed:
    case CellStatePlayAbnormal:
        setStatusText(text.isEmpty() ? id(VideoCellStringConstant::VIDEOCELL_PLAY_FAILED) : text);
        // The text is set first: the layout in this call uses the width that setStatusText
        // measured.
        showRetryAndLayout();
        labelDeviceAlias->show();
        btnRetry->setToolTip(text);
        break;
    case CellStateNoRecord:
        setStatusText(text.isEmpty() ? id(VideoCellStringConstant::VIDEOCELL_PLAY_NO_STREAM) : text);
        layoutOverlay();
        labelOSD->clear();
        labelDeviceAlias->show();
        break;
    case CellStateRelayPaused:
        relayLimited = false;
        showCover();
        // Must come before layoutOverlay, which sizes, places and shows the tip through
        // layoutRelayTip. relayPausedCover then lets eventFilter redo cover and tip when the frame
        // is resized.
        createRelayTip();
        relayPausedCover = true;
        layoutOverlay();
        labelOSD->clear();
        break;
    case CellStatePasswordRequired:
    case CellStatePasswordChanged:
        btnEnterPassword->show();
        layoutOverlay();
        labelOSD->clear();
        break;
    case CellStateVipLimit:
        vipNumLimitWidget->show();
        layoutOverlay();
        labelOSD->clear();
        break;
    case CellStateInLinkage:
    case CellStateInDialog:
        labelExtraInfo->setStyleSheet(QStringLiteral(
            "QLabel{font-family:Microsoft YaHei;background-color:#000000;color:#D9D9D9;font:12px;}"));
        labelExtraInfo->setText(id(status.state == CellStateInLinkage ? VideoCellStringConstant::VIDEOCELL_ALREADY_IN_LINKAGE
                                                                      : VideoCellStringConstant::VIDEOCELL_PLAY_IN_DIALOG));
        // Sized to the full text first, because the layout compares this width with the cell's.
        // The label itself becomes visible in applyCommonPart.
        labelExtraInfo->adjustSize();
        layoutOverlay();
        break;
    case CellStateSearching:
        setStatusText(id(VideoCellStringConstant::VIDEOCELL_PLAYBACK_SEARCHING_VIDEO));
        labelDeviceAlias->show();
        widgetLoading->show();
        startSpinner();
        layoutOverlay();
        break;
    case CellStateDormant:
        removeRelayTip();
        widgetCover->setDimmed(1);
        showCover();
        btnWakingUpLowPower->show();
        // The device name is outside text in a label that may show links.
        setStatusText(QLatin1Char('"') + text.toHtmlEscaped() + QLatin1Char('"') +
                          id(VideoCellStringConstant::VIDEOCELL_LOWPOWER_HAS_DORMANT),
                      Qt::RichText);
        layoutOverlay();
        labelError->raise();
        // Over the dimmed cover, which is shown after it.
        btnWakingUpLowPower->raise();
        btnClose->raise();
        labelOSD->clear();
        break;
    case CellStateWakingUp:
        removeRelayTip();
        // Shows the starting count; slotShowWakingTips rewrites the text with each tick.
        setStatusText(id(VideoCellStringConstant::VIDEOCELL_LOWPOWER_PLAY_WAKINGUP_TIME).arg(wakeUpSeconds, 0));
        if (coverOnLoading) {
            widgetCover->setDimmed(1);
            showCover();
        }
        // The owner's text is the camera's name: the name line above the count.
        if (!text.isEmpty()) setTipsText(text);
        labelDeviceAlias->show();
        widgetLoading->show();
        layoutOverlay();
        startSpinner();
        btnClose->raise();
        labelError->raise();
        // One tick a second, matching a count kept in seconds.
        wakeTimer.start(1000);
        break;
    case CellStateOffline:
        errorOptionWidget->show();
        // The name is escaped because the label reads the whole line as rich text; a name such as
        // A<B would otherwise be taken for markup.
        setStatusText(id(VideoCellStringConstant::VIDEOCELL_QUOTATION_MARK).arg(text.toHtmlEscaped(), 0) +
                          id(VideoCellStringConstant::VIDEOCELL_SCHEDULE_OFFLINE_LABEL),
                      Qt::RichText);
        showRetryAndLayout();
        break;
    default:
        break;
    }
}

void VideoCellWidget::applyCommonPart() {
    const int state = status.state;
    // Passing the stored flag back in keeps a running count and hides the time box when nothing is
    // recorded.
    setRecordingState(status.recording, false);
    labelRecord->setVisible(status.recordPlan);
    layoutTopRight();
    layoutBottomLeft();
    labelMute->setVisible(status.muted);
    layoutTopRight();
    layoutBottomLeft();
    btnWarning->setVisible(status.unencrypted && layoutCellCount < 64);
    layoutTopRight();
    layoutBottomLeft();
    // Must follow the last layoutTopRight, since it compares the time label with the topRightLimit
    // set there.
    applyOsdVisibility(state == CellStatePlaying || state == CellStatePaused);
    applyTalkIndicators();
    // The linkage and dialog states use this label for their message, so they show it even when
    // the extra info is switched off.
    labelExtraInfo->setVisible((extraInfoEnabled && state != CellStateIdle) || state == CellStateInLinkage ||
                               state == CellStateInDialog);
    btnUnlimitedTime->setVisible(unlimitedButtonEnabled && state != CellStateIdle);
    labelP2P->setVisible(directIconAllowed && directConnection && state == CellStatePlaying);
}

void VideoCellWidget::applyOsdVisibility(bool show) {
    // The label needs a text and room left of the icons: at x = 4 and 162 wide it ends at 166, so
    // a limit of 340 shows it and one of 160 hides it.
    labelOSD->setVisible(show && timeLabelEnabled && !labelOSD->text().isEmpty() &&
                         labelOSD->x() + labelOSD->width() <= topRightLimit);
}

void VideoCellWidget::setStatusText(const QString& text, Qt::TextFormat format) {
    // The full text and its natural width are kept apart from the label, whose own text
    // layoutStatusText may cut. A cell that grows again can so get the whole line back.
    statusText = text;
    labelError->setTextFormat(format);
    labelError->setText(text);
    labelError->adjustSize();
    statusTextWidth = labelError->width();
    labelError->show();
}

void VideoCellWidget::showRetryAndLayout() {
    btnRetry->show();
    layoutOverlay();
    relayLimited = false;
    labelOSD->clear();
}

void VideoCellWidget::layoutOverlay() {
    // The order matters: the state's elements place the name label, and layoutStatusText puts the
    // text below it. For a state outside the known range the VIP elements alone are placed.
    layoutVipElements();
    const int state = status.state;
    if (state < CellStateIdle || state > CellStateOffline) return;
    layoutStateElements();
    layoutStatusText();
}

void VideoCellWidget::layoutStateElements() {
    const int W = width();
    const int H = height();
    const int cx = W / 2;
    const int cy = H / 2;
    switch (status.state) {
    case CellStateIdle:
        labelBrandImage->move(cx - labelBrandImage->width() / 2, cy - labelBrandImage->height() / 2);
        break;
    case CellStateLoading:
    case CellStateSearching:
    case CellStateWakingUp:
        // The waking look is the loading one: the name, then the text with the
        // spinner at its left.
        labelDeviceAlias->move(cx - labelDeviceAlias->width() / 2, cy - labelDeviceAlias->height());
        break;
    case CellStateFailed:
    case CellStatePlayAbnormal:
        // The reason needs room beyond the large look's; decided at each
        // layout, so a cell resized after the failure reads as a fresh one.
        labelError->setVisible(W > kLargeWidth && H > kLargeHeight);
        // The button stands on the middle line with the name 4 below. At 600 by 400 in the large
        // look the button goes to (276, 152) and the name to y = 204.
        btnRetry->move(cx - btnRetry->width() / 2, cy - btnRetry->height());
        labelDeviceAlias->move(cx - labelDeviceAlias->width() / 2, cy + 4);
        break;
    case CellStateNoRecord:
        labelNoVideo->move((W - labelNoVideo->width()) / 2, (H - labelNoVideo->height()) / 2 - (largeMode ? 20 : 0));
        labelDeviceAlias->move(cx - labelDeviceAlias->width() / 2, cy - 7 - labelDeviceAlias->height());
        break;
    case CellStateRelayPaused:
        btnRetry->move(cx - btnRetry->width() / 2, cy - btnRetry->height());
        // Also shows and raises the tip, so it is up again after each layout in this state.
        layoutRelayTip();
        break;
    case CellStatePasswordRequired:
    case CellStatePasswordChanged:
        btnEnterPassword->move((W - btnEnterPassword->width()) / 2, (H - btnRetry->height()) / 2);
        break;
    case CellStateVipLimit:
        vipNumLimitWidget->move((W - vipNumLimitWidget->width()) / 2, (H - vipNumLimitWidget->height()) / 2);
        break;
    case CellStateInLinkage:
    case CellStateInDialog: {
        const QString full = id(status.state == CellStateInLinkage ? VideoCellStringConstant::VIDEOCELL_ALREADY_IN_LINKAGE
                                                                   : VideoCellStringConstant::VIDEOCELL_PLAY_IN_DIALOG);
        if (labelExtraInfo->width() < W - 24) {
            labelExtraInfo->setText(full);
            labelExtraInfo->setToolTip(QString());
        } else {
            labelExtraInfo->setText(labelExtraInfo->fontMetrics().elidedText(full, Qt::ElideRight, W - 24));
            labelExtraInfo->setToolTip(full);
        }
        labelExtraInfo->adjustSize();
        labelExtraInfo->move((W - labelExtraInfo->width()) / 2, (H - labelExtraInfo->height()) / 2);
        break;
    }
    case CellStateDormant:
        labelError->adjustSize();
        // The text ends at the middle line and the wake button starts 8 below it.
        labelError->move(cx - labelError->width() / 2, cy - labelError->height());
        btnWakingUpLowPower->move(cx - btnWakingUpLowPower->width() / 2, cy + 8);
        break;
    case CellStateOffline: {
        labelError->adjustSize();
        const int e = labelError->height();
        btnRetry->move((W - btnRetry->width()) / 2, (H - e - (largeMode ? 28 : 8)) / 2 - btnRetry->height());
        labelError->move((W - labelError->width()) / 2, (H - e) / 2);
        errorOptionWidget->move((W - errorOptionWidget->width()) / 2, cy + e + 8);
        break;
    }
    default:
        break;
    }
}

void VideoCellWidget::layoutStatusText() {
    const int W = width();
    // The test uses the natural width, not the label's present one, which may belong to a cut
    // text. A cell 200 wide takes texts narrower than 176 whole and cuts the others to 176.
    if (statusTextWidth < W - 24) {
        labelError->setText(statusText);
        labelError->setToolTip(QString());
    } else {
        // A rich status holds an escaped device name: the line is cut as it
        // reads, then escaped again, never inside an entity.
        const bool rich = labelError->textFormat() == Qt::RichText;
        // For a name A&B the stored text holds A&amp;B. Turned to plain text it is measured and
        // cut as A&B, and the result is escaped once more for the label.
        const QString line = rich ? QTextDocumentFragment::fromHtml(statusText).toPlainText() : statusText;
        const QString elided = labelError->fontMetrics().elidedText(line, Qt::ElideRight, W - 24);
        labelError->setText(rich ? elided.toHtmlEscaped() : elided);
        // A tip left to guess its format would show a name without '<' with
        // its entities.
        labelError->setToolTip(rich ? LumStyleItemDelegate::richToolTip(statusText) : statusText);
    }
    // The dormant text keeps the place above its button that layoutStateElements gave it; the move
    // below would put it under the name label.
    if (status.state == CellStateDormant) return;
    labelError->adjustSize();
    labelError->move(W / 2 - labelError->width() / 2, labelDeviceAlias->y() + labelDeviceAlias->height() + 2);
    // Follows the text's final position, so the spinner stays 4 left of it however long the line
    // is.
    widgetLoading->move(labelError->x() - widgetLoading->width() - 4, labelError->y());
}

void VideoCellWidget::setVipType(int type) {
    vip = type;
    btnUpgradeGetMoreViews->setVisible(type == 2);
    // Outside idle these two stay hidden, as resetOverlays left them; applyStateActions makes the
    // same choice when the cell returns to idle.
    if (status.state == CellStateIdle) {
        labelTypeVIP->setVisible(type == 1);
        labelBrandImage->setVisible(type != 1 && type != 2);
    }
    layoutVipElements();
    // Type 1 also withdraws the permission for the direct connection icon, so a later status
    // update does not show it again by itself.
    if (type == 1) {
        directIconAllowed = false;
        labelP2P->hide();
        relayLimited = false;
    }
}

void VideoCellWidget::layoutVipElements() {
    const int W = width();
    const int H = height();
    const int cy = H / 2;
    if (vip == 2) {
        btnUpgradeGetMoreViews->move((W - btnUpgradeGetMoreViews->width()) / 2, (H - btnRetry->height()) / 2);
    } else if (vip == 1) {
        // With a status text up, the picture moves to end 4 above the middle and leaves the lower
        // half to the text; alone it is centred.
        if (isShown(labelError)) {
            labelTypeVIP->move((W - labelTypeVIP->width()) / 2, cy - labelTypeVIP->height() - 4);
            labelError->adjustSize();
            labelError->move((W - labelError->width()) / 2, cy + 4);
        } else {
            labelTypeVIP->move((W - labelTypeVIP->width()) / 2, (H - labelTypeVIP->height()) / 2);
        }
    }
}

void VideoCellWidget::setCoverImage(const QByteArray& path, bool fitToCell) {
    // The path bytes are read in the local 8-bit encoding. This sets the picture alone; showing it
    // is up to showCover.
    widgetCover->setImage(QString::fromLocal8Bit(path), fitToCell);
}

void VideoCellWidget::showCoverImage(bool on) {
    // Outside the relay pause and the dormant state the cover's painting is switched off whatever
    // is asked for.
    if (status.state != CellStateRelayPaused && status.state != CellStateDormant) {
        widgetCover->setPaintEnabled(false);
        return;
    }
    widgetCover->setPaintEnabled(on);
    // The dormant cover is dimmed, as when that state is entered; the relay pause shows its
    // picture undimmed.
    widgetCover->setDimmed(status.state == CellStateDormant ? 1 : 0);
    showCover();
}

void VideoCellWidget::showCover() {
    // The cover takes the video's place: the video widget is hidden and its updates, off during
    // playing, are restored.
    videoViewWidget->hide();
    videoViewWidget->setUpdatesEnabled(true);
    // The size is copied once, so the cover does not follow a later resize by itself; eventFilter
    // calls this again after resizing the video widget.
    widgetCover->setFixedSize(videoViewWidget->size());
    widgetCover->move((width() - widgetCover->width()) / 2, (height() - widgetCover->height()) / 2);
    widgetCover->show();
}

void VideoCellWidget::slotShowWakingTips() {
    // One second of the countdown. From 3 the text goes on to 2, 1 and 0, and at 0 the cell turns
    // dormant.
    --wakeUpSeconds;
    statusText = id(VideoCellStringConstant::VIDEOCELL_LOWPOWER_PLAY_WAKINGUP_TIME).arg(wakeUpSeconds, 0);
    labelError->setTextFormat(Qt::AutoText);
    labelError->setText(statusText);
    labelError->adjustSize();
    // Measured again at each tick, since the line can get narrower when the number loses a digit;
    // layoutStatusText depends on this width.
    statusTextWidth = labelError->width();
    labelError->show();
    layoutOverlay();
    if (wakeUpSeconds > 0) return;
    wakeTimer.stop();
    // A copy of the present status with just the state changed: the text, here the camera's name,
    // carries over into the dormant message.
    VideoCellStatus next = status;
    next.state = CellStateDormant;
    updateCellStatus(next);
    btnRetry->setEnabled(true);
}

void VideoCellWidget::setLookSheet(QWidget* part, const QString& sheet) {
    // A style sheet costs a re-polish of its widget even while the widget is
    // hidden; the many overlays a state does not show, and the parts inside
    // them, take their look's sheet when they are shown (see eventFilter),
    // before they are ever painted.
    QWidget* hidden = part;
    while (hidden != this && !hidden->isHidden()) hidden = hidden->parentWidget();
    // The walk stops at the nearest hidden widget, be it the part or a parent inside the cell. The
    // part must be a descendant of this cell, or the walk would run past the top.
    if (hidden != this) {
        if (!pendingLookSheets.contains(part)) {
            part->installEventFilter(this);
            if (hidden != part) hidden->installEventFilter(this);
        }
        // A newer sheet replaces the one waiting: a hidden part that goes from large to small and
        // back gets just the last look when shown.
        pendingLookSheets.insert(part, sheet);
        return;
    }
    // Drops a sheet that is still waiting, which would otherwise overwrite this newer one at a
    // later show.
    pendingLookSheets.remove(part);
    if (part->styleSheet() != sheet) part->setStyleSheet(sheet);
}

void VideoCellWidget::applyPendingLookSheet(QObject* shown) {
    if (pendingLookSheets.isEmpty() || !shown->isWidgetType()) return;
    auto* widget = static_cast<QWidget*>(shown);
    for (auto it = pendingLookSheets.begin(); it != pendingLookSheets.end();) {
        auto* part = static_cast<QWidget*>(it.key());
        // The shown widget itself qualifies at once. A part inside it qualifies if nothing else
        // between it and the cell is hidden; otherwise its sheet goes on waiting for that other
        // widget.
        if (part != widget && !(widget->isAncestorOf(part) && part->isVisibleTo(this))) {
            ++it;
            continue;
        }
        // Copied out before the erase destroys the entry; erase returns the next position, so the
        // loop does not advance again.
        const QString sheet = it.value();
        it = pendingLookSheets.erase(it);
        if (part->styleSheet() != sheet) part->setStyleSheet(sheet);
    }
}

void VideoCellWidget::applySizeLook(bool large) {
    // Picks one of two fixed sizes. The layouts compute positions from these sizes, so this must
    // run before them after a change of look.
    const auto sized = [large](QWidget* w, QSize big, QSize small) { w->setFixedSize(large ? big : small); };
    const QString retry = large ? QStringLiteral("48") : QStringLiteral("24");
    sized(btnRetry, {48, 48}, {24, 24});
    // The number goes into the file names: the large look's hover picture is retry48_hover.png,
    // the small one's retry24_hover.png.
    setLookSheet(btnRetry, QStringLiteral(
        "QPushButton{background: transparent;border-image: url(:/Common/videoCell/Resources/retry%1.png);}"
        "QPushButton:hover{border-image: url(:/Common/videoCell/Resources/retry%1_hover.png);}"
        "QPushButton:pressed{border-image: url(:/Common/videoCell/Resources/retry%1_press.png);}"
        "QPushButton:disabled{border-image: url(:/Common/videoCell/Resources/retry%1_disable.png);}")
                                .arg(retry));
    if (large) {
        errorOptionWidget->setFixedSize(88, 32);
        setLookSheet(errorOptionWidget, QStringLiteral("QWidget{color:#E6E6E6; background-color:#4D4D4D;font:13px;}"));
    }
    setPicture(labelMute, large ? QSize(30, 24) : QSize(20, 16), large ? "frame_mute@1.5x.png" : "frame_mute.png");
    setPicture(labelRecord, large ? QSize(30, 24) : QSize(20, 16),
               large ? "frame_record_plan@1.5x.png" : "frame_record_plan.png");
    setPicture(labelVoiceCallHalfDuplex, large ? QSize(30, 24) : QSize(20, 16),
               large ? "frame_voicecall_microphone@1.5x.png" : "frame_voicecall_microphone.png");
    sized(voiceCallFullDuplexWidget, {66, 24}, {20, 16});
    setPicture(labelVoiceCallFullDuplex, large ? QSize(30, 24) : QSize(20, 16),
               large ? "frame_voicecall_telephone@1.5x.png" : "frame_voicecall_telephone.png");
    labelRecordDot->setPixmap(resourcePicture(large ? "frame_record_dot_big.png" : "frame_record_dotSmall.png"));
    setLookSheet(labelRecordTime, 
        QStringLiteral("QLabel{font-family: ArialMT;font-size: %1px;color: #D9D9D9;}").arg(large ? 15 : 10));
    // layoutBottomLeft places the talk indicator by this width.
    sized(recordTimeWidget, {86, 24}, {57, 16});
    sized(btnUnlimitedTime, {24, 24}, {16, 16});
    setLookSheet(btnUnlimitedTime, 
        QStringLiteral("QPushButton{border-image: url(:/Common/videoCell/Resources/%1);}")
            .arg(QLatin1String(large ? "vip_playback.png" : "vip_playbackSmall.png")));
    sized(btnWarning, {24, 24}, {16, 16});
    setLookSheet(btnWarning, QStringLiteral("QPushButton{border-image:url(:/Common/videoCell/Resources/%1);}")
                                  .arg(QLatin1String(large ? "unencrypted_24.png" : "unencrypted.png")));
    // layoutTopRight counts from this button's x, which resizeEvent sets from the width chosen
    // here.
    sized(btnClose, {24, 24}, {16, 16});
    setLookSheet(btnClose, 
        large ? QStringLiteral(
                    "QPushButton{border-image:url(:/Common/videoCell/Resources/frame_close_big_normal.png);}"
                    "QPushButton:hover{border-image:url(:/Common/videoCell/Resources/frame_close_big_hover.png);}"
                    "QPushButton:pressed{border-image:url(:/Common/videoCell/Resources/frame_close_big_normal.png);}")
              : QStringLiteral(
                    "QPushButton{border-image:url(:/Common/videoCell/Resources/preview_close_normal.png);} "
                    "QPushButton:hover{border-image:url(:/Common/videoCell/Resources/preview_close_hover.png);} "
                    "QPushButton:pressed{border-image:url(:/Common/videoCell/Resources/preview_close_normal.png);}"));
    sized(labelOSD, {162, 24}, {133, 16});
    setLookSheet(labelOSD, QStringLiteral("QLabel{background:#2E3034;font-family:SourceHanSansCN-Regular;font-size:%1px;"
                                           "color:#D9D9D9;}")
                                .arg(large ? 12 : 10));
    const int iconPx = large ? 16 : 12;
    sized(btnEnterPassword, {88, 32}, {66, 24});
    // Icon and icon size are set directly and at once, hidden or not; just the sheet may wait for
    // the button to be shown.
    btnEnterPassword->setIcon(resourceIcon(large ? "password_normal.png" : "password_min.png"));
    btnEnterPassword->setIconSize(QSize(iconPx, iconPx));
    setLookSheet(btnEnterPassword, 
        QStringLiteral("QRadioButton{color:#D9D9D9;background-color:#2E3034;font:%1px;}"
                       "QRadioButton:hover{background-color:#1785E6;}QRadioButton:pressed{background-color:#2E3034;}")
            .arg(large ? 13 : 10));
    setPicture(labelNoVideo, large ? QSize(52, 52) : QSize(24, 24), large ? "playback_novideo.png" : "no video24.png");
    sized(btnSetCustomLayout, {24, 24}, {16, 16});
    setLookSheet(btnSetCustomLayout, QStringLiteral("QPushButton{border-image:url(:/Common/videoCell/Resources/%1);}")
                                          .arg(QLatin1String(large ? "layout_24.png" : "layout.png")));
    setPicture(labelP2P, large ? QSize(24, 24) : QSize(16, 16), large ? "p2p_24.png" : "p2p.png");
    sized(btnWakingUpLowPower, {88, 32}, {66, 24});
    btnWakingUpLowPower->setIconSize(QSize(iconPx, iconPx));
    // arg fills the lowest number first whatever its place in the text: the font size goes to %1,
    // although %2 stands before it.
    setLookSheet(btnWakingUpLowPower, 
        QStringLiteral("QRadioButton{color:#333333;%2background-color:#FFFFFF;font:%1px;border:1px #CCCCCC;border-radius: "
                       "2px;}QRadioButton:hover{color:#1785E6;}QRadioButton:pressed{color:#1785E6;}")
            .arg(large ? 13 : 10)
            .arg(large ? QStringLiteral(" ") : QString()));
}

void VideoCellWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The resize event this causes reaches eventFilter, which fits the video area, the cover and
    // the relay tip to the new size.
    cellWidget->setFixedSize(size());
    cellWidget->move(0, 0);
    const int W = width();
    const int H = height();
    // Both dimensions must reach the limit; a wide but low cell keeps the small look.
    const bool large = W >= kLargeWidth && H >= kLargeHeight;
    // The brand picture's artwork: 160 x 64, or 80 x 32 in narrow cells.
    const bool narrow = W <= 180;
    if (appliedBrandLook != int(narrow)) {
        appliedBrandLook = int(narrow);
        // Drawn at its own size, the picture shows as a border image would,
        // without a sheet to parse and a picture to load at each change.
        setPicture(labelBrandImage, narrow ? QSize(80, 32) : QSize(160, 64),
                   narrow ? "Quorvex_min.png" : "Quorvex_max.png");
    }
    // The look's pictures and sheets are set when the cell crosses the limit, not at each step of
    // a resize.
    if (appliedSizeLook != int(large)) {
        appliedSizeLook = int(large);
        applySizeLook(large);
    }
    const int state = status.state;
    if (state != CellStateIdle && state != CellStateInLinkage && state != CellStateInDialog) {
        // The linkage and dialog states put their own sheet here: compare, not cache.
        const QString sheet =
            QStringLiteral("QLabel{font-family:Microsoft YaHei;background-color:#2E3034;color:#D9D9D9;font:%1px;}")
                .arg(large ? 12 : 10);
        if (labelExtraInfo->styleSheet() != sheet) labelExtraInfo->setStyleSheet(sheet);
        labelExtraInfo->adjustSize();
    }
    if (vip == 1) setPicture(labelTypeVIP, large ? QSize(64, 64) : QSize(32, 32),
                             large ? "VIP window_max.png" : "VIP window_min.png");
    // Set before layoutOverlay below, which reads it for its distances; showPtzEdgeIcon takes its
    // icon size from it as well.
    largeMode = large;
    labelVoiceCallLoading->setVisible(large);
    volumeIndicator->setVisible(large);
    // The recording box has a fixed size in either look (applySizeLook), so
    // asking its layout for a size at every resize changed nothing.
    btnClose->move(W - btnClose->width() - 4, 4);
    labelOSD->move(4, 4);
    labelExtraInfo->move(4, 4);
    layoutTopRight();
    layoutBottomLeft();
    // The tip box is placed in screen coordinates and does not follow the cell by itself.
    if (tipsTimer.isActive()) placeTipBox(12);
    layoutOverlay();
}

void VideoCellWidget::showEvent(QShowEvent* event) {
    // setVipType can be called while the cell is hidden, so the VIP elements are placed again for
    // the size the cell has when shown.
    layoutVipElements();
    QWidget::showEvent(event);
    // Needed just for a video widget with a window of its own. Later moves are handled by
    // moveEvent for the cell and by eventFilter for its ancestors.
    if (videoViewWidget->testAttribute(Qt::WA_NativeWindow)) {
        followAncestors();
        placeNativeWindows();
    }
}

void VideoCellWidget::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    placeNativeWindows();
}
