/*
 * Gathers facts about the machine and the process by parsing small text files under /etc, /proc
 * and /sys, and by asking uname, sysconf, statvfs and CPUID. Small helpers do the shared parsing:
 * one reads "Key: n kB" lines for both the memory and the process figures. No state is kept
 * between calls, and a failure shows in the result as an empty string, false, zero or a fallback
 * value.
 */
#include "platform/system_info/system_info.h"

#include <cpuid.h>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// Strips one pair of matching quotes and, inside them only, drops the backslash before an escaped
// character: "a\$b" in quotes becomes a$b. An unquoted value keeps its backslashes.
std::string unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
        std::string out;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            out += value[i];
        }
        return out;
    }
    return value;
}

bool firstLine(const std::string& path, std::string* line) {
    std::ifstream in(path);
    if (!in || !std::getline(in, *line)) return false;
    while (!line->empty() && (line->back() == ' ' || line->back() == '\n')) line->pop_back();
    return true;
}

// "Key:   1234 kB" -> bytes
bool meminfoValue(const std::string& line, const char* key, uint64_t* bytes) {
    const size_t keyLength = strlen(key);
    // The colon must come right after the key, so a longer key that starts the same way does not
    // match.
    if (line.compare(0, keyLength, key) != 0 || line.size() <= keyLength || line[keyLength] != ':') return false;
    std::istringstream in(line.substr(keyLength + 1));
    uint64_t kib = 0;
    if (!(in >> kib)) return false;
    *bytes = kib * 1024;
    return true;
}

}  // namespace

std::string osPrettyName(const std::string& osReleasePath) {
    const std::vector<std::string> paths = osReleasePath.empty()
                                               ? std::vector<std::string>{"/etc/os-release", "/usr/lib/os-release"}
                                               : std::vector<std::string>{osReleasePath};
    for (const std::string& path : paths) {
        std::ifstream in(path);
        if (!in) continue;
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, 12, "PRETTY_NAME=") == 0) return unquote(line.substr(12));
        }
        // The first file that opens decides: when it has no PRETTY_NAME line, the next path is not
        // tried.
        return {};
    }
    return {};
}

std::string kernelRelease() {
    struct utsname name {};
    if (uname(&name) != 0) return {};
    return name.release;
}

// "6.1.0-18-amd64" gives 6, 1, 0, and "6.1-rc2" gives 6, 1 with patch 0. "6." has one number and
// fails; the outputs are then left untouched.
bool parseKernelRelease(const std::string& release, unsigned* major, unsigned* minor, unsigned* patch) {
    unsigned numbers[3] = {0, 0, 0};
    size_t pos = 0;
    int found = 0;
    for (; found < 3; ++found) {
        size_t start = pos;
        unsigned long value = 0;
        // At most nine digits are taken, so the value stays below 1000000000 and fits an unsigned.
        while (pos < release.size() && release[pos] >= '0' && release[pos] <= '9' && pos - start < 9) {
            value = value * 10 + static_cast<unsigned>(release[pos] - '0');
            ++pos;
        }
        if (pos == start) break;
        numbers[found] = static_cast<unsigned>(value);
        if (pos >= release.size() || release[pos] != '.') {
            // The break skips the loop's own increment, so the number just stored is counted here.
            ++found;
            break;
        }
        ++pos;
    }
    if (found < 2) return false;
    *major = numbers[0];
    *minor = numbers[1];
    *patch = numbers[2];
    return true;
}

int processorCount() {
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

std::string cpuBrandString() {
    unsigned regs[12] = {};
    // The brand string needs leaves 0x80000002 to 0x80000004, 16 bytes each.
    if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000004u) return {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        __get_cpuid(0x80000002u + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2],
                    &regs[leaf * 4 + 3]);
    }
    // The 49th byte stays zero and ends the text even when the brand fills all 48.
    char text[49] = {};
    memcpy(text, regs, 48);
    std::string brand(text);
    size_t first = brand.find_first_not_of(' ');
    size_t last = brand.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : brand.substr(first, last - first + 1);
}

bool readCpuTimes(CpuTimes* times) {
    std::ifstream in("/proc/stat");
    std::string label;
    if (!(in >> label) || label != "cpu") return false;
    uint64_t value = 0, total = 0, idle = 0;
    // Stops after steal, the eighth field: the guest times that follow are already part of user
    // and nice, and would count twice. The sums run since boot, so a load figure needs the
    // difference of two readings.
    for (int field = 0; field < 8 && in >> value; ++field) {
        total += value;
        if (field == 3 || field == 4) idle += value;  // idle, iowait
    }
    times->idle = idle;
    times->total = total;
    return total > 0;
}

bool readMemoryInfo(MemoryInfo* info, const std::string& meminfoPath) {
    std::ifstream in(meminfoPath);
    std::string line;
    bool total = false, available = false;
    while (std::getline(in, line)) {
        // The parser stands left of the ||, so it runs on each line and a later line without the
        // key cannot clear the flag.
        total = meminfoValue(line, "MemTotal", &info->totalBytes) || total;
        available = meminfoValue(line, "MemAvailable", &info->availableBytes) || available;
    }
    return total && available && info->totalBytes > 0;
}

bool readProcessMemory(ProcessMemory* memory) {
    std::ifstream in("/proc/self/status");
    std::string line;
    uint64_t rss = 0, anon = 0, swap = 0;
    bool found = false;
    while (std::getline(in, line)) {
        // Only VmRSS decides success; a missing RssAnon or VmSwap counts as 0.
        found = meminfoValue(line, "VmRSS", &rss) || found;
        meminfoValue(line, "RssAnon", &anon);
        meminfoValue(line, "VmSwap", &swap);
    }
    memory->residentBytes = rss;
    memory->privateBytes = anon + swap;
    return found;
}

uint64_t diskFreeBytes(const std::string& folder) {
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) != 0) return 0;
    // Widened before multiplying, so the byte count is computed in 64 bits. f_bfree is in units of
    // f_frsize, not f_bsize.
    return static_cast<uint64_t>(info.f_bfree) * info.f_frsize;
}

std::string computerModel(const std::string& dmiFolder) {
    std::string model, vendor;
    if (!firstLine(dmiFolder + "/product_name", &model) || !firstLine(dmiFolder + "/sys_vendor", &vendor)) {
        return "Unknown";
    }
    return model + ", " + vendor;
}

}  // namespace platform
