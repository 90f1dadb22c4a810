#pragma once

// Working a modal dialog from a test: the code that opens it returns only
// once it ends, so the test's steps run from the dialog's own event loop.

#include <QApplication>
#include <QDialog>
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

// Ends whatever popup or modal dialog is still up `limitMs` after it was
// made, and again every 100 ms after that: a test whose steps failed to end
// a nested loop fails instead of hanging. expired() says whether it had to.
class ModalDeadline {
public:
    explicit ModalDeadline(int limitMs = 20000) {
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            expired_ = true;
            timer_.setInterval(100);
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
        });
        timer_.start(limitMs);
    }
    bool expired() const { return expired_; }

private:
    QTimer timer_;
    bool expired_ = false;
};

}  // namespace halvo::test::gui
