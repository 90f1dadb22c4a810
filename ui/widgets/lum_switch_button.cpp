#include "ui/widgets/lum_switch_button.h"

#include <QPainter>

LumSwitchButton::LumSwitchButton(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_MouseTracking);
    setMouseTracking(true);
}

LumSwitchButton::~LumSwitchButton() = default;

void LumSwitchButton::setImages(const QString& onImagePath, const QString& offImagePath) {
    onImage_ = std::make_unique<QPixmap>(onImagePath);
    offImage_ = std::make_unique<QPixmap>(offImagePath);
    update();
}

void LumSwitchButton::setHandleImage(const QString& path) {
    handleImage_ = std::make_unique<QPixmap>(path);
    update();
}

void LumSwitchButton::placeHandle() { handleX_ = checked_ ? width() - height() : 0; }

void LumSwitchButton::setChecked(bool checked) {
    checked_ = checked;
    placeHandle();
    repaint();
}

void LumSwitchButton::mousePressEvent(QMouseEvent* event) {
    repaint();
    QAbstractButton::mousePressEvent(event);
}

void LumSwitchButton::mouseMoveEvent(QMouseEvent* event) {
    repaint();
    QAbstractButton::mouseMoveEvent(event);
}

void LumSwitchButton::mouseReleaseEvent(QMouseEvent* event) {
    checked_ = !checked_;
    placeHandle();
    repaint();
    QAbstractButton::mouseReleaseEvent(event);
}

// Before its images are set the switch paints nothing: pages set them right
// after construction.
void LumSwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QPixmap* background = checked_ ? onImage_.get() : offImage_.get();
    if (background && !background->isNull()) painter.drawPixmap(rect(), *background);
    if (handleImage_ && !handleImage_->isNull())
        painter.drawPixmap(QRect(handleX_, 0, height(), height()), *handleImage_);
}
