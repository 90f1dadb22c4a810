#pragma once

#include <QColor>
#include <QLabel>

// A label that draws its text itself at half scale at its top-left
// corner. Its owner gives it a font of twice the wanted pixel size and
// then halves its box with halveWidgetSize.
class LumMonospacedFontLabel : public QLabel {
    Q_OBJECT
public:
    explicit LumMonospacedFontLabel(QWidget* parent = nullptr);

    void setTextColor(const QColor& colour);
    static void halveWidgetSize(QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor textColour_{QStringLiteral("#33a0ff")};
};
