#pragma once

#include <string>
#include <thread>

namespace halvo::test {

// Keeps the dynamic loader's lock held, as a slow library load does (the GL
// driver's, or one whose initialiser sleeps): a thread of its own loads a
// library whose initialiser waits inside dlopen until released. Meanwhile
// anything that takes the loader's lock (a thread-local's destructor being
// registered, dlopen, dlsym) waits.
class LoaderHold {
public:
    LoaderHold() = default;
    // Releases the load and waits for its thread.
    ~LoaderHold();
    LoaderHold(const LoaderHold&) = delete;
    LoaderHold& operator=(const LoaderHold&) = delete;

    // Starts the load and waits, ten seconds at most, for its initialiser
    // to run, the lock held; false (see failure) when it did not.
    bool start();
    // Lets the load end; harmless twice.
    void release();
    const std::string& failure() const { return failure_; }

private:
    int entered_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    std::thread loader_;
    std::string failure_;
};

}  // namespace halvo::test
