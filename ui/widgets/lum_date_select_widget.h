/*
 * Declares a bar that keeps two records of the date: three plain ints for what the fields show and
 * a QDate for what was last announced. The ints can hold combinations that no QDate accepts, such
 * as month 2 with day 31, so typing can pass through them without touching the committed date. The
 * calendar is a separate dialog owned by the bar.
 */
#pragma once

#include <QDate>
#include <QWidget>

#include <memory>

class QLineEdit;
class QPushButton;
class ILumCalendarDelegate;
class LumCalendarDialog;

// The date selector bar: year, month and day fields and a calendar button.
// It holds what the fields show and the committed date, the one last
// announced; only Return, Enter and calendar picks commit.
class LumDateSelectWidget : public QWidget {
    Q_OBJECT
public:
    explicit LumDateSelectWidget(QWidget* parent = nullptr);
    // Defined out of line because calendar_ is a unique_ptr to a class only forward-declared here,
    // and deleting it needs the complete type.
    ~LumDateSelectWidget() override;

    QDate selectedDate() const;
    QDate committedDate() const { return committed_; }
    void setFields(int year, int month, int day);
    void setToday();
    void setCalendarDelegate(ILumCalendarDelegate* delegate);
    void setMaximumDateOffset(qint64 seconds);
    void refreshCalendar();

    void setCompactWidths();
    void setFrameStyleSheet(const QString& styleSheet);
    void setFieldStyleSheet(const QString& styleSheet);
    void setSelectButtonStyleSheet(const QString& styleSheet);

    QLineEdit* yearEdit() const { return etYear_; }
    QLineEdit* monthEdit() const { return etMonth_; }
    QLineEdit* dayEdit() const { return etDay_; }
    QPushButton* selectButton() const { return btnSelectDate_; }
    // Lends the dialog without giving up ownership, so callers must not delete it.
    LumCalendarDialog* calendar() const { return calendar_.get(); }

signals:
    void signalSelectedDateChanged(const QDate& date);
    void signalCalendarMonthChanged(int year, int month);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private slots:
    void slotDateSelectButtonClicked();
    void slotCalendarDateSelected();
    void slotCalendarMonthChanged(int year, int month);
    void slotYearLineEditTextChanged();
    void slotMonthLineEditTextChanged();
    void slotDayLineEditTextChanged();

private:
    void buildForm();
    void writeTexts();
    void commitDate();
    // Takes the field by reference, so one routine can serve year_, month_ and day_ with bounds of
    // their own.
    void typed(QLineEdit* edit, int& field, int low, int high);
    void step(int direction);

    int year_ = 0, month_ = 0, day_ = 0;  // what the fields show
    // Invalid until first assigned, as a default QDate is.
    QDate committed_;
    QDate today_;
    QWidget* calendarWidget_ = nullptr;
    QLineEdit* etYear_ = nullptr;
    QLineEdit* etMonth_ = nullptr;
    QLineEdit* etDay_ = nullptr;
    QPushButton* btnSelectDate_ = nullptr;
    std::unique_ptr<LumCalendarDialog> calendar_;  // a top-level popup
};
