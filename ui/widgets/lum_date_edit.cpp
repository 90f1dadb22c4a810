/*
 * Joins a QDateEdit and a popup calendar into one field that can also stand empty. Typing and
 * calendar picks both end in signalSelectedDateChanged, and month changes in the calendar are
 * passed on. The date itself lives in the QDateEdit, while empty_ decides whether it counts. The
 * calendar gets the current date afresh before it opens, so the two need no other syncing.
 */
#include "ui/widgets/lum_date_edit.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "ui/widgets/lum_calendar_dialog.h"

LumDateEdit::LumDateEdit(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("LumDateEdit"));
    setWindowTitle(QCoreApplication::translate("LumDateEdit", "LumDateEdit"));
    resize(240, 32);
    setMinimumSize(126, 24);
    setMaximumSize(240, 32);
    auto* outer = new QHBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* container = new QWidget(this);
    container->setObjectName(QStringLiteral("containerWidget"));
    container->setMinimumSize(126, 24);
    container->setMaximumSize(240, 32);
    outer->addWidget(container);
    auto* row = new QHBoxLayout(container);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);

    dateEditSelected_ = new QDateEdit(container);
    dateEditSelected_->setObjectName(QStringLiteral("dateEditSelected"));
    dateEditSelected_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    dateEditSelected_->setMinimumSize(50, 24);
    dateEditSelected_->setMaximumSize(208, 32);
    dateEditSelected_->setFrame(false);
    dateEditSelected_->setButtonSymbols(QAbstractSpinBox::NoButtons);
    dateEditSelected_->setMinimumDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0)));
    dateEditSelected_->setCurrentSection(QDateTimeEdit::YearSection);
    dateEditSelected_->setDisplayFormat(QCoreApplication::translate("LumDateEdit", "yyyy-M-d"));
    row->addWidget(dateEditSelected_);

    btnCalendar_ = new QPushButton(container);
    btnCalendar_->setObjectName(QStringLiteral("btnCalendar"));
    btnCalendar_->setMinimumSize(32, 24);
    btnCalendar_->setMaximumSize(32, 32);
    row->addWidget(btnCalendar_);

    // The sizes run year, month and day width, then the heights in the same order: day cells are
    // 24 x 24, month and year cells 42 x 48.
    calendar_ = new LumCalendarDialog(this, 42, 42, 24, 48, 48, 24);

    connect(btnCalendar_, &QPushButton::clicked, this, &LumDateEdit::slotDateSelectButtonClicked);
    // Also fires when code changes the date, so a setDate() that alters the value is signalled
    // just like typing.
    connect(dateEditSelected_, &QDateEdit::dateChanged, this, &LumDateEdit::slotDateEditChange);
    connect(calendar_, &LumCalendarDialog::signalDateSelected, this, &LumDateEdit::slotCalendarDateSelectedChange);
    connect(calendar_, &LumCalendarDialog::signalMonthChanged, this, &LumDateEdit::slotCalendarMonthChanged);
}

QWidget* LumDateEdit::textField() const {
    // QAbstractSpinBox keeps its line edit accessor protected, so the child is found by the object
    // name Qt gives it. The result is null if no such child exists, which callers check.
    return dateEditSelected_->findChild<QLineEdit*>(QStringLiteral("qt_spinbox_lineedit"));
}

// A QDateEdit cannot hold a null date, hence the separate flag.
QDate LumDateEdit::date() const { return empty_ ? QDate() : dateEditSelected_->date(); }

void LumDateEdit::setDate(const QDate& date) {
    if (dateEditSelected_->hasFocus()) return;
    // Comes before the new date is set, so that a receiver of the change signal already gets it
    // from date(). To clear the field use setEmptyDate(), as QDateEdit ignores an invalid date.
    leaveEmptyState();
    dateEditSelected_->setDate(date);
}

void LumDateEdit::setEmptyDate() {
    empty_ = true;
    if (QWidget* field = textField()) field->hide();
}

void LumDateEdit::leaveEmptyState() {
    empty_ = false;
    QWidget* field = textField();
    // isHidden() tells whether the field itself was hidden; isVisible() would also be false while
    // a parent is not shown.
    if (field && field->isHidden()) field->show();
}

void LumDateEdit::setCalendarDelegate(ILumCalendarDelegate* delegate) { calendar_->setCalendarDelegate(delegate); }
void LumDateEdit::setMaximumDateOffset(qint64 seconds) { calendar_->setMaximumDateOffset(seconds); }
void LumDateEdit::setCalendarButtonStyleSheet(const QString& styleSheet) { btnCalendar_->setStyleSheet(styleSheet); }
void LumDateEdit::refreshCalendar() { calendar_->refreshMarks(); }

void LumDateEdit::slotDateSelectButtonClicked() {
    const QDate d = empty_ ? QDate::currentDate() : dateEditSelected_->date();
    calendar_->setDate(d.year(), d.month(), d.day());
    calendar_->setMode(0);
    const QPoint g = btnCalendar_->mapToGlobal(QPoint(0, 0));
    // Puts the popup's right edge 20 pixels right of the button's centre: with the button at x
    // 500, 32 wide, and a calendar 200 wide, x is 500 + 16 - 200 + 20 = 336.
    calendar_->move(g.x() + btnCalendar_->width() / 2 - calendar_->width() + 20, g.y() + height());
    calendar_->showPopup(0);
}

void LumDateEdit::slotCalendarDateSelectedChange() {
    int year = 0, month = 0, day = 0;
    calendar_->getDate(year, month, day);
    const QDate d(year, month, day);
    dateEditSelected_->setDate(d);
    leaveEmptyState();
    // dateChanged stays silent when the picked day is the one already held, so this emit is what
    // reports such a pick.
    emit signalSelectedDateChanged(d);
}

void LumDateEdit::slotDateEditChange(const QDate& date) { emit signalSelectedDateChanged(date); }

void LumDateEdit::slotCalendarMonthChanged(int year, int month) { emit signalCalendarMonthChanged(year, month); }
