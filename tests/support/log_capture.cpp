/*
 * Points the process logger at a file in a temporary folder; take() rereads that file whole and
 * returns what lies past consumed_, the count of bytes already seen.
 */
#include "tests/support/log_capture.h"

#include <fstream>
#include <sstream>

#include "util/log/log.h"

namespace halvo::test {

using kutil::Log;

LogCapture::LogCapture()
    : path_(dir_.file("capture.log")), savedOutputs_(Log::outputs()), savedLevel_(Log::level()) {
    Log::setTimestamp(false);
    Log::setLevel(0);
    Log::setOutputs(Log::OutputFile);
    Log::setFile(path_);
}

LogCapture::~LogCapture() {
    Log::setOutputs(savedOutputs_);
    Log::setLevel(savedLevel_);
    Log::setTimestamp(true);
}

std::string LogCapture::take() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    // With 40 bytes consumed and 55 in the file, the last 15 are returned.
    const std::string fresh = consumed_ < text.size() ? text.substr(consumed_) : std::string();
    consumed_ = text.size();
    return fresh;
}

}  // namespace halvo::test
