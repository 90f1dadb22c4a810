#pragma once

#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QVector>

#include "ui/widgets/lum_sharp_corner_delegate.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimeEdit;
class LumCalendarButton;
class LumLoadingButton;

// How a page marks days in the calendar: asked again for every day at each
// redraw of the day view. The calendar never owns it.
class ILumCalendarDelegate {
public:
    virtual ~ILumCalendarDelegate() = default;
    virtual bool hasMark(int year, int month, int day) = 0;
    virtual bool isMarkGrey(int year, int month, int day);
};

// The date picker: a frameless popup with a day view (6 x 7 days), a month
// view and a decade view, optionally with a time row (mode 1) and a
// confirm row (mode 2). Navigation never goes before January 2000 nor past
// the maximum date; days outside the minimum and maximum are disabled.
// GUI thread only.
class LumCalendarDialog : public QDialog, public LumSharpCornerDelegate {
    Q_OBJECT
public:
    static constexpr int kFirstYear = 2000;

    LumCalendarDialog(QWidget* parent, int yearWidth, int monthWidth, int dayWidth, int yearHeight,
                      int monthHeight, int dayHeight);

    void setMode(int mode);
    void setCalendarDelegate(ILumCalendarDelegate* delegate);
    void setMaximumDateOffset(qint64 seconds);
    void setMinimumDate(const QDate& minimum, bool maximumFromNow);
    void setHideOnSelect(bool on);
    void setActivateOnShow(bool on);
    void setDate(int year, int month, int day);
    void setDateTime(const QDateTime& dateTime);
    void getDate(int& year, int& month, int& day) const;
    QDateTime dateTime() const;
    void showPopup(int cornerPosition);
    void refreshMarks();
    void applyCurrentDate();
    void setLoading(bool on);
    void setTimeEditHoverButtons(bool on);
    void setTodayButtonStyleSheet(const QString& styleSheet);

    QDate maximumDate() const { return maximumDate_; }

    // The form's parts, for the owner's layout and for tests.
    LumCalendarButton* dayCell(int index) const { return dayCells_.value(index); }
    LumCalendarButton* monthCell(int index) const { return monthCells_.value(index); }
    LumCalendarButton* yearCell(int index) const { return yearCells_.value(index); }
    QPushButton* button(const char* objectName) const;
    QStackedWidget* pages() const { return stackedWidget_; }
    LumLoadingButton* loadingButton() const { return calendarLoading_; }
    QWidget* timeRow() const { return widgetTime_; }
    QWidget* confirmRow() const { return widgetConfirm_; }
    QLabel* backgroundLabel() const { return labelBackground_; }

signals:
    void signalDateSelected();
    void signalMonthChanged(int year, int month);
    void signalConfirmSelectDate();
    void signalTimeChanged();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void slotPreMonthButtonClick();
    void slotNextMonthButtonClick();
    void slotTodayButtonClick();
    void slotToYearView();
    void slotPreYearButtonClick();
    void slotNextYearButtonClick();
    void slotToTenYearView();
    void slotPreTenYearButtonClick();
    void slotNextTenYearButtonClick();
    void slotDayButtonClick();
    void slotMonthButtonClick(int id);
    void slotYearButtonClick();
    void slotCurrentTimeClicked();
    void slotBtnConfirmClicked();

private:
    void buildForm();
    void createCells();
    void updateDayView();
    void updateMonthView();
    void updateYearView();
    void computeMaximumDate();
    void startLoading();
    void stopLoading();
    void monthShown();
    void keepDayInMonth();
    void picked();

    const int yearWidth_, monthWidth_, dayWidth_, yearHeight_, monthHeight_, dayHeight_;
    int year_ = 0, month_ = 0, day_ = 0;                          // current date
    int shownYear_ = 0, shownMonth_ = 0, shownDay_ = 0;           // highlighted date
    QDate minimumDate_;                                           // null: no minimum
    QDate maximumDate_;
    bool maximumFromNow_ = false;
    qint64 maximumOffsetSeconds_ = 0;
    bool hideOnSelect_ = true;
    ILumCalendarDelegate* delegate_ = nullptr;  // not owned
    int mode_ = 0;
    bool activateOnShow_ = true;

    QButtonGroup* monthGroup_ = nullptr;
    QVector<LumCalendarButton*> dayCells_, monthCells_, yearCells_;

    QLabel* labelBackground_ = nullptr;
    QStackedWidget* stackedWidget_ = nullptr;
    QWidget* pageMonthView_ = nullptr;
    QWidget* pageYearView_ = nullptr;
    QWidget* pageTenYearView_ = nullptr;
    QWidget* widgetEveryday_ = nullptr;
    QWidget* widgetEverymonth_ = nullptr;
    QWidget* widgetEveryyear_ = nullptr;
    LumLoadingButton* calendarLoading_ = nullptr;
    QPushButton* btnToday_ = nullptr;
    QWidget* widgetTime_ = nullptr;
    QWidget* widgetConfirm_ = nullptr;
    QTimeEdit* timeEditHour_ = nullptr;
    QTimeEdit* timeEditMinute_ = nullptr;
    QTimeEdit* timeEditSecond_ = nullptr;
};
