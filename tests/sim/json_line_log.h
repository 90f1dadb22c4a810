#pragma once

// The event log of the C++ simulators: one JSON object per line,
// {"event": NAME, ...fields}, flushed at once so that a test reading the
// file while the simulator runs sees every line written so far.

#include <cstdio>
#include <string>

namespace halvo::sim {

// `s` as a JSON string literal; bytes outside printable ASCII are escaped.
inline std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

class JsonLineLog {
public:
    JsonLineLog() = default;
    ~JsonLineLog() { close(); }
    JsonLineLog(const JsonLineLog&) = delete;
    JsonLineLog& operator=(const JsonLineLog&) = delete;

    // Appends to `path`; an empty path keeps the log off.
    void open(const std::string& path) {
        close();
        if (!path.empty()) file_ = std::fopen(path.c_str(), "a");
    }
    void close() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }
    // `fields` is the rest of the object, already JSON ("\"a\": 1, ...").
    void write(const std::string& event, const std::string& fields = {}) {
        if (!file_) return;
        std::fprintf(file_, "{\"event\": %s%s%s}\n", jsonText(event).c_str(), fields.empty() ? "" : ", ",
                     fields.c_str());
        std::fflush(file_);
    }

private:
    std::FILE* file_ = nullptr;
};

}  // namespace halvo::sim
