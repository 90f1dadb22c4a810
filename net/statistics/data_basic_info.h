#pragma once

#include <string>

namespace knet::statistics {

// The description of the installation that every upload repeats; the
// comments give the key each value is uploaded under.
struct DataBasicInfo {
    std::string appName;        // "apn"
    std::string appVersion;     // "apv"
    std::string source;         // "sr", at the top level of an upload
    std::string systemVersion;  // "sv"
    std::string deviceModel;    // "plv"
    std::string resolution;     // "reso"
    std::string dpi;            // "dpi"
    std::string cpu;            // "cpu"
    std::string rom;            // "rom"
    std::string ram;            // "ram"
};

}  // namespace knet::statistics
