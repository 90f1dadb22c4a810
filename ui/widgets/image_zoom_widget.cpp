#include "ui/widgets/image_zoom_widget.h"

#include <QApplication>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

ImageZoomWidget::ImageZoomWidget(QWidget* parent) : QWidget(parent), label_(new QLabel(this)) {
    label_->setScaledContents(true);
    label_->show();
}

ImageZoomWidget::~ImageZoomWidget() {
    if (dragging_) QApplication::restoreOverrideCursor();
}

bool ImageZoomWidget::loadImage(const QString& path, bool isMovie) {
    label_->clear();
    image_.reset();
    movie_.reset();
    zoom_ = 1.0f;
    isMovie_ = isMovie;
    if (isMovie) {
        auto movie = std::make_unique<QMovie>();
        movie->stop();
        movie->setFileName(path);
        QImageReader reader(path);
        const QSize size = reader.size();
        if (!movie->isValid() || !size.isValid() || size.width() <= 0 ||
            qint64(size.width()) * size.height() > kMaxPixels)
            return false;
        movie_ = std::move(movie);
        label_->setMovie(movie_.get());
        movie_->start();
        aspect_ = float(size.height()) / float(size.width());
    } else {
        QImageReader reader(path);
        const QSize size = reader.size();
        // The header's size, before anything is decoded.
        if (size.isValid() && qint64(size.width()) * size.height() > kMaxPixels) return false;
        auto image = std::make_unique<QImage>();
        if (!reader.read(image.get()) || image->isNull() || image->width() <= 0) return false;
        aspect_ = float(image->height()) / float(image->width());
        image_ = std::move(image);
    }
    fit();
    apply();
    return true;
}

void ImageZoomWidget::fit() {
    const int w = width();
    const int h = height();
    baseWidth_ = w * aspect_ > h ? int(h / aspect_) : w;
    pictureX_ = (w - baseWidth_) / 2;
    pictureY_ = int((h - baseWidth_ * aspect_) * 0.5);
}

void ImageZoomWidget::apply() {
    label_->setGeometry(pictureX_, pictureY_, int(zoom_ * baseWidth_), int(baseWidth_ * aspect_ * zoom_));
    if (!isMovie_ && image_ && !label_->size().isEmpty())
        label_->setPixmap(
            QPixmap::fromImage(image_->scaled(label_->size(), Qt::KeepAspectRatio, Qt::FastTransformation)));
}

void ImageZoomWidget::zoomBy(float factor) {
    const float old = zoom_;
    zoom_ = std::max(1.0f, std::min(old * factor, kMaxZoom));
    if (zoom_ == 1.0f) {
        fit();
    } else {
        const QRect r = label_->geometry();
        pictureX_ -= int((zoom_ / old - 1) * (lastPointer_.x() - r.left()));
        pictureY_ -= int((zoom_ / old - 1) * (lastPointer_.y() - r.top()));
    }
    label_->hide();
    apply();
    label_->show();
}

void ImageZoomWidget::wheelEvent(QWheelEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (!label_->geometry().contains(pos)) return;
    lastPointer_ = pos;
    const int delta = event->angleDelta().y();
    if (delta > 0 && zoom_ < kMaxZoom)
        zoomBy(kZoomInStep);
    else if (delta < 0 && zoom_ > 1.0f)
        zoomBy(kZoomOutStep);
}

void ImageZoomWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !label_->geometry().contains(event->pos())) return;
    zoom_ = 1.0f;
    fit();
    apply();
}

void ImageZoomWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !label_->geometry().contains(event->pos()) || zoom_ <= 1.0f ||
        dragging_)
        return;
    QApplication::setOverrideCursor(Qt::OpenHandCursor);
    dragging_ = true;
    lastPointer_ = event->pos();
}

void ImageZoomWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !dragging_) return;
    moveBy(event->pos().x() - lastPointer_.x(), event->pos().y() - lastPointer_.y());
    lastPointer_ = event->pos();
}

void ImageZoomWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) return;
    QApplication::restoreOverrideCursor();
    moveBy(event->pos().x() - lastPointer_.x(), event->pos().y() - lastPointer_.y());
    dragging_ = false;
}

void ImageZoomWidget::moveBy(int dx, int dy) {
    const QRect r = label_->geometry();
    const int w = width();
    const int h = height();
    if (r.left() + dx > w - kKeepVisible)
        dx = w - kKeepVisible - r.left();
    else if (r.right() + dx < kKeepVisible)
        dx = kKeepVisible - r.right();
    if (r.top() + dy > h - kKeepVisible)
        dy = h - kKeepVisible - r.top();
    else if (r.bottom() + dy < kKeepVisible)
        dy = kKeepVisible - r.bottom();
    pictureX_ += dx;
    pictureY_ += dy;
    apply();
}

void ImageZoomWidget::resizeEvent(QResizeEvent* event) {
    if (zoom_ == 1.0f) {
        fit();
        apply();
    }
    QWidget::resizeEvent(event);
}
