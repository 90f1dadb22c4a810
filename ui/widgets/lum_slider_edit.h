#pragma once

#include <QWidget>

class QLineEdit;
class QSlider;

// A slider with a numeric edit beside it, kept in step, that says when the
// user has finished a change (handle released, groove clicked, editing
// finished). The edit shows the slider value times the multiplier.
class LumSliderEdit : public QWidget {
    Q_OBJECT
public:
    explicit LumSliderEdit(QWidget* parent = nullptr);

    void setRange(int minimum, int maximum, const QString& pattern);
    void setValue(int value);
    int value() const;
    // Below 1 is refused: the edit would divide by it.
    void setMultiplier(int multiplier);
    int multiplier() const { return multiplier_; }
    void setEditSize(int width, int height);
    void setEditVisible(bool visible);
    void setStyleSheets(const QString& sliderSheet, const QString& editSheet);

    QSlider* slider() const { return slider_; }
    QLineEdit* lineEdit() const { return edit_; }

    // The value a groove click at x selects: truncated, unlike LumSlider.
    static int valueAt(int x, int width, int minimum, int maximum);

signals:
    void signalValueChangedStop();
    void signalLineEditFocusIn();
    void signalLineEditFocusOut();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void slotSliderValueChanged(int value);
    void slotLineEditRateChanged(const QString& text);
    void slotSliderMove(int value);
    void slotSliderMoveStop();
    void slotValueChangedStop();

private:
    QSlider* slider_;  // children of the form
    QLineEdit* edit_;
    bool valueChanged_ = false;
    bool sliderMoving_ = false;
    int multiplier_ = 1;
};
