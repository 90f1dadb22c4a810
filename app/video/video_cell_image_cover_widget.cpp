/*
 * Draws a picture file stretched into a rectangle that depends on the scale mode. setImage loads
 * the picture for its size and picks the mode, updateImageRect turns mode and widget size into the
 * target, and paintEvent draws there. The painting flag gates the drawing: a show event sets it,
 * while a hide event and setImage clear it. After setImage on a visible cover,
 * setPaintEnabled(true) is therefore needed before the new picture appears.
 */
#include "app/video/video_cell_image_cover_widget.h"

#include <QFileInfo>
#include <QPainter>

#include <limits>

namespace {
const QColor kVeil(230, 230, 230, 204);
}

VideoCellImageCoverWidget::VideoCellImageCoverWidget(QWidget* parent) : QWidget(parent) {}

void VideoCellImageCoverWidget::setImage(const QString& newPath, bool fitToCell) {
    path = newPath;
    painting = false;
    picture = QPixmap(path);
    // A picture that did not load gives no ratio: no comparison holds, and
    // the mode falls to 0.
    const float pictureRatio =
        picture.isNull() ? std::numeric_limits<float>::quiet_NaN()
                         : static_cast<float>(static_cast<double>(picture.width()) / picture.height());
    const float widgetRatio = static_cast<float>(static_cast<double>(width()) / height());
    // In a widget of 400x300 (1.33) a 1600x900 picture (1.78) is the wider one and takes mode 1,
    // the full width; a 300x600 picture (0.5) takes mode 2, the full height.
    if (fitToCell)
        mode = widgetRatio > pictureRatio ? 2 : (pictureRatio > widgetRatio ? 1 : 0);
    else
        mode = pictureRatio <= 1.0f ? 2 : 0;
    updateImageRect();
}

void VideoCellImageCoverWidget::setPaintEnabled(bool on) {
    painting = on;
    repaint();
}

void VideoCellImageCoverWidget::setDimmed(int d) {
    dim = d;
    if (!QFileInfo::exists(path)) painting = false;
    repaint();
}

void VideoCellImageCoverWidget::updateImageRect() {
    target = rect();
    if (!picture.isNull()) {
        // Mode 1 with 1600x900 in 400x300: h is 225 and the top is 37.5 cut to 37, which leaves
        // bands above and below.
        if (mode == 1) {
            const float h = static_cast<float>(static_cast<double>(width()) * picture.height() / picture.width());
            target = QRect(0, static_cast<int>((height() - h) * 0.5), width(), static_cast<int>(h));
        } else if (mode == 2) {
            // With 300x600 in 400x300, w is 150 and the left edge 125. When w exceeds the widget's
            // width the left edge turns negative and both sides are clipped: a square picture in
            // 100x300 starts at -100.
            const float w = static_cast<float>(static_cast<double>(height()) * picture.width() / picture.height());
            target = QRect(static_cast<int>((width() - w) * 0.5), 0, static_cast<int>(w), height());
        }
    }
    repaint();
}

void VideoCellImageCoverWidget::paintEvent(QPaintEvent* event) {
    if (!painting) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.drawPixmap(target, QPixmap(path));
    if (dim == 1) {
        painter.setPen(kVeil);
        painter.setBrush(kVeil);
        painter.drawRect(target);
    }
}

void VideoCellImageCoverWidget::resizeEvent(QResizeEvent* event) {
    updateImageRect();
    QWidget::resizeEvent(event);
}

void VideoCellImageCoverWidget::showEvent(QShowEvent* event) {
    painting = true;
    QWidget::showEvent(event);
}

void VideoCellImageCoverWidget::hideEvent(QHideEvent* event) {
    painting = false;
    QWidget::hideEvent(event);
}
