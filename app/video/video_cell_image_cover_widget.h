#pragma once

#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

// The cover: a picture file shown in the cell's place of the video (the
// camera's last picture), scaled by one of three modes and optionally
// dimmed by a light veil.
class VideoCellImageCoverWidget : public QWidget {
public:
    explicit VideoCellImageCoverWidget(QWidget* parent = nullptr);

    // Loads the picture and picks the scale mode: fitToCell keeps the whole
    // picture visible; otherwise portrait and square pictures fit the height
    // and wider ones fill the widget.
    void setImage(const QString& path, bool fitToCell);
    void setPaintEnabled(bool on);
    // 1 draws the veil; a file that no longer exists switches painting off.
    void setDimmed(int d);

    bool isPainting() const { return painting; }
    int scaleMode() const { return mode; }
    int dimmed() const { return dim; }
    QRect targetRect() const { return target; }
    QString imagePath() const { return path; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateImageRect();

    QString path;
    bool painting = false;
    QRect target;
    QPixmap picture;  // for its size only: painting reads the file afresh
    int mode = 0;     // 0 fill, 1 fit the width, 2 fit the height
    int dim = 0;
};
