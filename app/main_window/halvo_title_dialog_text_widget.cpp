/*
 * A fixed-size white panel holding one label, whose text setText replaces.
 */
#include "app/main_window/halvo_title_dialog_text_widget.h"

#include <QLabel>

HalvoTitleDialogTextWidget::HalvoTitleDialogTextWidget(QWidget* parent) {
    setParent(parent);
    setObjectName(QStringLiteral("HalvoTitleDialogTextWidget"));
    setFixedSize(480, 86);
    setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);"));
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("labelText"));
    // Room for a single line: word wrap is off by default in QLabel, so a text wider than 431
    // pixels is cut off.
    label_->setGeometry(24, 24, 431, 18);
    label_->setStyleSheet(QStringLiteral(
        "font-size: 12px;\nfont-family: Microsoft YaHei;\ncolor: #333333;\nline-height: 18px;"));
    label_->setText(QStringLiteral("TextLabel"));
}

void HalvoTitleDialogTextWidget::setText(const QString& text) { label_->setText(text); }
