#pragma once

#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QTimer>

// Adds a loading animation to a widget class: while loading, the widget
// shows one frame of a strip of kFrames equal frames side by side, centred,
// and steps to the next every kFrameMs. The derived class connects the
// timer to its slot, which calls stepFrame().
template <class Base>
class LumLoadingBaseWidget : public Base {
public:
    static constexpr int kFrames = 12;
    static constexpr int kFrameMs = 166;

    explicit LumLoadingBaseWidget(QWidget* parent = nullptr) : Base(parent) { timer.setSingleShot(true); }

    // Disables the widget; when not loading yet, starts from the first frame.
    void startLoading() {
        this->setEnabled(false);
        hideFace = true;
        fillBackground = true;
        if (loading) return;
        frame = 0;
        timer.start(kFrameMs);
        loading = true;
        this->repaint();
    }

    void stopLoading() {
        loading = false;
        timer.stop();
        this->repaint();
        this->setEnabled(true);
        hideFace = true;
        fillBackground = true;
    }

    void setAnimationStrip(const QPixmap& strip) { animationStrip = strip; }

    QPixmap animationStrip;  // kFrames frames side by side
    QTimer timer;            // single-shot, restarted by every step
    bool hideFace = true;    // while loading, no button face under the frame
    bool fillBackground = true;  // while loading, the palette's window colour under the frame
    bool loading = false;
    int frame = 0;

protected:
    void stepFrame() {
        this->repaint();
        frame = (frame + 1) % kFrames;
        timer.start(kFrameMs);
    }

    // The paint event of every instance: the base face (unless loading
    // with hideFace), then, while loading, the current frame.
    void paintLoading(QPaintEvent* event) {
        if (!loading || !hideFace) Base::paintEvent(event);
        if (!loading) return;
        QPainter painter(this);
        paintLoadingFrame(painter);
    }

    // Paints the current frame centred; the caller painted the face first
    // unless hideFace.
    void paintLoadingFrame(QPainter& painter) {
        if (fillBackground) painter.fillRect(this->rect(), this->palette().color(QPalette::Window));
        if (animationStrip.isNull()) return;
        const int frameWidth = animationStrip.width() / kFrames;
        const int frameHeight = animationStrip.height();
        const QRect target((this->width() - frameWidth) / 2, (this->height() - frameHeight) / 2, frameWidth, frameHeight);
        painter.drawPixmap(target, animationStrip, QRect(frame * frameWidth, 0, frameWidth, frameHeight));
    }
};
