#pragma once

#include <string>
#include <vector>

namespace halvo::test {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents when the
// object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// The names in folder `dir` (no "." or ".."), sorted; empty when it cannot be read.
std::vector<std::string> namesIn(const std::string& dir);

}  // namespace halvo::test
