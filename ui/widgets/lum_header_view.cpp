/*
 * Adds a drawn check box, sort icons and tip icons to a Qt header. Painting computes where each
 * icon lies and records it in iconRects_, which the mouse handlers then read, so an icon answers
 * the pointer only after a paint. Clicks change the stored check or sort state first, ask for a
 * repaint and then emit a signal. The setters change the same state without emitting.
 */
#include "ui/widgets/lum_header_view.h"

#include <QCheckBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionButton>

namespace {

// Indexed by the sort state, so the order is tied to the cycle 0, 1, 2 in advanceSortState().
const char* const kSortImages[] = {
    ":/HalvoClient/Resources/Common/gradedown_normal.png",
    ":/HalvoClient/Resources/Common/gradeup_active.png",
    ":/HalvoClient/Resources/Common/gradedown_active.png",
};
const char kTipHoveredImage[] = ":/HalvoClient/Resources/Common/question_blue.png";
const char kTipImage[] = ":/HalvoClient/Resources/Common/question_grey.png";

// Both values are cast straight to QStyle::State in paintSection(), so they must stay equal to the
// style flags.
constexpr int kChecked = 32;    // QStyle::State_On
constexpr int kUnchecked = 8;   // QStyle::State_Off

}  // namespace

LumHeaderView::LumHeaderView(int checkColumn, Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent), checkColumn_(checkColumn), styleCheckBox_(new QCheckBox(this)) {
    // Stays hidden: it is only handed to the style as the widget whose look the drawn box takes.
    styleCheckBox_->hide();
}

// The space after the last section is no section (-1), which a header
// built without a check box (check column -1) must not take for its box.
bool LumHeaderView::isCheckSection(int section) const { return section >= 0 && section == checkColumn_; }

// Emits nothing, so an owner can bring the box in line with its rows without setting off
// signalStateChanged.
void LumHeaderView::setCheckEx(bool isCheck) {
    if (isCheck == checked_) return;
    checked_ = isCheck;
    checkState_ = isCheck ? kChecked : kUnchecked;
    repaintSection(checkColumn_);
}

// Accepts other style flags too, such as 16 for a partly checked box. Anything but 32 counts as
// not checked, so the next toggleCheck() turns 16 into 32.
void LumHeaderView::setCheckEx(int checkStatus) {
    checkState_ = checkStatus;
    checked_ = checkStatus == kChecked;
    repaintSection(checkColumn_);
}

// Both members are updated before the signal, so a slot that reads checkState() gets the new
// value. A disabled box ignores the click and stays silent.
void LumHeaderView::toggleCheck() {
    if (!checkEnabled_) return;
    checked_ = !checked_;
    checkState_ = checked_ ? kChecked : kUnchecked;
    repaintSection(checkColumn_);
    emit signalStateChanged(checked_);
}

void LumHeaderView::setSortableSections(const QList<int>& sections) {
    sortableSections_ = sections;
    for (int section : sections) sortStates_[section] = 0;
    // Icon positions depend on this font's title widths, so it is set as soon as a section can
    // carry an icon.
    setMeasuringFont();
}

void LumHeaderView::resetSortIndicators() {
    for (int section : sortableSections_) sortStates_[section] = 0;
}

// Moves the given section through 0, 1, 2 and back to 0 and drops the other sortable ones to 0, so
// one column at a time shows an active icon. With section 2 in state 1, a click on section 5
// leaves 2 at 0 and puts 5 at 1.
void LumHeaderView::advanceSortState(int section) {
    for (int sortable : sortableSections_)
        sortStates_[sortable] = sortable == section ? (sortStates_.value(sortable) + 1) % 3 : 0;
}

void LumHeaderView::setTipSections(const QList<int>& sections) {
    tipSections_ = sections;
    setMeasuringFont();
}

// Before the first paint of a section there is no rectangle, and the answer is false.
bool LumHeaderView::isOverSectionIcon(int section, const QPoint& pos) const {
    auto found = iconRects_.constFind(section);
    return found != iconRects_.constEnd() && found.value().contains(pos);
}

// Sections are looked up by their logical index: the box, the sort states
// and the icon rectangles all belong to logical sections, which differ
// from visual positions once sections are moved or hidden.
void LumHeaderView::mouseReleaseEvent(QMouseEvent* event) {
    const int section = logicalIndexAt(event->pos());
    if (isCheckSection(section)) toggleCheck();
    // The check box reacts to its whole section, but sorting needs a hit on the icon itself. The
    // state advances before the signal, which therefore carries the new one.
    if (sortableSections_.contains(section) && isOverSectionIcon(section, event->pos())) {
        advanceSortState(section);
        viewport()->update();
        emit signalSortClicked(section, sortState(section));
    }
    QHeaderView::mouseReleaseEvent(event);
}

void LumHeaderView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->pos();
    const int section = logicalIndexAt(pos);
    QWidget* view = parentWidget();
    if (view) {
        Qt::CursorShape shape = isCheckSection(section) ? Qt::PointingHandCursor : Qt::ArrowCursor;
        if (sortableSections_.contains(section))
            shape = isOverSectionIcon(section, pos) ? Qt::PointingHandCursor : Qt::ArrowCursor;
        // Set on the parent view: a widget without a cursor of its own shows its parent's.
        view->setCursor(shape);
    }
    if (tipSections_.contains(section) && isOverSectionIcon(section, pos)) {
        // The flag limits the signal to the move that enters the icon; further moves over it stay
        // silent.
        if (!tipHovered_) {
            tipHovered_ = true;
            repaintSection(section);
            emit signalTipStatusChanged(viewport()->mapToGlobal(iconRects_.value(section).bottomLeft()), true);
        }
        QHeaderView::mouseMoveEvent(event);
        return;
    }
    // The pointer has left the icon, and the section it came from is not remembered, so the whole
    // viewport is redrawn. The point sent along with false carries no position.
    if (tipHovered_) {
        tipHovered_ = false;
        viewport()->update();
        emit signalTipStatusChanged(QPoint(0, 0), false);
    }
    QHeaderView::mouseMoveEvent(event);
}

void LumHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    // The base class may change the pen, font or clipping, so its changes are undone before the
    // icons are drawn.
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();

    QStyleOptionButton option;
    option.initFrom(this);
    option.rect = rect;
    if (logicalIndex == checkColumn_) {
        // checkBoxLeft_ is a viewport coordinate, not an offset into the section. Only the left
        // edge moves, and an icon in this same section is then measured from there too.
        option.rect.setLeft(checkBoxLeft_);
        option.state = QStyle::State(checkState_) | QStyle::State_Enabled;
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter, styleCheckBox_);
    }
    const QFontMetrics metrics(measuringFont_);
    if (sortableSections_.contains(logicalIndex)) paintSortIcon(painter, option.rect, metrics, logicalIndex);
    if (tipSections_.contains(logicalIndex)) paintTipIcon(painter, option.rect, metrics, logicalIndex);
}

void LumHeaderView::paintSortIcon(QPainter* painter, const QRect& rect, const QFontMetrics& metrics,
                                  int section) const {
    const int state = sortState(section);
    const QString image = state >= 0 && state <= 2 ? QString::fromLatin1(kSortImages[state]) : QString();
    paintSectionIcon(painter, rect, metrics, section, image);
}

void LumHeaderView::paintTipIcon(QPainter* painter, const QRect& rect, const QFontMetrics& metrics,
                                 int section) const {
    paintSectionIcon(painter, rect, metrics, section,
                     QString::fromLatin1(tipHovered_ ? kTipHoveredImage : kTipImage));
}

void LumHeaderView::paintSectionIcon(QPainter* painter, const QRect& rect, const QFontMetrics& metrics,
                                     int section, const QString& imagePath) const {
    const QString title = model() ? model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString()
                                  : QString();
    // The icon follows the title's measured width. A section at x 100 with a 40 px title gets its
    // icon at 100 + 40 + 12 = 152, reaching 16 px further.
    const QRect icon(rect.x() + metrics.horizontalAdvance(title) + kIconGap, rect.y() + kIconGap, kIconSize,
                     kIconSize);
    // Recorded before the early return, so the hit tests work even when there is no image to draw.
    iconRects_[section] = icon;
    if (imagePath.isEmpty()) return;
    painter->drawPixmap(icon, QPixmap(imagePath));
}

void LumHeaderView::repaintSection(int section) {
    // Without a model there are no sections to update singly, so the whole viewport is refreshed.
    if (!model()) {
        viewport()->update();
        return;
    }
    updateSection(section);
}

void LumHeaderView::setMeasuringFont() {
    measuringFont_ = QFont(QStringLiteral("Microsoft YaHei"));
    measuringFont_.setPixelSize(12);
}
