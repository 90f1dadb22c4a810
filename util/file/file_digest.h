#pragma once

#include <string>

namespace kutil::file {

// The MD5 of a file's content as 32 lower-case hex digits in *out. False
// when the file cannot be opened, holds no bytes, or a read fails; *out is
// left as it was then. Others may read and write the file meanwhile.
bool md5OfFile(const std::string& path, std::string* out);

}  // namespace kutil::file
