#pragma once

// FFmpeg's libraries (avutil, swresample, swscale, avcodec), loaded when the
// program first calls one of them instead of by the loader before main.
// With their dependencies they are some sixty shared objects, one of which
// measures the processor's timer as it loads: linked in, every start paid for
// them before its first window, though nothing plays before the login.
//
// codec_libraries.cpp defines, in the program itself, each FFmpeg call the
// program makes; each forwards to the library's own function, which the first
// call of any of them looks up. The linker then finds nothing left for the
// libraries to supply and leaves them out of the program's needed list
// (-Wl,--as-needed). A call the file does not define yet still links, from
// the library itself: correct, but the library is back in the start.
//
// Threads: any; the load happens once. A library that cannot be loaded, or
// lacks a call, ends the process on the first call with the reason logged, as
// the loader ended it before main when the libraries were linked.
#include <string>

class CodecLibraries {
public:
    // Loads the libraries and looks up every call (once; later calls report
    // the first outcome). 0 when all are there, -1 with `why` otherwise.
    static int load(std::string* why);
};
