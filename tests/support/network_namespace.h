#pragma once

#include <functional>
#include <string>
#include <vector>

namespace halvo::test {

// A named network namespace (`ip netns add`) for tests that need links,
// addresses and routes of their own; deleted with everything in it when the
// object goes away. Needs root and the `ip` tool.
class NetworkNamespace {
public:
    // Creates "halvo-<tag>-<pid>-<n>". Check ok() (and why() when not).
    explicit NetworkNamespace(const std::string& tag);
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool ok() const { return ok_; }
    // Why the namespace could not be made: a reason to skip with.
    const std::string& why() const { return why_; }
    const std::string& name() const { return name_; }

    // Runs `ip -n <name> <args...>`; true on exit code 0. The tool's error
    // output is kept for lastError().
    bool ip(const std::vector<std::string>& args);
    const std::string& lastError() const { return lastError_; }

    // Runs `body` in a forked child that has entered the namespace and
    // returns what it returned. `exitOk` says whether the child got there
    // and finished normally. Keep the body free of gtest assertions: check
    // its result in the parent.
    std::string runInside(const std::function<std::string()>& body, bool* exitOk = nullptr);

private:
    std::string name_;
    std::string why_;
    std::string lastError_;
    bool ok_ = false;
};

}  // namespace halvo::test
