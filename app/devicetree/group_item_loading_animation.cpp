/*
 * Moves through the frames of a horizontal sprite strip on a timer, from 0 to 11 and round again,
 * and draws the current frame on request.
 */
#include "app/devicetree/group_item_loading_animation.h"

#include <QPainter>
#include <QRect>

#include "app/devicetree/device_tree_resources.h"

GroupItemLoadingAnimation::GroupItemLoadingAnimation() {
    // Has to precede load(): until the resource is registered, the path finds nothing and the
    // pixmap stays empty.
    initDeviceTreeResources();
    sprite_.load(kSpritePath);
    connect(&timer_, &QTimer::timeout, this, &GroupItemLoadingAnimation::slotTimeOut);
    timer_.start(kFrameMs);
}

void GroupItemLoadingAnimation::slotTimeOut() {
    frameIndex_ = (frameIndex_ + 1) % kFrameCount;
    timer_.start(kFrameMs);
}

void GroupItemLoadingAnimation::paint(QPainter* painter, const QRect& rect) const {
    const int w = sprite_.width() / kFrameCount;
    const int h = sprite_.height();
    const int left = rect.left() + (rect.width() - w) / 2;
    const int top = rect.top() + (rect.height() - h) / 2;
    painter->drawPixmap(left, top, sprite_, w * frameIndex_, 0, w, h);
}
