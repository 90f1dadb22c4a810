#pragma once

// A receiver of a loader's signals on the GUI thread that runs the
// thread's events until what it waits for holds or its deadline passes.
// Everything here runs on the GUI (test) thread.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

namespace halvo::test::devicetree {

class GuiSignalWaiter : public QObject {
public:
    explicit GuiSignalWaiter(int deadlineMs) : deadlineMs_(deadlineMs) {}

    // Runs the GUI thread's events until `done` holds or the deadline passes.
    // Only a wake() looks at `done` again: a condition first seen to hold when
    // the deadline ended the wait changed without a signal this waiter hears,
    // and counts as not met, so that a missing wake-up fails the wait instead
    // of passing it a whole deadline late.
    bool waitFor(const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            const qint64 left = deadlineMs_ - clock.elapsed();
            if (left <= 0) return false;
            QEventLoop loop;
            loop_ = &loop;
            bool expired = false;
            QTimer::singleShot(static_cast<int>(left), &loop, [&] {
                expired = true;
                loop.quit();
            });
            loop.exec();
            loop_ = nullptr;
            if (expired) return false;
        }
        return true;
    }

protected:
    // Ends the current wait's event loop so that its condition is looked at again.
    void wake() {
        if (loop_) loop_->quit();
    }

private:
    const int deadlineMs_;
    QEventLoop* loop_ = nullptr;
};

}  // namespace halvo::test::devicetree
