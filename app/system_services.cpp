#include "app/system_services.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/archive/archive_extract.h"
#include "platform/desktop_entry/desktop_entry.h"
#include "platform/network_adapters/network_adapters.h"
#include "platform/processes/processes.h"
#include "platform/registry/registry.h"
#include "platform/screen_saver/screen_saver.h"
#include "platform/single_instance/single_instance.h"
#include "platform/system_info/system_info.h"
#include "platform/window_raise/window_raise.h"
#include "util/system/display_adapters.h"

#ifndef HALVO_APP_FILE_VERSION
#define HALVO_APP_FILE_VERSION "0.0.0.0"
#endif

namespace {

constexpr const char* kUnknown = "Unknown";

std::mutex gCpuSampleMutex;
// Guarded by gCpuSampleMutex: the previous sample of getCpuUsagePercent.
platform::CpuTimes gPreviousCpu;

platform::RegistryHive hiveOf(RegistryRootKey root) {
    return root == RegistryRootKey::CurrentUser ? platform::RegistryHive::CurrentUser
                                                : platform::RegistryHive::LocalMachine;
}

std::string autostartPath() { return platform::autostartFolder() + "/" + kAutostartEntryName; }

bool kernelNumbers(unsigned* major, unsigned* minor, unsigned* patch) {
    return platform::parseKernelRelease(platform::kernelRelease(), major, minor, patch);
}

}  // namespace

bool isAnotherInstanceRunning(const std::string& mutexName) { return platform::isInstanceLockHeld(mutexName); }

// The kernel's timers are fine-grained already: nothing to raise.
int beginTimerPeriod(unsigned) { return 0; }
int endTimerPeriod(unsigned) { return 0; }

void keepSystemAwake() { platform::inhibitScreenSaver("HalvoClient", "Playing video"); }

void enableScreenSaver() { platform::uninhibitScreenSaver(); }

void attachStdoutToConsole() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

void collectProcessWindows(std::vector<unsigned long>& windows, long processId) {
    for (unsigned long window : platform::windowsOfProcess(processId)) windows.push_back(window);
}

void bringWindowToFront(const std::string& windowTitle) {
    const unsigned long window = platform::findWindowByTitle(windowTitle);
    if (window) platform::activateWindow(window);
}

bool isProcessRunning(const std::string& executableName) { return platform::isProcessRunning(executableName); }

void killProcessesByName(const std::string& executableName) { platform::killProcessesByName(executableName); }

bool extractZipWithShell(const std::string& archivePath, const std::string& destinationFolder) {
    return platform::extractArchive(archivePath, destinationFolder);
}

int formatToBuffer(char* buffer, size_t bufferSize, size_t maxCount, const char* format, ...) {
    if (!buffer || bufferSize == 0 || !format) return -1;
    const size_t limit = maxCount + 1 < bufferSize ? maxCount + 1 : bufferSize;
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, limit, format, args);
    va_end(args);
    if (written < 0 || static_cast<size_t>(written) >= limit) {
        buffer[limit - 1] = '\0';
        return -1;
    }
    return written;
}

bool isAutoStartValuePresent(const std::string& valueName) {
    std::string name;
    return platform::readDesktopEntryName(autostartPath(), &name) && name == valueName;
}

int setAutoStartValue(const std::string& valueName, const std::string& command, bool enable) {
    const std::string path = autostartPath();
    if (!enable) {
        std::string name;
        if (platform::readDesktopEntryName(path, &name) && name == valueName) std::remove(path.c_str());
        return 0;
    }
    platform::DesktopEntry entry;
    entry.name = valueName;
    entry.exec = {command};
    entry.autostart = true;
    return platform::writeDesktopEntry(path, entry) == 0 ? 0 : -1;
}

bool readRegistryDword(uint32_t* value, RegistryRootKey root, const std::string& subKey,
                       const std::string& valueName, unsigned) {
    return value && platform::readRegistryDword(hiveOf(root), subKey, valueName, value);
}

bool readRegistryString(std::string* value, RegistryRootKey root, const std::string& subKey,
                        const std::string& valueName, unsigned) {
    return value && platform::readRegistryString(hiveOf(root), subKey, valueName, value);
}

bool writeRegistryDword(RegistryRootKey root, const std::string& subKey, const std::string& valueName,
                        uint32_t value, unsigned) {
    return platform::writeRegistryDword(hiveOf(root), subKey, valueName, value);
}

bool isInternetConnected() { return platform::hasDefaultRoute(); }

std::string getOsName() {
    const std::string name = platform::osPrettyName();
    if (name.empty()) return {};
    return name + " " + getBuildArchitecture();
}

std::string getOsVersion() {
    unsigned major = 0, minor = 0, patch = 0;
    if (!kernelNumbers(&major, &minor, &patch)) return "Unknow Version";
    return std::to_string(major) + "." + std::to_string(minor);
}

std::string getOsBuild() {
    unsigned major = 0, minor = 0, patch = 0;
    if (!kernelNumbers(&major, &minor, &patch)) return "Unknow Build";
    return std::to_string(patch);
}

int getAppFileVersion(std::string* version) {
    if (!version) return -1;
    *version = HALVO_APP_FILE_VERSION;
    return 0;
}

std::string getBuildArchitecture() { return sizeof(void*) == 8 ? "x64" : "x86"; }

int getProcessorCount() { return platform::processorCount(); }

std::string getCpuBrandString() {
    std::string brand = platform::cpuBrandString();
    return brand.empty() ? kUnknown : brand;
}

int getCpuUsagePercent() {
    platform::CpuTimes now;
    if (!platform::readCpuTimes(&now)) return 0;
    std::lock_guard<std::mutex> lock(gCpuSampleMutex);
    // The kernel's I/O wait time, counted in the idle part, may go back
    // between two samples: the differences are signed, and an idle part
    // that fell or outgrew the total keeps the figure within 0 to 100.
    const auto dTotal = static_cast<int64_t>(now.total - gPreviousCpu.total);
    const auto dIdle = static_cast<int64_t>(now.idle - gPreviousCpu.idle);
    float ratio = dTotal > 0 ? static_cast<float>(dIdle) / static_cast<float>(dTotal) : 0.0f;
    ratio = std::min(std::max(ratio, 0.0f), 1.0f);
    gPreviousCpu = now;
    return static_cast<int>((1.0f - ratio) * 100.0f);
}

int getMemoryUsagePercent() {
    platform::MemoryInfo memory;
    if (!platform::readMemoryInfo(&memory)) return 0;
    return static_cast<int>((memory.totalBytes - memory.availableBytes) * 100 / memory.totalBytes);
}

int getTotalPhysicalMemoryMB() {
    platform::MemoryInfo memory;
    if (!platform::readMemoryInfo(&memory)) return 0;
    return static_cast<int>(std::lround(static_cast<double>(memory.totalBytes) / 1024.0 / 1024.0));
}

int getProcessMemoryPercent() {
    platform::MemoryInfo memory;
    platform::ProcessMemory process;
    if (!platform::readMemoryInfo(&memory) || !platform::readProcessMemory(&process)) return 0;
    return static_cast<int>(process.residentBytes * 100 / memory.totalBytes);
}

uint64_t getProcessPagefileUsage() {
    platform::ProcessMemory process;
    return platform::readProcessMemory(&process) ? process.privateBytes : 0;
}

uint64_t getDiskFreeBytes(const std::string& folder) { return platform::diskFreeBytes(folder); }

int getGpuAdapterCount() { return static_cast<int>(kutil::system::videoControllerCount()); }

int getGpuAdapterNames(std::vector<std::string>& names, int maxCount) {
    const auto adapters = kutil::system::displayAdapters();
    // The single {"Unknown", 0} entry means no adapter could be found.
    if (adapters.size() == 1 && adapters[0].vendorId == 0 && adapters[0].description == kUnknown) {
        names.push_back(kUnknown);
        return -1;
    }
    int added = 0;
    for (const auto& adapter : adapters) {
        if (added >= maxCount) break;
        names.push_back(adapter.description);
        ++added;
    }
    return 0;
}

int getHardwareInfo(HardwareInfo& info, int parts) {
    if (parts & kHardwareCpu) info.cpuName = getCpuBrandString();
    if (parts & kHardwareModel) info.computerModel = platform::computerModel();
    if (parts & kHardwareGpu) {
        info.gpuNames.clear();
        for (const auto& name : kutil::system::videoControllerNames()) {
            if (static_cast<int>(info.gpuNames.size()) >= kMaxGpuNames) break;
            info.gpuNames.push_back(name);
        }
        info.gpuCount = static_cast<int>(info.gpuNames.size());
    }
    return 0;
}
