#pragma once

// What the password forms' tests look at and do as a person would: toasts
// on screen, pixels of a colour in a grabbed field, typing key by key.

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <cstdlib>

namespace halvo::test::play {

// A toast window on screen with this text.
inline bool toastShows(const QString& text) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || !top->inherits("LumToastDialog")) continue;
        for (QLabel* label : top->findChildren<QLabel*>()) {
            if (label->text() == text) return true;
        }
    }
    return false;
}

// Pixels of `picture` within a small distance of `colour`.
inline int pixelsNear(const QImage& picture, const QColor& colour) {
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                30)
                ++n;
        }
    return n;
}

// Types `text` at the end of `edit`, one key at a time.
inline void type(QLineEdit* edit, const QString& text) {
    edit->end(false);
    for (const QChar c : text) edit->insert(QString(c));
}

}  // namespace halvo::test::play
