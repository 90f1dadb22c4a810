/*
 * Shows one line of text in a small dialog whose size follows the text. There is no layout, so
 * setText() does the sizing and placing by hand.
 */
#include "ui/widgets/lum_error_label.h"

#include <QLabel>

LumErrorLabel::LumErrorLabel(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setStyleSheet(QStringLiteral("QDialog{background:#FAECEB;    border-radius:2px;padding-left:12px;    padding-right:12px;}"));
    label_ = new QLabel(this);
    label_->setStyleSheet(QStringLiteral("QLabel{color:#FF3B30;      background: #FAECEB;border-radius: 2px;      "
                                         "min-height:18px;max-height:18px;border:none;}"));
    label_->show();
}

void LumErrorLabel::setText(const QString& text) {
    label_->setText(text);
    // The order matters: the bubble sizes itself around its child, so the label needs its final
    // size and position first.
    label_->adjustSize();
    label_->move(textOffset_);
    adjustSize();
}

void LumErrorLabel::setTextAlignment(Qt::Alignment alignment) { label_->setAlignment(alignment); }
// Only stored; the label moves at the next setText().
void LumErrorLabel::setTextOffset(int x, int y) { textOffset_ = QPoint(x, y); }

void LumErrorLabel::setStyleSheets(const QString& bubble, const QString& label) {
    setStyleSheet(bubble);
    label_->setStyleSheet(label);
}
