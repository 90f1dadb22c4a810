#pragma once

#include "ui/widgets/lum_title_abstract_widget.h"

class QLabel;

// A small icon and one plain-text message line. Types: 1 device alert,
// 2 warning, 4 success, 3 no icon (its space removed), any other keeps the
// icon it has.
class LumWarningInfoWidget : public LumTitleAbstractWidget {
    Q_OBJECT
public:
    explicit LumWarningInfoWidget(QWidget* parent = nullptr, int type = 0);

    void setIconType(int type);
    void setMessage(const QString& text);
    void setMessageStyleSheet(const QString& style);

    QLabel* imageLabel() const { return labelImage_; }
    QLabel* messageLabel() const { return labelMessage_; }

private:
    QLabel* labelImage_;
    QLabel* labelMessage_;
    QPixmap icon_;  // the last icon shown, kept for types that keep it
};
