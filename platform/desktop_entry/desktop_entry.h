#pragma once

#include <string>
#include <vector>

namespace platform {

// freedesktop .desktop entries: the autostart entry (the program's "start
// with the session" switch) and the entries the installer writes.

struct DesktopEntry {
    std::string name;                // Name=
    std::vector<std::string> exec;   // the program and its arguments
    std::string comment;             // Comment=, left out when empty
    std::string icon;                // Icon=, left out when empty
    std::vector<std::string> mimeTypes;
    bool autostart = false;          // adds X-GNOME-Autostart-enabled=true
};

// $XDG_CONFIG_HOME/autostart (~/.config/autostart when unset).
std::string autostartFolder();

// The Exec= value of an argument vector: each argument quoted where the
// entry format asks for it, then escaped as a string value.
std::string execLine(const std::vector<std::string>& argv);
// The text of the entry.
std::string desktopEntryText(const DesktopEntry& entry);

// Writes the entry (0644, replacing a previous one whole); creates missing
// folders. 0, or -1 when it cannot be written.
int writeDesktopEntry(const std::string& path, const DesktopEntry& entry);
// The Name= of the entry at `path`; false when there is none.
bool readDesktopEntryName(const std::string& path, std::string* name);

}  // namespace platform
