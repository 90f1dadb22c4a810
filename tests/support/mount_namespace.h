#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace halvo::test {

// Permission and disk-full tests as root: a read-only folder or a full disk
// is staged in a private mount namespace, so the mounts vanish with it.

struct NamespaceRun {
    bool available = false;  // false: no namespace could be made; `why` says why
    std::string why;
    int result = -1;  // the body's result (0-255), or 128 + signal when it died
};

// Runs `body` in a child process that has its own mount namespace (mount
// events do not leave it). Google Test assertions inside `body` are not
// seen by the parent: report through the result.
NamespaceRun runInMountNamespace(const std::function<int()>& body);

// For use inside such a body. Each returns false with errno set on failure.
// A tmpfs of `bytes` bytes on `dir` (an existing folder).
bool mountTmpfs(const std::string& dir, size_t bytes);
// `dir` bound onto itself read-only: nothing below it can be created,
// changed or removed, not even by root.
bool bindReadOnly(const std::string& dir);

}  // namespace halvo::test
