#pragma once

// A group of shared libraries the program loads on its first call of one of
// them instead of by the loader before main, and the table of the calls it
// makes into them.
//
// A group's file defines, in the program itself, each C call the program
// makes; each forwards to the library's own function, found in the group's
// table, which the first call of any of them loads. The linker then finds
// nothing left for the libraries to supply and leaves them out of the
// program's needed list (-Wl,--as-needed). A call the file does not define
// still links, from the library itself: correct, but the library is back in
// the start (the test of the program's needed list shows it; a table entry
// without its definition loads and looks up as well as any).
//
// A group keeps its table for the process in a function-local static (so the
// first caller loads and any other waits), never destroyed: threads still
// running as statics are destroyed make calls through it.
//
//   #define MY_CALLS(X) X(kFirst, first_call) X(kSecond, second_call)
//   enum class Call { MY_CALLS(HALVO_LIBRARY_CALL_ID) kCount };
//   const LibraryTable& table() {
//       static const LibraryTable* const loaded = new LibraryTable(
//           "MyLibraries", {"libfirst.so.1", "libsecond.so.2"}, {MY_CALLS(HALVO_LIBRARY_CALL_ENTRY)});
//       return *loaded;
//   }
//   int first_call(int a) { return table().forwarded(static_cast<int>(Call::first_call), &::first_call)(a); }
//
// Threads: any, once constructed; the table is read-only after.
#include <string>
#include <vector>

#define HALVO_LIBRARY_CALL_ID(library, name) name,
#define HALVO_LIBRARY_CALL_ENTRY(library, name) {library, #name},

class LibraryTable {
public:
    struct Call {
        int library;  // index into the library files
        const char* name;
    };

    // Loads `files` in their order (a dependency before the libraries that
    // need it) and looks up every call in the library it names. A failure
    // is logged under `tag`, and kept as the reason.
    LibraryTable(const char* tag, std::vector<const char*> files, std::vector<Call> calls);
    LibraryTable(const LibraryTable&) = delete;
    LibraryTable& operator=(const LibraryTable&) = delete;

    // 0 when every library loaded and has every call, -1 with `why` otherwise.
    int result(std::string* why) const;

    // The library's function of call `index`, of the type of the
    // declaration the header gives (`declared` is only for its type). When
    // the load failed, ends the process with the reason on stderr: the
    // program cannot go on without a library it was built with, and the
    // loader would have ended it the same way before main.
    template <typename F>
    F* forwarded(int index, F* /*declared*/) const {
        return reinterpret_cast<F*>(function(index));
    }

private:
    void* function(int index) const;

    std::vector<void*> functions_;
    int result_ = -1;
    std::string failure_;
};
