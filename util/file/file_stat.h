#pragma once

#include <string>

#include "util/file/file_entry.h"

namespace kutil::file {

// Size, type and creation time (else last-write time) of the entry `name`
// relative to the folder descriptor `dirFd` (AT_FDCWD for a plain path),
// following symbolic links. False when the entry cannot be queried.
bool statEntry(int dirFd, const std::string& name, FileEntry* out);

}  // namespace kutil::file
