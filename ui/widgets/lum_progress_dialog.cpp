#include "ui/widgets/lum_progress_dialog.h"

#include <QLabel>
#include <QPainter>

LumProgressDialog::LumProgressDialog(QWidget* owner, const QString& animationPath, int size)
    : QDialog(owner), animationLabel_(new QLabel(this)) {
    // Exactly this flag: without Qt::Window the dialog is a child widget
    // laid over its owner, not a window of its own.
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(false);

    animation_.setFileName(animationPath.isEmpty() ? QString::fromLatin1(kDefaultAnimation) : animationPath);
    const int side = size < 0 ? kDefaultSize : size;
    animation_.setScaledSize(QSize(side, side));
    animationLabel_->setFixedSize(side, side);
    animationLabel_->setAttribute(Qt::WA_TranslucentBackground);
    // Loops even when the file itself plays once. A file that cannot be
    // read finishes at once on every start: it is not restarted.
    connect(&animation_, &QMovie::finished, &animation_, [this] {
        if (animation_.isValid() && animation_.frameCount() != 0) animation_.start();
    });
    animationLabel_->setMovie(&animation_);
}

void LumProgressDialog::showOverlay() {
    animation_.start();
    show();
}

void LumProgressDialog::hideOverlay() {
    animation_.stop();
    hide();
}

void LumProgressDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(204, 204, 204, 60));
}

void LumProgressDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (QWidget* owner = parentWidget()) setFixedSize(owner->size());
    animationLabel_->move((width() - animationLabel_->width()) / 2, (height() - animationLabel_->height()) / 2);
}
