#pragma once

// A short text form of window entries, so that a table row can state a whole
// configuration: "3:A/1@2" is window 3 showing device A, channel 1, quality 2.
//
//   token   = [index ":"] (device | "-") { mark }
//   device  = upper-case letters and digits ("-" is an empty window)
//   mark    = "/" channel | "@" quality | "v" IsVIP | "#" group (digits)
//           | "d" DisplayMode | "s" VoiceEnable | "l" (IsLocal) | "g" (QualityGiven)
//
// A device written without "/" shows channel 0. describe() writes only what
// differs from an empty window, in the order above.

#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string>

#include "business/media/window_config_list.h"
#include "business/media/window_config_record.h"

namespace halvo::test::windows {

using kbusiness::media::WindowConfigEntry;
using kbusiness::media::WindowConfigList;
using kbusiness::media::WindowConfigRecord;

inline int readNumber(const std::string& t, size_t& i) {
    size_t used = 0;
    const int value = std::stoi(t.substr(i), &used);
    i += used;
    return value;
}

// One token; `index` receives its window index, -1 when it has none.
inline WindowConfigEntry parseEntry(const std::string& t, int* index) {
    WindowConfigEntry e;
    size_t i = 0;
    *index = -1;
    const size_t colon = t.find(':');
    if (colon != std::string::npos) {
        *index = std::stoi(t.substr(0, colon));
        i = colon + 1;
    }
    if (i < t.size() && t[i] == '-') {
        ++i;
    } else {
        while (i < t.size() && (std::isupper(static_cast<unsigned char>(t[i])) ||
                                std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '\''))
            e.DeviceID += t[i++];
        e.ChannelID = 0;
    }
    while (i < t.size()) {
        const char mark = t[i++];
        switch (mark) {
            case '/': e.ChannelID = readNumber(t, i); break;
            case '@': e.Quality = readNumber(t, i); break;
            case 'v': e.IsVIP = readNumber(t, i); break;
            case '#': e.GroupID = std::to_string(readNumber(t, i)); break;
            case 'd': e.DisplayMode = readNumber(t, i); break;
            case 's': e.VoiceEnable = readNumber(t, i); break;
            case 'l': e.IsLocal = true; break;
            case 'g': e.QualityGiven = 1; break;
            default: throw std::invalid_argument("bad window token " + t);
        }
    }
    if (*index >= 0) e.WindowIndex = *index;
    return e;
}

inline std::string describe(const WindowConfigEntry& e, int index) {
    std::string s = index >= 0 ? std::to_string(index) + ":" : "";
    s += e.isOccupied() ? e.DeviceID : "-";
    if (e.ChannelID != (e.isOccupied() ? 0 : -1)) s += "/" + std::to_string(e.ChannelID);
    if (e.Quality != -1) s += "@" + std::to_string(e.Quality);
    if (e.IsVIP != -1) s += "v" + std::to_string(e.IsVIP);
    if (!e.GroupID.empty()) s += "#" + e.GroupID;
    if (e.DisplayMode != -1) s += "d" + std::to_string(e.DisplayMode);
    if (e.VoiceEnable != -1) s += "s" + std::to_string(e.VoiceEnable);
    if (e.IsLocal) s += "l";
    if (e.QualityGiven != 0) s += "g";
    return s;
}

template <typename F>
void forEachToken(const std::string& text, F f) {
    std::istringstream in(text);
    std::string token;
    while (in >> token) f(token);
}

// Sets the windows named in `text` (the others stay as they are).
inline void setWindows(WindowConfigRecord& r, const std::string& text) {
    forEachToken(text, [&](const std::string& t) {
        int index;
        WindowConfigEntry e = parseEntry(t, &index);
        e.WindowIndex = 64;
        r.windows.at(static_cast<size_t>(index)) = e;
    });
}

inline void addEntries(WindowConfigList& list, const std::string& text) {
    forEachToken(text, [&](const std::string& t) {
        int index;
        list.add(parseEntry(t, &index));
    });
}

// Every window that is not a fresh empty one, with its index.
inline std::string describeWindows(const WindowConfigRecord& r) {
    std::string s;
    for (int w = 0; w < WindowConfigRecord::kMaxWindows; ++w) {
        const std::string d = describe(r.windows[static_cast<size_t>(w)], w);
        if (d == std::to_string(w) + ":-") continue;
        s += (s.empty() ? "" : " ") + d;
    }
    return s;
}

// The entries in order, each with its WindowIndex.
inline std::string describeList(const WindowConfigList& list) {
    std::string s;
    for (const WindowConfigEntry& e : list) s += (s.empty() ? "" : " ") + describe(e, e.WindowIndex);
    return s;
}

// All 64 windows occupied by W0..W63, window `replaced` by `device` when given.
inline std::string fullPage(int replaced = -1, const std::string& device = {}) {
    std::string s;
    for (int w = 0; w < WindowConfigRecord::kMaxWindows; ++w)
        s += (w ? " " : "") + std::to_string(w) + ":" + (w == replaced ? device : "W" + std::to_string(w));
    return s;
}

}  // namespace halvo::test::windows
