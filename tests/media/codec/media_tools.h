#pragma once

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace halvo::test {

inline std::string readWholeFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool writeWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// Runs ffmpeg quietly with the given arguments; the result's err explains a failure.
inline CommandResult ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-v", "error", "-nostdin", "-y"});
    return runCommand(args);
}

// Decodes an image to RGB24 bytes with ffmpeg.
inline std::string rgbOf(const std::string& path) {
    return ffmpeg({"-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}).out;
}

// "key=value" lines of `ffprobe -of default=nw=1` as pairs, in order.
inline std::vector<std::pair<std::string, std::string>> keyValues(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        at = end + 1;
    }
    return out;
}

// The md5 column of ffmpeg's framemd5 for one stream ("0:v", "0:a").
inline std::vector<std::string> frameDigests(const std::string& path, const char* stream) {
    auto r = runCommand({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", stream, "-f", "framemd5", "-"});
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        // stream, dts, pts, duration, size, hash; a frame with side data
        // goes on with ", S=n" and the side data's sizes and hashes, so the
        // frame's own hash is the sixth field, not the last.
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 6 && std::getline(fields, field, ','); ++i) {
        }
        const auto first = field.find_first_not_of(' ');
        out.push_back(first == std::string::npos ? std::string() : field.substr(first));
    }
    return out;
}

// The MD5 of each stored packet of the selected stream ("a:0"), in order,
// as ffprobe reads them, not decoded.
inline std::vector<std::string> packetDigests(const std::string& path, const char* select) {
    auto r = runCommand({"ffprobe", "-v", "error", "-select_streams", select, "-show_data_hash", "MD5",
                         "-show_entries", "packet=data_hash", "-of", "default=nw=1:nk=1", path});
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("MD5:", 0) == 0) out.push_back(line.substr(4));
    }
    return out;
}

// ffprobe's codec name, counted packets and colour range of the selected
// stream.
inline std::map<std::string, std::string> probeStream(const std::string& path, const char* select) {
    auto r = runCommand({"ffprobe", "-v", "error", "-select_streams", select, "-count_packets", "-show_entries",
                         "stream=codec_name,nb_read_packets,color_range", "-of", "default=nw=1", path});
    std::map<std::string, std::string> out;
    for (auto& [k, v] : keyValues(r.out)) out[k] = v;
    return out;
}

}  // namespace halvo::test
