/*
 * Composes .desktop entries, writes them to disk and reads a name back. The text is built whole in
 * memory, with values escaped on the way, then goes to a temporary file that is renamed over the
 * target, so a reader finds either the old entry or the new one. The name reader undoes the
 * escapes that stringValue applies.
 */
#include "platform/desktop_entry/desktop_entry.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Makes each prefix in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the leading
// slash, and a folder that already exists is no failure.
bool makeFolders(const std::string& folder) {
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos == folder.size() || folder[pos] == '/') {
            if (mkdir(folder.substr(0, pos).c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

// A line break in a value would start a new key: values are one line.
std::string stringValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

std::string quoteArgument(const std::string& arg) {
    static const std::string kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string escaped;
    for (char c : arg) {
        if (c == '%') {
            escaped += "%%";  // field codes begin with %
            continue;
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
        escaped += c;
    }
    // The characters that get a backslash above are all in kReserved, so an escaped argument is
    // always quoted too. An empty argument becomes "" and keeps its place in the line.
    if (!arg.empty() && arg.find_first_of(kReserved) == std::string::npos) return escaped;
    return "\"" + escaped + "\"";
}

}  // namespace

std::string autostartFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative value is ignored in favour of the folder under HOME.
    if (xdg && *xdg == '/') return std::string(xdg) + "/autostart";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/autostart";
}

std::string execLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& arg : argv) {
        if (!line.empty()) line += ' ';
        line += quoteArgument(arg);
    }
    // Escaping comes after quoting, as a reader undoes them in reverse: the argument a$b is quoted
    // as "a\$b" and stored as "a\\$b".
    return stringValue(line);
}

std::string desktopEntryText(const DesktopEntry& entry) {
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + stringValue(entry.name) + "\n";
    if (!entry.comment.empty()) text += "Comment=" + stringValue(entry.comment) + "\n";
    text += "Exec=" + execLine(entry.exec) + "\n";
    if (!entry.icon.empty()) text += "Icon=" + stringValue(entry.icon) + "\n";
    if (!entry.mimeTypes.empty()) {
        text += "MimeType=";
        for (const auto& type : entry.mimeTypes) text += stringValue(type) + ";";
        text += "\n";
    }
    text += "Terminal=false\n";
    if (entry.autostart) text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

int writeDesktopEntry(const std::string& path, const DesktopEntry& entry) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash))) return -1;
    // Being in the target's own folder keeps the rename within one file system, where it replaces
    // the old entry in one step.
    const std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return -1;
    const std::string text = desktopEntryText(entry);
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands first so that the descriptor is released even after a short write.
    ok = ::close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return -1;
    }
    return 0;
}

bool readDesktopEntryName(const std::string& path, std::string* name) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    bool inMain = false;
    while (std::getline(in, line)) {
        // Each group header switches the flag, so a Name= under another group, such as a desktop
        // action, is passed over.
        if (!line.empty() && line[0] == '[') inMain = line == "[Desktop Entry]";
        else if (inMain && line.compare(0, 5, "Name=") == 0) {
            std::string value;
            for (size_t i = 5; i < line.size(); ++i) {
                // A backslash before any other character yields that character, which turns a
                // doubled one back into one; a lone backslash at the line's end is kept.
                if (line[i] == '\\' && i + 1 < line.size()) {
                    char c = line[++i];
                    value += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
                } else {
                    value += line[i];
                }
            }
            *name = value;
            return true;
        }
    }
    return false;
}

}  // namespace platform
