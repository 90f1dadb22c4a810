#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace halvo::test {

// Sends the process logger to a file of its own (no timestamps, every level)
// while the object lives, so a test can read back the lines a call wrote.
// Restores the previous outputs, level and timestamp setting when it goes.
// One at a time: the logger is process-wide.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything written since the start or the last take(), then forgets it.
    std::string take();

private:
    TempDir dir_;
    std::string path_;
    size_t consumed_ = 0;
    unsigned savedOutputs_;
    int savedLevel_;
};

}  // namespace halvo::test
