#pragma once

// The one test root of a process that the TLS store trusts, for the tests
// whose peers (the simulators, nginx, openssl s_server) present leaves it
// issues.
//
// The store keeps the first roots registered for a pattern for the life of
// the process and looks a connection's context up by its host before its
// certificate name. Fixtures that each made a root of their own for
// 127.0.0.1 therefore refused each other's leaves as soon as one test
// binary ran them in one process; with one root behind every pattern, the
// context found always trusts it.

#include <mutex>
#include <set>
#include <string>

#include "net/aio/ssl_manager.h"
#include "tests/support/test_ca.h"

namespace halvo::test {

// The process's root, registered for `pattern` (a host such as
// "127.0.0.1", or a certificate-name pattern such as "*.cloud.halvo.test")
// on the first call that names it. Null when the root could not be made or
// the store refused the pattern (one registered elsewhere with other
// roots). Any thread.
inline TestCA* trustedTestRoot(const std::string& pattern) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    static TestCA* const root = new TestCA("Halvo Test Root");  // lives as long as the store's entries
    static std::set<std::string> registered;                     // guarded by mutex
    if (!root->ok()) return nullptr;
    if (registered.count(pattern)) return root;
    if (!knet::aio::SSLManager::instance().addRootCAs(pattern, {root->certPem()})) return nullptr;
    registered.insert(pattern);
    return root;
}

}  // namespace halvo::test
