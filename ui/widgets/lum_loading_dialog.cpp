/*
 * Builds a fixed-size box from a spinner button and a text label and ties the animation to the
 * dialog's life. Showing the dialog starts the spinner; slotExit stops it and then ends the dialog
 * with the given code.
 */
#include "ui/widgets/lum_loading_dialog.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/widgets/lum_loading_button.h"
#include "ui/widgets/lum_look_settings.h"

LumLoadingDialog::LumLoadingDialog(QWidget* parent)
    : LumBaseDialog(parent), messageLabel_(new QLabel(this)), loadingMark_(new LumLoadingButton(this)) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setFixedSize(200, 48);
    setContentsMargins(1, 1, 1, 1);
    // Child widgets inherit this sheet, so without the second rule the label and the button would
    // each get the grey border too.
    setStyleSheet(QStringLiteral(
        "QWidget{background-color: #FFFFFF;    border:1px solid #CCCCCC;}    QLabel,QPushButton{border:none;}"));
    loadingMark_->setFixedSize(16, 16);
    const QString strip = lumLookSettings().loadingSpriteImage;
    // With no strip configured, the button keeps the default one that its constructor loaded.
    if (!strip.isEmpty()) loadingMark_->setAnimationStrip(QPixmap(strip));
    loadingMark_->hideFace = true;
    loadingMark_->fillBackground = true;
    messageLabel_->setFixedSize(132, 20);
    messageLabel_->setStyleSheet(QStringLiteral("QLabel{color: #333333;background-color: #FFFFFF;font: 13px;}"));
    messageLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    messageLabel_->setTextFormat(Qt::PlainText);
    auto* layout = new QHBoxLayout(this);
    // The stretches share the width left by the 16 px mark and the 132 px label in the ratio
    // 24:4:24.
    layout->addStretch(24);
    layout->addWidget(loadingMark_);
    layout->addStretch(4);
    layout->addWidget(messageLabel_);
    layout->addStretch(24);
    connect(this, &LumLoadingDialog::signalExit, this, &LumLoadingDialog::slotExit);
}

void LumLoadingDialog::setText(const QString& text) { messageLabel_->setText(text); }

void LumLoadingDialog::showEvent(QShowEvent* event) {
    loadingMark_->startLoading();
    LumBaseDialog::showEvent(event);
}

void LumLoadingDialog::slotExit(int iCode) {
    loadingMark_->stopLoading();
    loadingMark_->hideFace = true;
    loadingMark_->fillBackground = true;
    done(iCode);
}
