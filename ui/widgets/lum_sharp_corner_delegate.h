#pragma once

#include <QPoint>
#include <QPolygon>

class QPaintDevice;
class QWidget;

// The white popup frame with a 10 x 6 px pointer on its top or bottom edge,
// which popups opening next to a button use to point at it. A second base
// of those popups; they call paintSharpCornerPopup first in paintEvent.
//
// Positions: 1, 2, 3 top edge (tip 13 px from the right, centred, 13 px
// from the left); 4, 5, 6 the same on the bottom edge; anything else none.
class LumSharpCornerDelegate {
public:
    void setCornerPosition(int position) { cornerPosition_ = position; }
    int cornerPosition() const { return cornerPosition_; }

    // The frame's eight points for a device of width x height; empty for a
    // position without pointer.
    static QPolygon sharpCornerOutline(int position, int width, int height);
    // Paints the frame over the whole device; nothing for a position
    // without pointer.
    static void paintSharpCornerPopup(int position, QPaintDevice* device);
    // Eight fading outlines around the frame (positions 1 and 3 to 6).
    static void paintSharpCornerShadow(int position, QWidget* widget);
    // The pointer tip of position 1.
    static QPoint cornerTip(const QPaintDevice* device);

private:
    int cornerPosition_ = 0;
};
