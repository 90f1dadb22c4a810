#pragma once

// What a crash left in a folder: a file's bytes.

#include <fstream>
#include <sstream>
#include <string>

namespace halvo::test::crash {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace halvo::test::crash
