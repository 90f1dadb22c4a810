#pragma once

// The one QCoreApplication of a test process without widgets, and a wait
// on the test thread's events with a deadline.

#include <QCoreApplication>

#include <chrono>

namespace halvo::test {

// Made on the first call, under the first caller's name, and left to the
// process's exit: Qt allows one application object per process.
inline QCoreApplication& coreApp(const char* name = "halvo-test") {
    static int argc = 1;
    static char stored[64] = {};
    static char* argv[] = {stored, nullptr};
    static QCoreApplication* instance = [name] {
        qstrncpy(stored, name, sizeof stored);
        return new QCoreApplication(argc, argv);
    }();
    return *instance;
}

// Runs the test thread's events until `done` or the deadline.
template <class Done>
bool pumpUntil(Done done, int timeoutMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        coreApp().processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace halvo::test
