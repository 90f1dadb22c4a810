#pragma once

// The sound server's client library (libpulse) and sonic's speed changer,
// loaded when the program first records, plays or changes the speed of
// sound instead of by the loader before main. libpulse alone brings some
// twenty shared objects (its common part, libsndfile with its codecs, D-Bus
// and asyncns), none of which a start needs before its first window.
//
// audio_libraries.cpp defines, in the program itself, each of their calls
// the program makes, forwarding through a LibraryTable (library_table.h).
//
// Threads: any; the load happens once. A library that cannot be loaded, or
// lacks a call, ends the process on the first call with the reason logged.
#include <string>

class AudioLibraries {
public:
    // Loads the libraries and looks up every call (once; later calls report
    // the first outcome). 0 when all are there, -1 with `why` otherwise.
    static int load(std::string* why);
};
