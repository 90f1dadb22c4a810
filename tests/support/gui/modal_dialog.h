#pragma once

// Working a modal dialog from a test: the code that opens it returns only
// once it ends, so the test's steps run from the dialog's own event loop.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

namespace halvo::test::gui {

// Runs `start`, which opens a modal dialog of type D; once one is the active
// modal widget, `act` works it (and must end it). False when none showed
// within `limitMs`: then nothing ends the dialog, so `start` must not block
// for ever on one of another type.
template <typename D>
bool withModal(const std::function<void()>& start, const std::function<void(D*)>& act, int limitMs = 20000) {
    bool shown = false;
    QTimer poll;
    poll.setInterval(5);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (clock.elapsed() > limitMs) poll.stop();
            return;
        }
        poll.stop();
        shown = true;
        act(dialog);
    });
    poll.start();
    start();
    return shown;
}

}  // namespace halvo::test::gui
