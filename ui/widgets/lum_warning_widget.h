#pragma once

#include "ui/widgets/lum_title_abstract_widget.h"

class QLabel;

// A large icon over two texts: a main statement and a lighter
// explanation. Texts are shown as plain text. Types: 1 warning, 4 success,
// 5 to 7 the further images of the look settings (16 x 16), 3 no icon, any
// other the error icon.
class LumWarningWidget : public LumTitleAbstractWidget {
    Q_OBJECT
public:
    explicit LumWarningWidget(QWidget* parent = nullptr, int type = 0);

    void setIconType(int type);
    void setMessage(const QString& mainText, const QString& minorText);
    void setContentStyleSheets(const QString& mainStyle, const QString& minorStyle);
    void setContentHeights(int type);
    void setMinorContentVisible(bool visible);

    QLabel* imageLabel() const { return labelImage_; }
    QLabel* mainLabel() const { return labelMainContent_; }
    QLabel* minorLabel() const { return labelMinorContent_; }

private:
    QLabel* labelImage_;
    QLabel* labelMainContent_;
    QLabel* labelMinorContent_;
};
