#pragma once

#include <QImage>
#include <QMovie>
#include <QPoint>
#include <QWidget>

#include <memory>

class QLabel;

// Shows one picture (a still image or an animated one) fitted into the
// widget, zoomed 1 to 5 times around the pointer by the wheel, dragged
// while zoomed, and fitted again by a double click. Pictures come from the
// network (alarm snapshots): a still image's size is read before it is
// decoded, and one above kMaxPixels is refused.
class ImageZoomWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr float kMaxZoom = 5.0f;
    static constexpr float kZoomInStep = 1.1f;
    static constexpr float kZoomOutStep = 0.9f;
    static constexpr int kKeepVisible = 10;  // pixels of a dragged picture left inside
    static constexpr qint64 kMaxPixels = 64LL * 1000 * 1000;

    explicit ImageZoomWidget(QWidget* parent = nullptr);
    ~ImageZoomWidget() override;

    // False when the picture cannot be read, or a still image is too large.
    bool loadImage(const QString& path, bool isMovie);

    float zoom() const { return zoom_; }
    QLabel* pictureLabel() const { return label_; }
    // Zooms by a factor around the last pointer position.
    void zoomBy(float factor);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    void apply();
    void moveBy(int dx, int dy);

    QLabel* label_;  // child
    std::unique_ptr<QImage> image_;
    std::unique_ptr<QMovie> movie_;
    bool isMovie_ = false;
    float zoom_ = 1.0f;
    int pictureX_ = 0;
    int pictureY_ = 0;
    QPoint lastPointer_;
    bool dragging_ = false;
    int baseWidth_ = 0;
    float aspect_ = 1.0f;
};
