#pragma once

#include <string>

namespace platform {

// Unpacks a zip (or any archive libarchive reads) into an existing folder,
// quietly, replacing files of the same name. Entries with an absolute name,
// a ".." step, a name that is the folder itself ("." steps only) unless the
// entry is a folder, or a link that points out of the folder are not
// written and make the result false; so does an archive without entries or
// one that cannot be read. True when every entry was written.
bool extractArchive(const std::string& archivePath, const std::string& destinationFolder);

}  // namespace platform
