/*
 * Lets the user enter a date through year, month and day fields, by typing, stepping with the
 * arrow keys or wheel, or picking from a popup calendar. Two states are kept: the working values
 * year_, month_ and day_, which the fields show, and committed_, the date last reported. Typing
 * and stepping change only the working values; Return or a calendar pick passes them through
 * commitDate(), which signals a real change. Text that was not taken over is replaced whenever
 * writeTexts() runs.
 */
#include "ui/widgets/lum_date_select_widget.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegExpValidator>
#include <QWheelEvent>

#include "ui/widgets/lum_calendar_dialog.h"

namespace {

// Limits for typed and stepped years. The lower one equals LumCalendarDialog::kFirstYear; keep
// them equal, or the fields and the calendar cover different years.
constexpr int kFirstYear = 2000;
constexpr int kLastYear = 2036;

// Gives the upper limit for the day: 28 for February 2023, 29 for February 2024. An impossible
// month falls back to 31, which keeps the range handed to qBound in order.
int daysIn(int year, int month) {
    const QDate first(year, month, 1);
    return first.isValid() ? first.daysInMonth() : 31;
}

}  // namespace

// The calendar has no parent, so the style sheets set on this widget do not cascade into it;
// calendar_ owns it instead.
LumDateSelectWidget::LumDateSelectWidget(QWidget* parent)
    : QWidget(parent), calendar_(std::make_unique<LumCalendarDialog>(nullptr, 42, 42, 24, 48, 48, 24)) {
    buildForm();
    calendar_->setMode(0);
    connect(btnSelectDate_, &QPushButton::clicked, this, &LumDateSelectWidget::slotDateSelectButtonClicked);
    connect(calendar_.get(), &LumCalendarDialog::signalDateSelected, this,
            &LumDateSelectWidget::slotCalendarDateSelected);
    connect(calendar_.get(), &LumCalendarDialog::signalMonthChanged, this,
            &LumDateSelectWidget::slotCalendarMonthChanged);
    connect(etYear_, &QLineEdit::editingFinished, this, &LumDateSelectWidget::slotYearLineEditTextChanged);
    connect(etMonth_, &QLineEdit::editingFinished, this, &LumDateSelectWidget::slotMonthLineEditTextChanged);
    connect(etDay_, &QLineEdit::editingFinished, this, &LumDateSelectWidget::slotDayLineEditTextChanged);
    // Needs the fields from buildForm(). It sets the working and committed dates together, so
    // nothing is left to report.
    setToday();
}

LumDateSelectWidget::~LumDateSelectWidget() {
    // A focused field loses its focus while the children are torn down and
    // finishes its editing then; this object is no longer there to hear it.
    for (QLineEdit* edit : {etYear_, etMonth_, etDay_}) disconnect(edit, nullptr, this, nullptr);
    disconnect(calendar_.get(), nullptr, this, nullptr);
}

void LumDateSelectWidget::buildForm() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("LumDateSelectWidget"));
    setWindowTitle(QCoreApplication::translate("LumDateSelectWidget", "DateSelectWidget"));
    setFixedSize(200, 40);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral(
        "QWidget{background-color: #24262A;}"
        "QLineEdit{font-size: 15px;border: 1px solid black;color: #8A8C92;background-color: #1C1E20;}"
        "QLineEdit:focus{color: #24262A;background-color: #EEF0F2;}"));
    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    calendarWidget_ = new QWidget(this);
    calendarWidget_->setObjectName(QStringLiteral("calendarWidget"));
    calendarWidget_->setMinimumSize(200, 40);
    calendarWidget_->setMaximumWidth(200);
    calendarWidget_->setFocusPolicy(Qt::ClickFocus);  // Return hands it the focus to end the editing
    calendarWidget_->setStyleSheet(QStringLiteral(
        "QWidget{background-color: #F0F0F0;}"
        "QLineEdit{background-color: #FFFFFF;border: 1px solid #CCCCCC;border-radius: 2px;font-size: 12px;color: #333333;}"
        "QLineEdit:focus{background-color: #FFFFFF;border: 1px solid #1785E6;border-radius: 2px;}"));
    grid->addWidget(calendarWidget_, 0, 0);
    auto* row = new QHBoxLayout(calendarWidget_);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    auto field = [this](const char* name, int width, int maxLength, const char* pattern) {
        auto* edit = new QLineEdit(calendarWidget_);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setFixedSize(width, 24);
        edit->setMaxLength(maxLength);
        edit->setAlignment(Qt::AlignCenter);
        // The validator matches the whole text, so the month accepts 1 to 12 but not 01. QLineEdit
        // holds back editingFinished while the text is not acceptable, so a year of two digits
        // never reaches typed().
        edit->setValidator(new QRegExpValidator(QRegExp(QString::fromLatin1(pattern)), this));
        return edit;
    };
    // Fixed parts take 12 + 48 + 12 + 32 + 12 + 32 + 16 + 12 = 176 of the 200 pixels; the stretch
    // before the button takes the other 24.
    row->addSpacing(12);
    etYear_ = field("etYear", 48, 4, "^[0-9][0-9][0-9][0-9]$");
    row->addWidget(etYear_);
    row->addSpacing(12);
    etMonth_ = field("etMonth", 32, 2, "^[1-9]|1[0-2]$");
    row->addWidget(etMonth_);
    row->addSpacing(12);
    etDay_ = field("etDay", 32, 2, "^[1-9]|[1-2][0-9]|3[0-1]$");
    row->addWidget(etDay_);
    row->addStretch();
    btnSelectDate_ = new QPushButton(calendarWidget_);
    btnSelectDate_->setObjectName(QStringLiteral("btnSelectDate"));
    btnSelectDate_->setFixedSize(16, 16);
    btnSelectDate_->setCursor(Qt::PointingHandCursor);
    btnSelectDate_->setStyleSheet(QStringLiteral(
        "QPushButton{border-image: url(:/VazEzezOR/Resources/date_nor.png);}"
        "QPushButton:hover{border-image: url(:/VazEzezOR/Resources/date_hover.png);}"
        "QPushButton:disabled{border-image: url(:/VazEzezOR/Resources/date_dis.png);}"));
    row->addWidget(btnSelectDate_);
    row->addSpacing(12);
}

// Built from the working values, which may differ from the committed date until Return or a
// calendar pick.
QDate LumDateSelectWidget::selectedDate() const { return QDate(year_, month_, day_); }

// Takes the values unchecked, emits nothing and leaves committed_ alone, so the next commit
// compares them with the older date.
void LumDateSelectWidget::setFields(int year, int month, int day) {
    year_ = year;
    month_ = month;
    day_ = day;
    writeTexts();
}

void LumDateSelectWidget::setToday() {
    committed_ = QDate::currentDate();
    setFields(committed_.year(), committed_.month(), committed_.day());
}

void LumDateSelectWidget::setCalendarDelegate(ILumCalendarDelegate* delegate) {
    calendar_->setCalendarDelegate(delegate);
}

void LumDateSelectWidget::setMaximumDateOffset(qint64 seconds) { calendar_->setMaximumDateOffset(seconds); }
void LumDateSelectWidget::refreshCalendar() { calendar_->refreshMarks(); }

// Raises only the maxima. The fixed sizes from buildForm() stay as minima, so the widget may now
// be 200 to 228 wide and the year field 48 to 56.
void LumDateSelectWidget::setCompactWidths() {
    setMaximumWidth(228);
    calendarWidget_->setMaximumWidth(228);
    etYear_->setMaximumWidth(56);
    etMonth_->setMaximumWidth(40);
    etDay_->setMaximumWidth(40);
}

void LumDateSelectWidget::setFrameStyleSheet(const QString& styleSheet) {
    calendarWidget_->setStyleSheet(styleSheet);
    setStyleSheet(styleSheet);
}

// A sheet set on a field itself wins over those of its parents, so it holds even if
// setFrameStyleSheet() is called later.
void LumDateSelectWidget::setFieldStyleSheet(const QString& styleSheet) {
    for (QLineEdit* edit : {etYear_, etMonth_, etDay_}) edit->setStyleSheet(styleSheet);
}

void LumDateSelectWidget::setSelectButtonStyleSheet(const QString& styleSheet) {
    btnSelectDate_->setStyleSheet(styleSheet);
}

void LumDateSelectWidget::writeTexts() {
    etYear_->setText(QString::number(year_));
    etMonth_->setText(QString::number(month_));
    etDay_->setText(QString::number(day_));
}

void LumDateSelectWidget::commitDate() {
    const QDate fields = selectedDate();
    if (committed_ == fields) return;
    // Stored before the signal, so a receiver that causes another commit of the same date does not
    // set off a second signal.
    committed_ = fields;
    emit signalSelectedDateChanged(committed_);
}

void LumDateSelectWidget::slotDateSelectButtonClicked() {
    calendar_->setDate(year_, month_, day_);
    calendar_->move(etYear_->mapToGlobal(QPoint(0, 0)) + QPoint(-8, 16));
    calendar_->showPopup(0);
}

void LumDateSelectWidget::slotCalendarDateSelected() {
    // Writes straight into the working values; committed_ still holds the old date, which lets
    // commitDate() see the change.
    calendar_->getDate(year_, month_, day_);
    commitDate();
    writeTexts();
}

void LumDateSelectWidget::slotCalendarMonthChanged(int year, int month) {
    emit signalCalendarMonthChanged(year, month);
}

// A finished edit is taken (clamped) only when the three texts make a real
// date that is not in the future; otherwise the committed date comes back.
void LumDateSelectWidget::typed(QLineEdit* edit, int& field, int low, int high) {
    const int v = edit->text().toInt();
    // Also ends the calls that follow a step or a Return, where text and value already agree.
    if (v == field) return;
    today_ = QDate::currentDate();
    // Checks the three texts together: typing month 2 beside day 30 makes no real date, so the
    // committed date returns in all three fields.
    const QDate built(etYear_->text().toInt(), etMonth_->text().toInt(), etDay_->text().toInt());
    if (built.isValid() && built <= today_) {
        // A typed 1999 makes a real past date and is then raised to 2000. Nothing is signalled
        // here; that waits for a commit.
        field = qBound(low, v, high);
    } else {
        year_ = committed_.year();
        month_ = committed_.month();
        day_ = committed_.day();
    }
    writeTexts();
}

void LumDateSelectWidget::slotYearLineEditTextChanged() { typed(etYear_, year_, kFirstYear, kLastYear); }
void LumDateSelectWidget::slotMonthLineEditTextChanged() { typed(etMonth_, month_, 1, 12); }
// The limit comes from the working year and month, not from their texts.
void LumDateSelectWidget::slotDayLineEditTextChanged() { typed(etDay_, day_, 1, daysIn(year_, month_)); }

void LumDateSelectWidget::step(int direction) {
    // After Return the focus is on calendarWidget_, so keys and wheel change nothing until a field
    // is entered again.
    QWidget* focused = focusWidget();
    if (focused == etYear_) {
        year_ = qBound(kFirstYear, year_ + direction, kLastYear);
        etYear_->setText(QString::number(year_));
    } else if (focused == etMonth_) {
        // Stops at the ends instead of wrapping: 12 plus 1 stays 12, and the year is not carried.
        month_ = qBound(1, month_ + direction, 12);
        etMonth_->setText(QString::number(month_));
    } else if (focused == etDay_) {
        day_ = qBound(1, day_ + direction, daysIn(year_, month_));
        etDay_->setText(QString::number(day_));
    }
}

void LumDateSelectWidget::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        year_ = qBound(kFirstYear, etYear_->text().toInt(), kLastYear);
        month_ = qBound(1, etMonth_->text().toInt(), 12);
        const int day = etDay_->text().toInt();
        // Year and month are settled first because they limit the day. Stepping from 31 March 2023
        // to month 2 leaves day 31, and Return makes it 28.
        day_ = day < 1 ? 1 : qMin(day, daysIn(year_, month_));
        commitDate();
        // Must come before the focus moves: losing focus finishes the edit once more, and typed()
        // then has to find text and value equal.
        writeTexts();
        calendar_->setDate(year_, month_, day_);
        calendar_->refreshMarks();
        calendarWidget_->setFocus(Qt::OtherFocusReason);
        break;
    }
    case Qt::Key_Up:
        step(1);
        break;
    case Qt::Key_Down:
        step(-1);
        break;
    default:
        break;
    }
    // Accepts every key that arrives, so Return or Escape does not go on to a surrounding dialog
    // and trigger its default button or close it.
    event->accept();
}

void LumDateSelectWidget::leaveEvent(QEvent* event) {
    // When the mouse leaves, unfinished typing is dropped and the working values are shown again.
    writeTexts();
    QWidget::leaveEvent(event);
}

void LumDateSelectWidget::wheelEvent(QWheelEvent* event) {
    // One event is one step, however large its delta. Accepting it keeps a surrounding scroll area
    // still.
    step(event->angleDelta().y() > 0 ? 1 : -1);
    event->accept();
}
