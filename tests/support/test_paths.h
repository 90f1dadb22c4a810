#pragma once

#include <string>

namespace halvo::test {

// The source tree (HALVO_SOURCE_DIR when set, else the tree this build was
// configured from) and the build tree the tests were built in.
std::string sourceDir();
std::string binaryDir();

}  // namespace halvo::test
