/*
 * Opens a list of shared libraries, resolves the named functions into a table by position, and
 * keeps the first failure as text. That failure stops both loops, and callers later meet it as a
 * status or as an abort.
 */
#include "app/program/library_table.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "util/log/log.h"

LibraryTable::LibraryTable(const char* tag, std::vector<const char*> files, std::vector<Call> calls) {
    std::vector<void*> handles(files.size(), nullptr);
    for (size_t i = 0; i < files.size() && failure_.empty(); ++i) {
        // Never closed: the libraries' threads and buffers outlive any one user.
        handles[i] = dlopen(files[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            const char* why = dlerror();
            failure_ = std::string("cannot load ") + files[i] + ": " + (why ? why : "");
        }
    }
    functions_.assign(calls.size(), nullptr);
    for (size_t i = 0; i < calls.size() && failure_.empty(); ++i) {
        const Call& call = calls[i];
        // With two files, 0 and 1 pass; 2 or -1 fails here, before it can index `handles`.
        if (call.library < 0 || static_cast<size_t>(call.library) >= files.size()) {
            failure_ = std::string("no library for ") + call.name;
            break;
        }
        functions_[i] = dlsym(handles[call.library], call.name);
        if (!functions_[i]) failure_ = std::string(files[call.library]) + " has no " + call.name;
    }
    if (failure_.empty()) {
        // Reached only after a complete load; `result_` starts at -1.
        result_ = 0;
    } else {
        kutil::Log::print(kutil::Log::Error, tag, "%s\n", failure_.c_str());
    }
}

int LibraryTable::result(std::string* why) const {
    if (result_ != 0 && why) *why = failure_;
    return result_;
}

// `index` is the position in the constructor's `calls`, so an enum used for it must keep that
// order.
void* LibraryTable::function(int index) const {
    if (result_ != 0) {
        std::fprintf(stderr, "HalvoClient: %s\n", failure_.c_str());
        std::abort();
    }
    return functions_[static_cast<size_t>(index)];
}
