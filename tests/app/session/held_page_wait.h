#pragma once

// A wait of the session tests for a project page that the simulated
// platform held while the walk that asked for it was stopped. Runs on the
// GUI (test) thread.

#include <QSignalSpy>

#include <string>

#include "tests/support/gui/gui_session.h"
#include "tests/support/log_capture.h"

namespace halvo::test::session {

// Runs the GUI thread's events until the held page has come: the platform
// connection drops the answer of the ended walk (a line in `log`), or the
// walk ends (a signal in `finishes`, the loader's load-finished spy). False
// when neither happened within `timeoutMs`.
inline bool waitForHeldPage(const QSignalSpy& finishes, LogCapture& log, int timeoutMs) {
    std::string lines;
    return gui::waitUntil(
        [&] {
            lines += log.take();
            return !finishes.isEmpty() || lines.find("drop callback") != std::string::npos;
        },
        timeoutMs);
}

}  // namespace halvo::test::session
