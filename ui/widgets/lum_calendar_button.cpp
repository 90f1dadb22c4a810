/*
 * Draws a calendar cell in two layers: a style sheet chosen from the state flags gives text and
 * background, then paintEvent adds the dot and the bar on top. The setters store a flag and
 * request a repaint; those whose flag affects the sheet also call applyStyle.
 */
#include "ui/widgets/lum_calendar_button.h"

#include <QPainter>

#include "ui/widgets/lum_look_settings.h"

namespace {

const char kDisabledStyle[] = "QPushButton{background: #FFFFFF;color: #B3B3B3;font-size: 11px;line-height: 11px;}";
const char kSelectedStyle[] =
    "QPushButton{background-color: #1785E6;color: #FFFFFF;font-size: 11px;line-height: 11px;}";
const char kTodayStyle[] = "QPushButton{background: #FFFFFF;color: #1785E6;font-size: 11px;line-height: 11px;}";
const char kNormalStyle[] =
    "QPushButton{background: #FFFFFF;color: #333333;font-size: 11px;line-height: 11px;}"
    "QPushButton:hover{background: #FFFFFF;color: #1785E6;font-size: 11px;line-height: 11px;}";

}  // namespace

LumCalendarButton::LumCalendarButton(QWidget* parent) : QPushButton(parent) { applyStyle(); }

void LumCalendarButton::setToday(bool on) {
    today_ = on;
    applyStyle();
    update();
}

void LumCalendarButton::setMarked(bool on) {
    marked_ = on;
    update();
}

void LumCalendarButton::setMarkGrey(bool on) {
    markGrey_ = on;
    update();
}

void LumCalendarButton::setSelected(bool on) {
    selected_ = on;
    applyStyle();
    update();
}

void LumCalendarButton::setButtonEnabled(bool on) {
    setEnabled(on);
    applyStyle();
    update();
}

// The cell is disabled before applyStyle runs, because the sheet is chosen from isEnabled().
void LumCalendarButton::clear() {
    setText(QString());
    setEnabled(false);
    today_ = marked_ = markGrey_ = selected_ = false;
    applyStyle();
    update();
}

// The style sheet follows the state; setting an equal sheet again is
// skipped, since every new sheet re-polishes the cell.
void LumCalendarButton::applyStyle() {
    // The first match wins: disabled, selected, today, normal. A selected today is therefore white
    // on blue, and only its bar still tells it is today.
    const char* sheet = !isEnabled() ? kDisabledStyle : selected_ ? kSelectedStyle : today_ ? kTodayStyle : kNormalStyle;
    const QString wanted = QString::fromLatin1(sheet);
    if (styleSheet() != wanted) setStyleSheet(wanted);
}

void LumCalendarButton::paintEvent(QPaintEvent* event) {
    // Catches a change made through plain setEnabled, which doesn't pass through applyStyle.
    applyStyle();
    QPushButton::paintEvent(event);
    if (!isEnabled()) return;
    QPainter painter(this);
    const QColor accent = lumLookSettings().accentColour.isValid() ? lumLookSettings().accentColour
                                                                  : QColor(QStringLiteral("#1786E6"));
    if (marked_) {
        const QColor dot = selected_ ? QColor(255, 255, 255) : markGrey_ ? QColor(204, 204, 204) : accent;
        painter.setPen(dot);
        painter.setBrush(dot);
        painter.drawEllipse((width() - 4) / 2, height() - 7, 4, 4);
    }
    if (today_) {
        // A cell 24 wide and 24 high gets a bar of int(20.4) = 20 pixels, starting at x 2 and y
        // 20.
        const int barWidth = int(width() * 0.85);
        painter.fillRect((width() - barWidth) / 2, int(height() * 0.85), barWidth, 2,
                         selected_ ? QColor(255, 255, 255) : accent);
    }
}
