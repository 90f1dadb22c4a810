#pragma once

#include <QPushButton>

// A day, month or year cell of the calendar popup: today is underlined, a
// marked cell carries a dot, the highlighted cell is white on blue. A
// disabled cell draws neither dot nor bar.
class LumCalendarButton : public QPushButton {
    Q_OBJECT
public:
    explicit LumCalendarButton(QWidget* parent = nullptr);

    void setToday(bool on);
    void setMarked(bool on);
    void setMarkGrey(bool on);
    void setSelected(bool on);
    void setButtonEnabled(bool on);
    // Blank, disabled, no flags.
    void clear();

    bool isToday() const { return today_; }
    bool isMarked() const { return marked_; }
    bool isMarkGrey() const { return markGrey_; }
    bool isSelected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyStyle();

    bool today_ = false;
    bool marked_ = false;
    bool markGrey_ = false;
    bool selected_ = false;
};
