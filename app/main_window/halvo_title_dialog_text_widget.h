#pragma once

#include "ui/widgets/lum_title_abstract_widget.h"

class QLabel;

// The plain text body of the main window's confirmation dialogs.
class HalvoTitleDialogTextWidget : public LumTitleAbstractWidget {
    Q_OBJECT
public:
    explicit HalvoTitleDialogTextWidget(QWidget* parent = nullptr);

    void setText(const QString& text);
    QLabel* label() const { return label_; }

private:
    QLabel* label_ = nullptr;
};
