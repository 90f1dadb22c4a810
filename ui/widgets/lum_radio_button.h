#pragma once

#include <QRadioButton>

// A radio button painted as a push button, so that a group of them reads
// as a row of tabs styled through QRadioButton selectors.
class LumRadioButton : public QRadioButton {
    Q_OBJECT
public:
    explicit LumRadioButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
