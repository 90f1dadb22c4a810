#pragma once

// The first text the login dialog measures has Qt read the system's font
// configuration: fontconfig parses its dozens of configuration files and
// loads its font caches, some fifteen milliseconds of the GUI thread before
// the dialog can show. A thread started with the application has fontconfig
// do that meanwhile; Qt's own initialisation then finds the configuration
// made. fontconfig makes its configuration once per process under an atomic
// swap, so a Qt that asks before the thread is done builds its own and
// nothing is lost but the thread's work.

#include <thread>

class FontConfigWarmUp {
public:
    FontConfigWarmUp() = default;
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp&) = delete;
    FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

    // Starts the thread "FontWarmUp"; does nothing when started already.
    void start();
    // Waits for the thread. Called on the thread that started it.
    void finish();

private:
    std::thread thread_;
};
