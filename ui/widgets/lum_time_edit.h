#pragma once

#include <QDateTime>
#include <QTime>
#include <QWidget>

class QLabel;
class QTimeEdit;

// A framed field that edits one section of a time (hours, minutes or
// seconds) with its unit after it; the up and down arrows show only while
// the pointer is over it.
class LumTimeEdit : public QWidget {
    Q_OBJECT
public:
    explicit LumTimeEdit(QWidget* parent = nullptr);

    // 0 hours, 1 minutes, 2 seconds; anything else shows hours and keeps the unit.
    void setDisplayType(int type);

    QTime time() const;
    void setTime(const QTime& time);
    QDateTime dateTime() const;
    void setDateTime(const QDateTime& dateTime);
    QString text() const;

    QTimeEdit* timeEdit() const { return timeEdit_; }
    QLabel* unitLabel() const { return unitLabel_; }
    // Whether the arrows are shown (the pointer is over the widget).
    bool arrowsShown() const { return arrowsShown_; }

signals:
    void timeChanged(const QTime& time);
    void signalTimeEditFocusIn();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showArrows(bool shown);

    QTimeEdit* timeEdit_ = nullptr;
    QLabel* unitLabel_ = nullptr;
    bool arrowsShown_ = false;
};
