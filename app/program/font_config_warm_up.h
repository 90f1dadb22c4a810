#pragma once

// The first text the login dialog measures has Qt read the system's font
// configuration: fontconfig parses its dozens of configuration files and
// loads its font caches, some fifteen milliseconds of the GUI thread before
// the dialog can show. A thread started with the application has fontconfig
// do that meanwhile; Qt's own initialisation then finds the configuration
// made. fontconfig makes its configuration once per process under an atomic
// swap, so a Qt that asks before the thread is done builds its own and
// nothing is lost but the thread's work.
//
// The dialog's first texts then had Qt's font database list the faces of
// each family they name and sort the fallback faces of each family and
// script (fontconfig's list, substitution and sort), some five milliseconds
// more. Qt keeps both for the process, under its font database's lock, while
// the font engines made from them are each thread's own. Once the program
// has set its application font and its family substitutions, which those
// lists follow, it hands the thread the fonts its windows name, and the
// thread lays a text of Latin and Han letters out in each; the GUI thread
// then finds the families listed and the fallbacks sorted. The thread makes
// its fonts afresh from their descriptions, sharing no font object with
// the GUI thread.

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <thread>

class FontConfigWarmUp {
public:
    FontConfigWarmUp() = default;
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp&) = delete;
    FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

    // Starts the thread "FontWarmUp"; does nothing when started already.
    void start();
    // Hands the thread the fonts (QFont::toString descriptions) to lay text
    // out in, once the application's font and substitutions are set; a
    // second call does nothing. Called on the thread that started it.
    void layOutText(const QStringList& fonts);
    // Waits for the thread (which lays nothing out if not handed fonts by
    // then). Called on the thread that started it.
    void finish();

private:
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable handed_;
    bool handedOver_ = false;  // guarded by mutex_
    QStringList fonts_;        // guarded by mutex_
};
