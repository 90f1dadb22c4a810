#pragma once

#include <string>

namespace kutil::string {

// Directory creation and removal. Paths are UTF-8; "/" separates
// components ("\" is an ordinary character of a Linux file name).

// Creates every missing directory along `path`, the last component
// included (mode 0755, less the umask). Returns 0 when all of them exist
// as directories afterwards, or -5 at the first one that cannot be created
// or that exists as something other than a directory; later ones are not
// attempted.
int ensureDirectories(const std::string& path);

// Removes an empty directory: 0 on success, -1 when `path` is empty or
// does not exist, -5 when it cannot be removed.
int removeDirectory(const std::string& path);

}  // namespace kutil::string
