#pragma once

#include <QDate>
#include <QWidget>

class QDateEdit;
class QPushButton;
class ILumCalendarDelegate;
class LumCalendarDialog;

// A compact date field (a QDateEdit without arrows) with a calendar button
// and an empty state in which it has no date.
class LumDateEdit : public QWidget {
    Q_OBJECT
public:
    explicit LumDateEdit(QWidget* parent = nullptr);

    // Null in the empty state.
    QDate date() const;
    // Ignored while the field has keyboard focus, so typing is never overwritten.
    void setDate(const QDate& date);
    void setEmptyDate();
    void setCalendarDelegate(ILumCalendarDelegate* delegate);
    void setMaximumDateOffset(qint64 seconds);
    void setCalendarButtonStyleSheet(const QString& styleSheet);
    void refreshCalendar();

    QDateEdit* dateEdit() const { return dateEditSelected_; }
    QPushButton* calendarButton() const { return btnCalendar_; }
    LumCalendarDialog* calendar() const { return calendar_; }
    bool isEmptyDate() const { return empty_; }

signals:
    void signalSelectedDateChanged(const QDate& date);
    void signalCalendarMonthChanged(int year, int month);

private slots:
    void slotDateSelectButtonClicked();
    void slotCalendarDateSelectedChange();
    void slotDateEditChange(const QDate& date);
    void slotCalendarMonthChanged(int year, int month);

private:
    void leaveEmptyState();
    QWidget* textField() const;

    bool empty_ = true;
    QDateEdit* dateEditSelected_ = nullptr;
    QPushButton* btnCalendar_ = nullptr;
    LumCalendarDialog* calendar_ = nullptr;  // child of the edit
};
