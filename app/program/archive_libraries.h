#pragma once

// libarchive, loaded when the program first unpacks an archive instead of by
// the loader before main: with its compressors, XML parser and ACL library
// it is some ten shared objects, none of which a start needs.
//
// archive_libraries.cpp defines, in the program itself, each of their calls
// the program makes, forwarding through a LibraryTable (library_table.h).
//
// Threads: any; the load happens once. A library that cannot be loaded, or
// lacks a call, ends the process on the first call with the reason logged.
#include <string>

class ArchiveLibraries {
public:
    // Loads the libraries and looks up every call (once; later calls report
    // the first outcome). 0 when all are there, -1 with `why` otherwise.
    static int load(std::string* why);
};
