/*
 * Lays out, paints and handles the mouse for a fixed-height strip of tabs. setTabs copies the
 * visible definitions into items_ and sizes the strip, but paintEvent is what fills in the tab
 * rectangles, so the mouse handlers test against the layout last painted. The selection is
 * current_, a position among the visible tabs, and states_ holds the look of each position; the
 * handlers update these and ask for a repaint. A press changes only the look, and the release
 * selects.
 */
#include "app/main_window/halvo_tab_button_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

constexpr int kIconSize = 20;
constexpr int kIconTop = 6;
// Counted from the icon's left edge: 20 pixels of icon and 4 of space.
constexpr int kLabelGap = 24;
// Equal to kFontPixels, which gives a full-width character one em in the label's box.
constexpr int kPixelsPerCharacter = 13;
constexpr int kSeparatorTop = 6;
constexpr int kSeparatorBottom = 26;
constexpr int kFontPixels = 13;
constexpr double kCornerRadius = 4.0;

const QColor kBorder(204, 204, 204);

QColor backgroundOf(int state) {
    switch (state) {
        case HalvoTabButtonWidget::kPressed:
            return QColor(245, 245, 245);
        case HalvoTabButtonWidget::kSelected:
            return QColor(23, 133, 230);
        // Hover also lands here: it keeps the white ground and differs from normal by its icon and
        // text colour.
        default:
            return QColor(255, 255, 255);
    }
}

}  // namespace

HalvoTabButtonWidget::HalvoTabButtonWidget(QWidget* parent) : QWidget(parent) {
    setFixedSize(0, kHeight);
    setCursor(Qt::PointingHandCursor);
    // Without tracking, moves are reported only while a button is held, and hovering would not
    // show.
    setMouseTracking(true);
    // Has to agree with current_, which starts at 0.
    states_[0] = kSelected;
}

void HalvoTabButtonWidget::setTabs(QList<TabButtonInfo>& definitions) {
    definitions_ = &definitions;
    items_.clear();
    count_ = 0;
    int total = 0;
    int width = 0;
    int offset = 0;
    for (TabButtonInfo& tab : definitions) {
        if (!tab.visible) continue;
        // Fixed measures by label length. Three characters take 12 + 24 + 3 * 13 = 75 of the 88
        // pixels, four take 88 of the 102.
        switch (tab.label.size()) {
            case 2:
                width = 88;
                offset = 16;
                break;
            case 3:
                width = 88;
                offset = 12;
                break;
            case 4:
                width = 102;
                offset = 12;
                break;
            default:
                break;  // keeps the previous visible tab's measures
        }
        tab.width = width;
        tab.iconOffset = offset;
        // The rectangle stays empty until the next paint, so the tab does not react to the mouse
        // before then. The position equals the index in items_, which pageAt relies on.
        items_.append(Item{QRect(), tab, count_});
        ++count_;
        total += width;
    }
    setFixedSize(total, kHeight);
    update();
}

void HalvoTabButtonWidget::setPageVisible(int pageId, bool visible) {
    if (!definitions_) return;
    bool changed = false;
    for (TabButtonInfo& tab : *definitions_) {
        if (tab.page == pageId && tab.visible != visible) {
            tab.visible = visible;
            changed = true;
        }
    }
    // Hidden tabs take no position, so a change renumbers the tabs behind it.
    if (changed) setTabs(*definitions_);
}

void HalvoTabButtonWidget::setCurrentPage(int index) {
    // Cleared before the new one is set, so choosing the position that is already current leaves
    // it selected. The signal goes out in that case too.
    states_[current_] = kNormal;
    states_[index] = kSelected;
    current_ = index;
    update();
    emit signalCurrentTabPage(index);
}

void HalvoTabButtonWidget::markPageCurrent(int pageId) {
    for (const Item& item : items_) {
        if (item.info.page != pageId) continue;
        if (item.position == current_) return;
        states_[current_] = kNormal;
        states_[item.position] = kSelected;
        current_ = item.position;
        update();
        return;
    }
}

int HalvoTabButtonWidget::pageAt(int position) const {
    if (position < 0 || position >= items_.size()) return -1;
    return items_[position].info.page;
}

void HalvoTabButtonWidget::leaveEvent(QEvent* event) {
    // Drops a hover or pressed look that no further move event would clear once the pointer is
    // outside.
    for (const Item& item : items_) states_[item.position] = item.position == current_ ? kSelected : kNormal;
    update();
    QWidget::leaveEvent(event);
}

void HalvoTabButtonWidget::mouseMoveEvent(QMouseEvent* event) {
    for (const Item& item : items_) {
        if (item.position == current_)
            states_[item.position] = kSelected;
        else
            states_[item.position] = item.rect.contains(event->pos()) ? kHover : kNormal;
    }
    update();
}

void HalvoTabButtonWidget::mousePressEvent(QMouseEvent* event) {
    for (const Item& item : items_) {
        if (item.rect.contains(event->pos()) && item.position != current_) {
            states_[item.position] = kPressed;
            break;
        }
    }
    update();
}

void HalvoTabButtonWidget::mouseReleaseEvent(QMouseEvent* event) {
    int chosenPage = -1;
    bool chosen = false;
    for (const Item& item : items_) {
        // The tab under the pointer at release counts, whichever one was pressed. Releasing on the
        // current tab or outside the tabs chooses nothing.
        if (!chosen && item.rect.contains(event->pos()) && item.position != current_) {
            current_ = item.position;
            chosenPage = item.info.page;
            chosen = true;
        }
    }
    for (const Item& item : items_) states_[item.position] = item.position == current_ ? kSelected : kNormal;
    update();
    // Emitted last, from a copied page id, because a receiver may call setTabs and so replace
    // items_.
    if (chosen) emit signalCurrentTabPage(chosenPage);
}

void HalvoTabButtonWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(kFontPixels);
    painter.setFont(font);
    int x = 0;
    for (int i = 0; i < items_.size(); ++i) {
        Item& item = items_[i];
        const QRect rect(x, 0, item.info.width, kHeight);
        item.rect = rect;
        x += item.info.width;
        const bool edge = i == 0 || i == items_.size() - 1;
        // The end tabs are drawn one pixel smaller on each side, leaving room for the outline; the
        // stored rectangle keeps the full size.
        const QRect drawn = edge ? rect.adjusted(1, 1, -1, -1) : rect;
        const int state = stateOf(item.position);

        painter.setPen(Qt::NoPen);
        painter.setBrush(backgroundOf(state));
        painter.drawRect(drawn);

        QString icon = item.info.normalIcon;
        QColor text(102, 102, 102);
        if (state == kHover || state == kPressed) {
            icon = item.info.hoverIcon;
            text = QColor(23, 133, 230);
        } else if (state == kSelected) {
            icon = item.info.activeIcon;
            text = Qt::white;
        }
        const int iconLeft = drawn.left() + item.info.iconOffset;
        const QPixmap pixmap(icon);
        // An icon that cannot be loaded is left out, and the label keeps its place.
        if (!pixmap.isNull()) painter.drawPixmap(QRect(iconLeft, drawn.top() + kIconTop, kIconSize, kIconSize), pixmap);
        painter.setPen(text);
        painter.drawText(QRect(iconLeft + kLabelGap, drawn.top() + kIconTop,
                               kPixelsPerCharacter * item.info.label.size(), kIconSize),
                         item.info.label);

        const bool last = i == items_.size() - 1;
        // The current tab has no line on either side: with four tabs and position 2 current, only
        // the line after position 0 is drawn.
        const bool besideCurrent = item.position == current_ || (!last && items_[i + 1].position == current_);
        if (!last && !besideCurrent) {
            painter.setPen(kBorder);
            const int lineX = drawn.left() + drawn.width() - 1;
            painter.drawLine(lineX, drawn.top() + kSeparatorTop, lineX, drawn.top() + kSeparatorBottom);
        }
    }
    // Drawn after the tabs, whose fills would otherwise cover the outline.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(kBorder);
    painter.setBrush(Qt::NoBrush);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.drawPath(outline);
}
