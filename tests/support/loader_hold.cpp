/*
 * Parks a thread inside dlopen so that the dynamic loader's lock stays held, with two pipes as the
 * handshake. The initialiser's byte on entered_ tells start() that the lock is held; closing the
 * write end of release_ gives the initialiser end-of-file, which ends its wait. The pipe numbers
 * reach it through an environment variable that start() removes once its poll returns.
 */
#include "tests/support/loader_hold.h"

#include <dlfcn.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace halvo::test {

namespace {

void closeBoth(int (&fds)[2]) {
    for (int& fd : fds) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

}  // namespace

LoaderHold::~LoaderHold() {
    release();
    // This join would wait for ever had release() not ended the initialiser's read first.
    if (loader_.joinable()) loader_.join();
    closeBoth(entered_);
    closeBoth(release_);
}

bool LoaderHold::start() {
    if (loader_.joinable()) return true;
    if (pipe(entered_) != 0 || pipe(release_) != 0) {
        failure_ = "no pipe";
        return false;
    }
    // Read by the library's initialiser: "<entered> <release>".
    const std::string fds = std::to_string(entered_[1]) + " " + std::to_string(release_[0]);
    setenv("HALVO_LOADER_HOLD_FDS", fds.c_str(), 1);
    loader_ = std::thread([this] {
        void* module = dlopen(HALVO_LOADER_HOLD_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            failure_ = dlerror();
            // The waiter sees the pipe's end instead of the initialiser's byte.
            close(entered_[1]);
            entered_[1] = -1;
            return;
        }
        dlclose(module);
    });
    pollfd p{entered_[0], POLLIN, 0};
    const bool entered = poll(&p, 1, 10000) == 1 && (p.revents & POLLIN);
    unsetenv("HALVO_LOADER_HOLD_FDS");
    if (!entered) {
        release();
        // Joined before failure_ is read, because the loader thread may still be writing it.
        loader_.join();
        if (failure_.empty()) failure_ = "the library's initialiser did not run within ten seconds";
        return false;
    }
    return true;
}

void LoaderHold::release() {
    if (release_[1] < 0) return;
    close(release_[1]);
    release_[1] = -1;
}

}  // namespace halvo::test
