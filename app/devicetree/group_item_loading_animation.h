#pragma once

#include <QObject>
#include <QPixmap>
#include <QTimer>

class QPainter;
class QRect;

// The twelve-frame spinner of a tree's loading rows. It only steps its
// frame; the rows show the new frame whenever their view repaints them.
//
// Threads: GUI thread only.
class GroupItemLoadingAnimation : public QObject {
    Q_OBJECT
public:
    static constexpr int kFrameCount = 12;
    static constexpr int kFrameMs = 166;
    static constexpr const char* kSpritePath = ":/HalvoClient/Resources/loading/device_group_loading_blue_all.png";

    GroupItemLoadingAnimation();

    // The current frame centred in `rect` (it may overlap a smaller rect).
    void paint(QPainter* painter, const QRect& rect) const;
    int frameIndex() const { return frameIndex_; }
    const QPixmap& sprite() const { return sprite_; }

public Q_SLOTS:
    void slotTimeOut();

private:
    QTimer timer_{this};
    int frameIndex_ = 0;
    QPixmap sprite_;
};
