#pragma once

#include <functional>
#include <string>

namespace halvo::test {

// The lines of `text` that `keep` accepts, each ending in a newline (a tool's
// output or a captured log, read a line at a time).
inline std::string linesWhere(const std::string& text, const std::function<bool(const std::string&)>& keep) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (keep(line)) out += line + "\n";
        at = end + 1;
    }
    return out;
}

}  // namespace halvo::test
