/*
 * A frameless popup for picking a date, and in some modes a time, from a stack of three pages: the
 * days of a month, the months of a year, and ten years. year_, month_ and day_ are both the
 * browsed position and the date handed out; shownYear_, shownMonth_ and shownDay_ are the
 * highlighted date, which browsing leaves alone. Slots that browse change the first set, trim the
 * day and refill the fixed cells of the page. Picks go out as signals, after which the receiver
 * reads getDate or dateTime.
 */
#include "ui/widgets/lum_calendar_dialog.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimeEdit>

#include "ui/widgets/lum_calendar_button.h"
#include "ui/widgets/lum_loading_button.h"
#include "ui/widgets/vaz_ezez_or_string_constant.h"

// A delegate that doesn't override this gets its dots in the accent colour.
bool ILumCalendarDelegate::isMarkGrey(int, int, int) { return false; }

namespace {

// The upper limit when the maximum isn't counted from the current time; see computeMaximumDate.
constexpr int kLastYear = 2037;

QString tr2(const char* text) { return QCoreApplication::translate("LumCalendarDialog", text); }

QString monthText(int month) {
    return QString::number(month) +
           QCoreApplication::translate(VazEzezORStringConstant::kContext, VazEzezORStringConstant::ZIDERUZ_UI_MONTH);
}

const char kTitleTextStyle[] =
    "QPushButton{font-family: Microsoft Yahei;font-size: 12px;color: #333333;text-align: center;"
    "background: transparent;border: none;}QPushButton:hover{color: #1785E6;}";
const char kPreArrowStyle[] =
    "QPushButton{background: transparent;border: none;background-image: url(:/VazEzezOR/Resources/Back_normal.png);}"
    "QPushButton:hover{background-image: url(:/VazEzezOR/Resources/Back_hover.png);}"
    "QPushButton:disabled{background-image: url(:/VazEzezOR/Resources/Back_disable.png);}";
const char kNextArrowStyle[] =
    "QPushButton{background: transparent;border: none;background-image: url(:/VazEzezOR/Resources/Go_normal.png);}"
    "QPushButton:hover{background-image: url(:/VazEzezOR/Resources/Go_hover.png);}"
    "QPushButton:disabled{background-image: url(:/VazEzezOR/Resources/Go_disable.png);}";
const char kTodayStyle[] =
    "QPushButton{font-family: Microsoft Yahei;font-size: 12px;color: #333333;background: #FFFFFF;"
    "border: 1px solid #CCCCCC;border-radius: 2px;}QPushButton:hover{color: #FFFFFF;background: #33A0FF;}";

// The object name matters: button() looks buttons up by it. Buttons in a QDialog are auto-default
// unless told otherwise, so Enter could click one; switching that off and refusing focus leaves
// Enter to keyPressEvent.
QPushButton* makeButton(QWidget* parent, const char* name, int w, int h, const char* style, bool pointing = true) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(w, h);
    b->setStyleSheet(QString::fromLatin1(style));
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(pointing ? Qt::PointingHandCursor : Qt::ArrowCursor);
    return b;
}

QWidget* makeBox(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* box = new QWidget(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(x, y, w, h);
    return box;
}

// Shows one section of the time, though the edit holds a whole QTime. With wrapping, stepping the
// minutes up from 59 gives 00 and leaves the hour alone. The arrows start hidden; eventFilter
// shows them while the mouse is over the edit.
QTimeEdit* makeTimeEdit(QWidget* parent, const char* name, const char* format) {
    auto* edit = new QTimeEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setFixedSize(46, 24);
    edit->setDisplayFormat(QString::fromLatin1(format));
    edit->setWrapping(true);
    edit->setMouseTracking(true);
    edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
    return edit;
}

}  // namespace

// The order counts: buildForm creates the widgets that the connects look up by name, and
// monthGroup_ must exist before createCells adds the month cells to it. maximumDate_ starts as
// today and is worked out properly by each showEvent.
LumCalendarDialog::LumCalendarDialog(QWidget* parent, int yearWidth, int monthWidth, int dayWidth, int yearHeight,
                                     int monthHeight, int dayHeight)
    : QDialog(parent),
      yearWidth_(yearWidth),
      monthWidth_(monthWidth),
      dayWidth_(dayWidth),
      yearHeight_(yearHeight),
      monthHeight_(monthHeight),
      dayHeight_(dayHeight),
      maximumDate_(QDate::currentDate()) {
    buildForm();
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);

    monthGroup_ = new QButtonGroup(this);
    connect(btnToday_, &QPushButton::clicked, this, &LumCalendarDialog::slotTodayButtonClick);
    connect(button("btnMonth"), &QPushButton::clicked, this, &LumCalendarDialog::slotToYearView);
    connect(button("btnYearInMonthView"), &QPushButton::clicked, this, &LumCalendarDialog::slotToTenYearView);
    connect(button("btnYearInYearView"), &QPushButton::clicked, this, &LumCalendarDialog::slotToTenYearView);
    connect(button("btnPreMonth"), &QPushButton::clicked, this, &LumCalendarDialog::slotPreMonthButtonClick);
    connect(button("btnNextMonth"), &QPushButton::clicked, this, &LumCalendarDialog::slotNextMonthButtonClick);
    // The year arrows of the day page and of the month page share a slot, which tells them apart
    // by sender().
    for (const char* name : {"btnPreYearWithMon", "btnPreYear"})
        connect(button(name), &QPushButton::clicked, this, &LumCalendarDialog::slotPreYearButtonClick);
    for (const char* name : {"btnNextYearWithMon", "btnNextYear"})
        connect(button(name), &QPushButton::clicked, this, &LumCalendarDialog::slotNextYearButtonClick);
    connect(button("btnPreTenYear"), &QPushButton::clicked, this, &LumCalendarDialog::slotPreTenYearButtonClick);
    connect(button("btnNextTenYear"), &QPushButton::clicked, this, &LumCalendarDialog::slotNextTenYearButtonClick);
    connect(monthGroup_, &QButtonGroup::idClicked, this,
            &LumCalendarDialog::slotMonthButtonClick);
    connect(button("btnCurrentTime"), &QPushButton::clicked, this, &LumCalendarDialog::slotCurrentTimeClicked);
    connect(button("btnConfirm"), &QPushButton::clicked, this, &LumCalendarDialog::slotBtnConfirmClicked);
    for (QTimeEdit* edit : {timeEditHour_, timeEditMinute_, timeEditSecond_})
        connect(edit, &QTimeEdit::timeChanged, this, &LumCalendarDialog::signalTimeChanged);

    stackedWidget_->setCurrentWidget(pageMonthView_);
    const QDate today = QDate::currentDate();
    year_ = shownYear_ = today.year();
    month_ = shownMonth_ = today.month();
    day_ = shownDay_ = today.day();
    button("btnNextMonth")->setEnabled(false);

    createCells();

    for (QTimeEdit* edit : {timeEditHour_, timeEditMinute_, timeEditSecond_}) edit->installEventFilter(this);
    widgetConfirm_->hide();
    widgetTime_->hide();
}

// Searches the whole widget tree below the dialog and gives null for an unknown name. Callers use
// the result unchecked, so a name changed in buildForm must be changed at each lookup too.
QPushButton* LumCalendarDialog::button(const char* objectName) const {
    return findChild<QPushButton*>(QString::fromLatin1(objectName));
}

// Creates the fixed widgets only; the cells come later from createCells, which relies on the three
// grid layouts made here. The page names tell the period a page covers, not what its cells are:
// pageMonthView_ has day cells, pageYearView_ month cells and pageTenYearView_ year cells.
void LumCalendarDialog::buildForm() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("LumCalendarDialog"));
    setWindowTitle(tr2("CalendarDialog"));
    resize(196, 283);
    setMinimumSize(196, 261);
    setMaximumWidth(196);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QDialog{background-color: #FFFFFF;}QWidget{border: none;}"));

    labelBackground_ = new QLabel(this);
    labelBackground_->setObjectName(QStringLiteral("labelBackground"));
    labelBackground_->setGeometry(-8, 0, 196, 261);
    labelBackground_->setFixedSize(196, 261);
    labelBackground_->setStyleSheet(QStringLiteral("QLabel#labelBackground{background-image: url(:/VazEzezOR/Resources/BG_calendar.png);}"));

    stackedWidget_ = new QStackedWidget(this);
    stackedWidget_->setObjectName(QStringLiteral("stackedWidget"));
    stackedWidget_->setGeometry(1, 8, 180, 245);
    stackedWidget_->setFixedSize(180, 245);

    // Day view.
    pageMonthView_ = new QWidget(stackedWidget_);
    pageMonthView_->setObjectName(QStringLiteral("pageMonthView"));
    QWidget* dayTitle = makeBox(pageMonthView_, "widgetYearMonthTitle", 6, 0, 180, 32);
    auto* dayRow = new QHBoxLayout(dayTitle);
    dayRow->setContentsMargins(0, 0, 0, 0);
    dayRow->setSpacing(0);
    dayRow->addSpacing(12);
    dayRow->addWidget(makeButton(dayTitle, "btnPreYearWithMon", 16, 16, kPreArrowStyle));
    dayRow->addWidget(makeButton(dayTitle, "btnYearInMonthView", 36, 18, kTitleTextStyle));
    dayRow->addWidget(makeButton(dayTitle, "btnNextYearWithMon", 16, 16, kNextArrowStyle));
    dayRow->addSpacing(8);
    dayRow->addWidget(makeButton(dayTitle, "btnPreMonth", 16, 16, kPreArrowStyle));
    dayRow->addWidget(makeButton(dayTitle, "btnMonth", 36, 18, kTitleTextStyle));
    dayRow->addWidget(makeButton(dayTitle, "btnNextMonth", 16, 16, kNextArrowStyle));
    dayRow->addSpacing(6);
    calendarLoading_ = new LumLoadingButton(dayTitle);
    calendarLoading_->setObjectName(QStringLiteral("calendarLoading"));
    calendarLoading_->setFixedSize(20, 20);
    calendarLoading_->setAutoDefault(false);
    calendarLoading_->setFocusPolicy(Qt::NoFocus);
    calendarLoading_->setStyleSheet(QStringLiteral("QPushButton{border: none;background: transparent;}"));
    dayRow->addWidget(calendarLoading_);
    dayRow->addStretch();
    // Placeholder texts; updateDayView replaces them before the popup is seen.
    button("btnYearInMonthView")->setText(QStringLiteral("2016"));
    button("btnMonth")->setText(QStringLiteral("10月"));

    QWidget* weekday = makeBox(pageMonthView_, "widgetWeekday", 1, 32, 178, 24);
    weekday->setAttribute(Qt::WA_StyledBackground);
    weekday->setStyleSheet(QStringLiteral("QWidget#widgetWeekday{background: #E6E6E6;}"
                                          "QLabel{font-size: 11px;color: #666666;}"));
    auto* weekRow = new QHBoxLayout(weekday);
    weekRow->setContentsMargins(5, 0, 5, 0);
    weekRow->setSpacing(0);
    // The week starts on Sunday. updateDayView computes its offset for this order, so the two must
    // change together.
    const char* dayNames[] = {"日", "一", "二", "三", "四", "五", "六"};
    const char* labelNames[] = {"labelSun", "labelMon", "labelTue", "labelWed", "labelThu", "labelFri", "labelSat"};
    for (int i = 0; i < 7; ++i) {
        auto* label = new QLabel(tr2(dayNames[i]), weekday);
        label->setObjectName(QString::fromLatin1(labelNames[i]));
        label->setFixedSize(24, 24);
        label->setAlignment(Qt::AlignCenter);
        weekRow->addWidget(label);
    }
    // 168 by 144 is room for seven columns and six rows of 24 pixel cells. The cell size itself
    // comes from the constructor's dayWidth_ and dayHeight_.
    widgetEveryday_ = makeBox(pageMonthView_, "widgetEveryday", 6, 60, 168, 144);
    widgetEveryday_->setStyleSheet(QStringLiteral(
        "QPushButton{font-size: 11px;color: #333333;border: none;}QPushButton:hover{color: #33A0FF;}"
        "QPushButton:pressed{color: #FFFFFF;background: #33A0FF;}QPushButton:disabled{color: #C6C8CA;}"));
    auto* dayGrid = new QGridLayout(widgetEveryday_);
    dayGrid->setObjectName(QStringLiteral("gridLayoutDays"));
    dayGrid->setSpacing(0);
    dayGrid->setContentsMargins(0, 0, 0, 0);
    stackedWidget_->addWidget(pageMonthView_);

    // Month view.
    pageYearView_ = new QWidget(stackedWidget_);
    pageYearView_->setObjectName(QStringLiteral("pageYearView"));
    QWidget* yearTitle = makeBox(pageYearView_, "widgetYearTitle", 6, 0, 180, 32);
    auto* yearRow = new QHBoxLayout(yearTitle);
    yearRow->setContentsMargins(0, 0, 0, 0);
    yearRow->setSpacing(0);
    yearRow->addSpacing(34);
    yearRow->addWidget(makeButton(yearTitle, "btnPreYear", 16, 16, kPreArrowStyle));
    QPushButton* yearText = makeButton(yearTitle, "btnYearInYearView", 70, 18, kTitleTextStyle);
    yearText->setMinimumWidth(70);
    yearText->setMaximumWidth(80);
    yearText->setText(QStringLiteral("2016年"));
    yearRow->addWidget(yearText);
    yearRow->addWidget(makeButton(yearTitle, "btnNextYear", 16, 16, kNextArrowStyle));
    yearRow->addSpacing(42);
    // The same area as the day grid, here shared by four columns and three rows.
    widgetEverymonth_ = makeBox(pageYearView_, "widgetEverymonth", 6, 48, 168, 144);
    widgetEverymonth_->setStyleSheet(QStringLiteral(
        "QPushButton{font-size: 11px;color: #FFFFFF;border: none;}QPushButton:hover{color: #33A0FF;}"
        "QPushButton:pressed{color: #FFFFFF;background: #33A0FF;}"));
    auto* monthGrid = new QGridLayout(widgetEverymonth_);
    monthGrid->setObjectName(QStringLiteral("gridLayoutMonths"));
    monthGrid->setSpacing(0);
    monthGrid->setContentsMargins(0, 0, 0, 0);
    stackedWidget_->addWidget(pageYearView_);

    // Decade view.
    pageTenYearView_ = new QWidget(stackedWidget_);
    pageTenYearView_->setObjectName(QStringLiteral("pageTenYearView"));
    QWidget* decadeTitle = makeBox(pageTenYearView_, "widgetTenYearTitle", 6, 0, 180, 32);
    auto* decadeRow = new QHBoxLayout(decadeTitle);
    decadeRow->setContentsMargins(0, 0, 0, 0);
    decadeRow->setSpacing(0);
    decadeRow->addSpacing(34);
    decadeRow->addWidget(makeButton(decadeTitle, "btnPreTenYear", 16, 16, kPreArrowStyle));
    QPushButton* decadeText = makeButton(decadeTitle, "btnTenYear", 70, 18, kTitleTextStyle, false);
    decadeText->setMinimumWidth(70);
    decadeText->setMaximumWidth(80);
    decadeText->setText(QStringLiteral("2010-2019"));
    decadeRow->addWidget(decadeText);
    decadeRow->addWidget(makeButton(decadeTitle, "btnNextTenYear", 16, 16, kNextArrowStyle));
    decadeRow->addSpacing(42);
    widgetEveryyear_ = makeBox(pageTenYearView_, "widgetEveryyear", 6, 48, 168, 144);
    widgetEveryyear_->setStyleSheet(QStringLiteral(
        "QPushButton{font-size: 11px;color: #333333;border: none;}QPushButton:hover{color: #33A0FF;}"
        "QPushButton:pressed{color: #FFFFFF;background: #33A0FF;}"));
    auto* yearGrid = new QGridLayout(widgetEveryyear_);
    yearGrid->setObjectName(QStringLiteral("gridLayoutYears"));
    yearGrid->setSpacing(0);
    yearGrid->setContentsMargins(0, 0, 0, 0);
    stackedWidget_->addWidget(pageTenYearView_);
    stackedWidget_->setCurrentWidget(pageYearView_);

    btnToday_ = makeButton(this, "btnToday", 164, 24, kTodayStyle);
    btnToday_->move(9, 219);
    btnToday_->setText(tr2("今天"));

    widgetTime_ = makeBox(this, "widgetTime", 10, 251, 164, 24);
    widgetTime_->setFixedSize(164, 24);
    widgetTime_->setStyleSheet(QStringLiteral(
        "QTimeEdit{color: #333333;font-size: 12px;padding-left: 8px;border: 1px solid #CCCCCC;border-radius: 2px;}"
        "QTimeEdit::up-button, QTimeEdit::down-button{width: 12px;height: 12px;}"));
    auto* timeRow = new QHBoxLayout(widgetTime_);
    timeRow->setContentsMargins(0, 0, 0, 0);
    timeRow->setSpacing(4);
    timeEditHour_ = makeTimeEdit(widgetTime_, "timeEditHour", "HH");
    timeEditMinute_ = makeTimeEdit(widgetTime_, "timeEditMinute", "mm");
    timeEditSecond_ = makeTimeEdit(widgetTime_, "timeEditSecond", "ss");
    timeEditSecond_->setGroupSeparatorShown(false);
    timeEditSecond_->setCurrentSection(QDateTimeEdit::SecondSection);
    auto colon = [this](const char* name) {
        auto* label = new QLabel(QStringLiteral(":"), widgetTime_);
        label->setObjectName(QString::fromLatin1(name));
        label->setFixedWidth(4);
        return label;
    };
    timeRow->addWidget(timeEditHour_);
    timeRow->addWidget(colon("label_2"));
    timeRow->addWidget(timeEditMinute_);
    timeRow->addWidget(colon("label_3"));
    timeRow->addWidget(timeEditSecond_);

    widgetConfirm_ = makeBox(this, "widgetConfirm", 16, 280, 164, 24);
    auto* confirmRow = new QHBoxLayout(widgetConfirm_);
    confirmRow->setContentsMargins(0, 0, 0, 0);
    QPushButton* now = makeButton(widgetConfirm_, "btnCurrentTime", 40, 24,
                                  "QPushButton{font-size: 12px;color: #1786E6;font-weight: 400;background: transparent;}");
    now->setText(tr2("此刻"));
    confirmRow->addWidget(now);
    confirmRow->addStretch();
    QPushButton* ok = makeButton(widgetConfirm_, "btnConfirm", 64, 24, kTodayStyle);
    ok->setText(tr2("确定"));
    confirmRow->addWidget(ok);

    // Stacking from the bottom: background, pages, today, time row, confirm row.
    labelBackground_->lower();
    stackedWidget_->raise();
    btnToday_->raise();
    widgetTime_->raise();
    widgetConfirm_->raise();
}

// Creates the cells once; the update methods only relabel them and set their flags. The containers
// own them as Qt children, while the lists keep them in reading order, so a list index gives the
// place in the grid.
void LumCalendarDialog::createCells() {
    auto* dayGrid = static_cast<QGridLayout*>(widgetEveryday_->layout());
    // Six full weeks are needed: a month of 31 days that starts on a Saturday has six blank cells
    // before it and reaches cell 37, past the 35 of five weeks. Cell 10 lies in row 1, column 3.
    for (int i = 0; i < 42; ++i) {
        auto* cell = new LumCalendarButton(widgetEveryday_);
        cell->setFixedSize(dayWidth_, dayHeight_);
        cell->setCursor(Qt::PointingHandCursor);
        cell->setFocusPolicy(Qt::NoFocus);
        dayGrid->addWidget(cell, i / 7, i % 7);
        connect(cell, &QPushButton::clicked, this, &LumCalendarDialog::slotDayButtonClick);
        dayCells_.append(cell);
    }
    auto* monthGrid = static_cast<QGridLayout*>(widgetEverymonth_->layout());
    for (int i = 0; i < 12; ++i) {
        auto* cell = new LumCalendarButton(widgetEverymonth_);
        cell->setFixedSize(monthWidth_, monthHeight_);
        cell->setCursor(Qt::PointingHandCursor);
        cell->setFocusPolicy(Qt::NoFocus);
        monthGrid->addWidget(cell, i / 4, i % 4);
        // The id is the month counted from 0. slotMonthButtonClick adds 1 to it, since the cell
        // text carries a suffix and can't be read back as a number.
        monthGroup_->addButton(cell, i);
        monthCells_.append(cell);
    }
    auto* yearGrid = static_cast<QGridLayout*>(widgetEveryyear_->layout());
    for (int i = 0; i < 10; ++i) {
        auto* cell = new LumCalendarButton(widgetEveryyear_);
        cell->setFixedSize(yearWidth_, yearHeight_);
        cell->setCursor(Qt::PointingHandCursor);
        cell->setFocusPolicy(Qt::NoFocus);
        yearGrid->addWidget(cell, i / 4, i % 4);
        connect(cell, &QPushButton::clicked, this, &LumCalendarDialog::slotYearButtonClick);
        yearCells_.append(cell);
    }
}

// 0 is the date alone, 1 adds the time row and drops the background picture, 2 has time and
// confirm rows instead of the Today button. The branches start from the form as the constructor
// leaves it. Another value is stored but changes no widget.
void LumCalendarDialog::setMode(int mode) {
    mode_ = mode;
    if (mode == 0) {
        widgetTime_->hide();
        labelBackground_->show();
        btnToday_->show();
        setFixedHeight(261);
    } else if (mode == 1) {
        widgetTime_->show();
        labelBackground_->hide();
        btnToday_->show();
        setFixedSize(292, 283);
        stackedWidget_->move(0, 8);
        btnToday_->move(8, 219);
        widgetTime_->move(8, 251);
    } else if (mode == 2) {
        widgetTime_->show();
        labelBackground_->show();
        labelBackground_->setFixedSize(182, 282);
        labelBackground_->setStyleSheet(QStringLiteral("border:1px solid #cccccc"));
        widgetConfirm_->show();
        btnToday_->hide();
        setFixedHeight(283);
        stackedWidget_->move(1, 8);
        // The time row moves up into the place of the hidden Today button, which makes room for
        // the confirm row below it.
        widgetTime_->move(8, 215);
        widgetConfirm_->move(8, 248);
    }
}

// Only the pointer is kept, and each redraw of the day page calls through it, so the delegate must
// live as long as it is set here. With null the page draws no new marks and the loading animation
// doesn't start.
void LumCalendarDialog::setCalendarDelegate(ILumCalendarDelegate* delegate) { delegate_ = delegate; }

// Counts from the moment the popup is shown, not from this call: 0 allows days up to today, 86400
// up to tomorrow. The new limit takes effect at the next show.
void LumCalendarDialog::setMaximumDateOffset(qint64 seconds) {
    maximumFromNow_ = true;
    maximumOffsetSeconds_ = seconds;
}

// A null minimum means no lower limit. With maximumFromNow false the upper limit is the end of
// kLastYear, whatever offset was set before.
void LumCalendarDialog::setMinimumDate(const QDate& minimum, bool maximumFromNow) {
    minimumDate_ = minimum;
    maximumFromNow_ = maximumFromNow;
}

void LumCalendarDialog::setHideOnSelect(bool on) { hideOnSelect_ = on; }
void LumCalendarDialog::setActivateOnShow(bool on) { activateOnShow_ = on; }

// Moves the browsed date and the highlight together but redraws nothing. While the popup is open
// the caller has to refresh the page as well, as slotTodayButtonClick does.
void LumCalendarDialog::setDate(int year, int month, int day) {
    year_ = shownYear_ = year;
    month_ = shownMonth_ = month;
    // An owner may hand over a day its month lacks (its month stepped under
    // a 31st): a pick without a click must still give a real date.
    day_ = day;
    keepDayInMonth();
    shownDay_ = day_;
}

// The date goes in first: setting an edit can emit signalTimeChanged, and a listener that reads
// dateTime() then already finds the new date. The signal can come up to three times, with only
// some of the edits updated at the earlier ones.
void LumCalendarDialog::setDateTime(const QDateTime& dateTime) {
    const QDate date = dateTime.date();
    setDate(date.year(), date.month(), date.day());
    for (QTimeEdit* edit : {timeEditHour_, timeEditMinute_, timeEditSecond_}) edit->setTime(dateTime.time());
}

void LumCalendarDialog::getDate(int& year, int& month, int& day) const {
    year = year_;
    month = month_;
    day = day_;
}

// Takes from each edit only the section it shows. The other sections of its QTime can be out of
// step, since a change in one edit isn't copied to the other two.
QDateTime LumCalendarDialog::dateTime() const {
    return QDateTime(QDate(year_, month_, day_),
                     QTime(timeEditHour_->time().hour(), timeEditMinute_->time().minute(), timeEditSecond_->time().second()));
}

// The corner is set before show() because paintEvent reads it.
void LumCalendarDialog::showPopup(int cornerPosition) {
    setCornerPosition(cornerPosition);
    show();
    raise();
    if (activateOnShow_) activateWindow();
}

// Redraws the days with the delegate's present answers and ends the loading animation. On the
// other two pages it does nothing, since they show no marks; choosing a month there redraws the
// days and emits signalMonthChanged again.
void LumCalendarDialog::refreshMarks() {
    if (stackedWidget_->currentWidget() != pageMonthView_) return;
    updateDayView();
    if (delegate_) stopLoading();
}

// Moves the highlight to the date picked. With the 10th highlighted, a click on the 15th sets only
// day_; the 10th stays highlighted until this call.
void LumCalendarDialog::applyCurrentDate() {
    shownYear_ = year_;
    shownMonth_ = month_;
    shownDay_ = day_;
    refreshMarks();
}

void LumCalendarDialog::setLoading(bool on) {
    if (!delegate_) return;
    if (on)
        startLoading();
    else
        stopLoading();
}

// Installing a filter that is already installed only moves it to the front, so repeated calls
// don't make eventFilter run twice.
void LumCalendarDialog::setTimeEditHoverButtons(bool on) {
    for (QTimeEdit* edit : {timeEditHour_, timeEditMinute_, timeEditSecond_}) {
        if (on)
            edit->installEventFilter(this);
        else
            edit->removeEventFilter(this);
    }
}

void LumCalendarDialog::setTodayButtonStyleSheet(const QString& styleSheet) { btnToday_->setStyleSheet(styleSheet); }

// The offset is added to date and time before the time is cut off: at 23:00 an offset of 7200
// seconds already makes tomorrow the last day.
void LumCalendarDialog::computeMaximumDate() {
    maximumDate_ = maximumFromNow_ ? QDateTime::currentDateTime().addSecs(maximumOffsetSeconds_).date()
                                   : QDate(kLastYear, 12, 31);
}

// Fills the day page for year_ and month_. It relies on maximumDate_ being current and, through
// the delegate, asks for the marks of each day in the month on every call.
void LumCalendarDialog::updateDayView() {
    button("btnYearInMonthView")->setText(QString::number(year_));
    button("btnMonth")->setText(monthText(month_));
    const QDate first(year_, month_, 1);
    const QDate today = QDate::currentDate();
    const QDate highlighted(shownYear_, shownMonth_, shownDay_);
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday, so the remainder puts Sunday in column
    // 0. A month of 31 days that starts on a Friday has offset 5: cell 5 shows day 1, cell 35
    // shows day 31, and the cells on either side are cleared.
    const int offset = first.dayOfWeek() % 7;
    const int days = first.daysInMonth();
    for (int i = 0; i < dayCells_.size(); ++i) {
        LumCalendarButton* cell = dayCells_[i];
        if (i < offset || i >= offset + days) {
            cell->clear();
            continue;
        }
        const int d = i - offset + 1;
        const QDate date(year_, month_, d);
        cell->setText(QString::number(d));
        cell->setToday(date == today);
        cell->setSelected(date == highlighted);
        // Both limits are inclusive.
        const bool enabled = (minimumDate_.isNull() || minimumDate_ <= date) && date <= maximumDate_;
        cell->setButtonEnabled(enabled);
        if (delegate_) {
            // A day outside the limits gets no dot even if the delegate reports a mark for it.
            cell->setMarked(delegate_->hasMark(year_, month_, d) && enabled);
            cell->setMarkGrey(delegate_->isMarkGrey(year_, month_, d) && enabled);
        }
    }
    // It is enough that the next month's first day is within the limit. With a maximum of 20 May,
    // April can go on to May, but May can't go on to June.
    button("btnNextMonth")->setEnabled(first.addMonths(1) <= maximumDate_);
    // Going back stops at January of kFirstYear. minimumDate_ doesn't hold the arrows back; it
    // only disables days.
    button("btnPreMonth")->setEnabled(year_ > kFirstYear || (year_ == kFirstYear && month_ >= 2));
    // The same month a year later must have begun by the maximum. With a maximum of 20 May next
    // year, May can go forward a year but June can't.
    button("btnNextYearWithMon")->setEnabled(first.addYears(1) <= maximumDate_);
    button("btnPreYearWithMon")->setEnabled(year_ > kFirstYear);
}

void LumCalendarDialog::updateMonthView() {
    button("btnYearInYearView")->setText(QString::number(year_));
    const QDate today = QDate::currentDate();
    for (int m = 1; m <= 12; ++m) {
        LumCalendarButton* cell = monthCells_[m - 1];
        cell->setText(monthText(m));
        cell->setMarked(false);
        cell->setMarkGrey(false);
        cell->setSelected(shownYear_ == year_ && shownMonth_ == m);
        cell->setToday(year_ == today.year() && m == today.month());
        const int maxYear = maximumDate_.year();
        // In the maximum's own year the months up to and including its month are enabled; in
        // earlier years all twelve are, in later ones none.
        cell->setButtonEnabled(year_ == maxYear ? m <= maximumDate_.month() : year_ < maxYear);
    }
    // Only the year counts here, unlike on the day page: months past the maximum are disabled one
    // by one once that year is shown.
    button("btnNextYear")->setEnabled(year_ < maximumDate_.year());
    button("btnPreYear")->setEnabled(year_ > kFirstYear);
}

void LumCalendarDialog::updateYearView() {
    // Blocks of ten years are counted from kFirstYear, and the integer division finds the block
    // that holds year_: kFirstYear + 23 lies in the block from kFirstYear + 20 to kFirstYear + 29.
    const int start = kFirstYear + 10 * ((year_ - kFirstYear) / 10);
    const int end = start + 9;
    button("btnTenYear")->setText(QString::number(start) + QLatin1Char('-') + QString::number(end));
    button("btnPreTenYear")->setEnabled(start > kFirstYear);
    // The next block starts at end + 1, so it has a year to offer only if the maximum's year is
    // greater than end.
    button("btnNextTenYear")->setEnabled(end < maximumDate_.year());
    const int todayYear = QDate::currentDate().year();
    for (int k = 0; k < yearCells_.size(); ++k) {
        LumCalendarButton* cell = yearCells_[k];
        const int year = start + k;
        cell->setText(QString::number(year));
        cell->setSelected(year == shownYear_);
        cell->setMarked(false);
        cell->setMarkGrey(false);
        cell->setButtonEnabled(year <= maximumDate_.year());
        cell->setToday(year == todayYear);
    }
}

void LumCalendarDialog::startLoading() {
    // refreshMarks and setLoading stop the animation only when there is a delegate, so without one
    // it would never end.
    if (!delegate_) return;
    calendarLoading_->startLoading();
}

void LumCalendarDialog::stopLoading() {
    calendarLoading_->hideFace = true;
    calendarLoading_->fillBackground = true;
    calendarLoading_->stopLoading();
}

// The day view shows another month: the page loads its marks for it.
void LumCalendarDialog::monthShown() {
    // The animation starts before the signal. A receiver that has its marks at hand may call
    // refreshMarks from its slot, and the stop must come after the start.
    startLoading();
    emit signalMonthChanged(year_, month_);
}

// The day is the one last picked, but the year and month can move under it
// (31 March to April, 29 February to another year): the date handed over
// must stay a real one, so the day follows the shown month's last day.
void LumCalendarDialog::keepDayInMonth() {
    // The cut isn't undone: the 31st becomes 30 in April and stays 30 on the way back to March. If
    // year and month give no real month, the day is left as it is.
    const QDate first(year_, month_, 1);
    if (first.isValid()) day_ = qMin(day_, first.daysInMonth());
}

void LumCalendarDialog::picked() {
    // The signal goes out before hiding, so a directly connected slot runs while the popup is
    // still visible.
    emit signalDateSelected();
    if (hideOnSelect_) hide();
}

void LumCalendarDialog::slotPreMonthButtonClick() {
    // From January the month drops to 0, which becomes December of the year before.
    if (--month_ < 1) {
        month_ = 12;
        --year_;
    }
    keepDayInMonth();
    updateDayView();
    monthShown();
}

void LumCalendarDialog::slotNextMonthButtonClick() {
    if (++month_ > 12) {
        month_ = 1;
        ++year_;
    }
    // The day is trimmed before anyone is told, so a slot on signalMonthChanged that calls getDate
    // gets a real date.
    keepDayInMonth();
    updateDayView();
    monthShown();
}

void LumCalendarDialog::slotPreYearButtonClick() {
    --year_;
    keepDayInMonth();
    // sender() is set only while a signal is being delivered. Called directly, this slot would
    // take the day page branch.
    if (sender() == button("btnPreYear"))
        updateMonthView();
    else
        updateDayView();
}

void LumCalendarDialog::slotNextYearButtonClick() {
    ++year_;
    keepDayInMonth();
    if (sender() == button("btnNextYear"))
        updateMonthView();
    else
        updateDayView();
}

void LumCalendarDialog::slotToYearView() {
    stackedWidget_->setCurrentWidget(pageYearView_);
    updateMonthView();
}

void LumCalendarDialog::slotToTenYearView() {
    stackedWidget_->setCurrentWidget(pageTenYearView_);
    updateYearView();
}

void LumCalendarDialog::slotPreTenYearButtonClick() {
    // The button is enabled only when the block starts after kFirstYear, hence at least ten years
    // later, so year_ can't fall below kFirstYear here.
    year_ -= 10;
    keepDayInMonth();
    updateYearView();
}

void LumCalendarDialog::slotNextTenYearButtonClick() {
    year_ += 10;
    keepDayInMonth();
    updateYearView();
}

void LumCalendarDialog::slotYearButtonClick() {
    auto* cell = qobject_cast<QPushButton*>(sender());
    if (!cell) return;
    // The year is read back from the cell's text, so updateYearView must keep that text a bare
    // number; toInt() would give 0 for anything else.
    year_ = cell->text().toInt();
    keepDayInMonth();
    stackedWidget_->setCurrentWidget(pageYearView_);
    updateMonthView();
}

void LumCalendarDialog::slotMonthButtonClick(int id) {
    month_ = id + 1;
    keepDayInMonth();
    stackedWidget_->setCurrentWidget(pageMonthView_);
    updateDayView();
    // The day page is coming back into view for a month whose marks may not be loaded yet.
    monthShown();
}

void LumCalendarDialog::slotDayButtonClick() {
    auto* cell = qobject_cast<QPushButton*>(sender());
    if (!cell) return;
    // Year and month are already those of the page, so only the day is missing. Blank cells are
    // disabled and can't be clicked, so the text is a day number.
    day_ = cell->text().toInt();
    picked();
}

void LumCalendarDialog::slotTodayButtonClick() {
    const QDate today = QDate::currentDate();
    // setDate also moves the highlight, which a click on a day cell doesn't do.
    setDate(today.year(), today.month(), today.day());
    stackedWidget_->setCurrentWidget(pageMonthView_);
    updateDayView();
    monthShown();
    picked();
}

void LumCalendarDialog::slotCurrentTimeClicked() {
    // Date and time come from a single reading of the clock, so they belong together even around
    // midnight.
    const QDateTime now = QDateTime::currentDateTime();
    setDate(now.date().year(), now.date().month(), now.date().day());
    stackedWidget_->setCurrentWidget(pageMonthView_);
    updateDayView();
    for (QTimeEdit* edit : {timeEditHour_, timeEditMinute_, timeEditSecond_}) edit->setTime(now.time());
    // Emitted directly instead of through picked(), so the popup stays open even with
    // hideOnSelect_ and the time can still be adjusted before confirming.
    emit signalDateSelected();
}

void LumCalendarDialog::slotBtnConfirmClicked() { emit signalConfirmSelectDate(); }

bool LumCalendarDialog::event(QEvent* event) {
    // A Qt::Tool window doesn't close by itself on a click elsewhere as a Qt::Popup would; losing
    // activation is what closes it here.
    if (event->type() == QEvent::WindowDeactivate) hide();
    return QDialog::event(event);
}

// Switches the arrows of a time edit with the mouse. The event is passed on to the base class in
// every case, so the edit still handles its own hover.
bool LumCalendarDialog::eventFilter(QObject* watched, QEvent* event) {
    if (auto* edit = qobject_cast<QTimeEdit*>(watched)) {
        if (event->type() == QEvent::HoverEnter)
            edit->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
        else if (event->type() == QEvent::HoverLeave)
            edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
    }
    return QDialog::eventFilter(watched, event);
}

void LumCalendarDialog::keyPressEvent(QKeyEvent* event) {
    // Enter takes the current date and closes the popup whatever hideOnSelect_ says. Returning
    // here keeps the key from QDialog's default button handling; other keys, such as Escape, still
    // reach it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit signalDateSelected();
        hide();
        return;
    }
    QDialog::keyPressEvent(event);
}

void LumCalendarDialog::paintEvent(QPaintEvent* event) {
    // The window has a translucent background, so what isn't painted stays see-through.
    paintSharpCornerPopup(cornerPosition(), this);
    QDialog::paintEvent(event);
}

void LumCalendarDialog::showEvent(QShowEvent* event) {
    // The limit must be computed before updateDayView, which enables cells and arrows by it. Doing
    // so on each show lets a dialog kept over midnight move on to the new day.
    computeMaximumDate();
    updateDayView();
    // The popup opens on the day page even if it was closed on another one. The month is the one
    // last browsed unless setDate was called in between, because hiding resets nothing.
    stackedWidget_->setCurrentWidget(pageMonthView_);
    setAttribute(Qt::WA_Mapped);
    QDialog::showEvent(event);
    startLoading();
    emit signalMonthChanged(year_, month_);
}
