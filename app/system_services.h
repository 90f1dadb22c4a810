#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The system facilities the shell needs: single instance, keeping the display
// awake, the autostart switch and registry values, connectivity, facts about
// the system, processor, memory, disk and graphics, process operations and
// archive unpacking. All synchronous, none throws; texts are UTF-8.
//
// Threads: any. getCpuUsagePercent keeps one process-wide sample under a lock.

struct HardwareInfo {
    std::string cpuName;
    std::string computerModel;            // model, a comma and a blank, manufacturer
    std::vector<std::string> gpuNames;    // at most kMaxGpuNames
    int gpuCount = 0;
};

constexpr int kMaxGpuNames = 8;
// Bits of getHardwareInfo's parts.
constexpr int kHardwareCpu = 1;
constexpr int kHardwareModel = 2;
constexpr int kHardwareGpu = 4;

// Hive roots of the registry calls.
enum class RegistryRootKey { CurrentUser, LocalMachine };

// Start-up and process.
bool isAnotherInstanceRunning(const std::string& mutexName);
int beginTimerPeriod(unsigned periodMs);
int endTimerPeriod(unsigned periodMs);
void keepSystemAwake();
void enableScreenSaver();
void attachStdoutToConsole();
// Raises the top-level window with exactly that title (EWMH on X11); nothing
// when there is no X display or no such window.
void bringWindowToFront(const std::string& windowTitle);
// Appends the top-level windows (X11 window ids) of the process `processId`.
void collectProcessWindows(std::vector<unsigned long>& windows, long processId);
bool isProcessRunning(const std::string& executableName);
void killProcessesByName(const std::string& executableName);
bool extractZipWithShell(const std::string& archivePath, const std::string& destinationFolder);
int formatToBuffer(char* buffer, size_t bufferSize, size_t maxCount, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Registry: the Run value is the autostart entry.
bool isAutoStartValuePresent(const std::string& valueName);
int setAutoStartValue(const std::string& valueName, const std::string& command, bool enable);
bool readRegistryDword(uint32_t* value, RegistryRootKey root, const std::string& subKey,
                       const std::string& valueName, unsigned extraAccess = 0);
bool readRegistryString(std::string* value, RegistryRootKey root, const std::string& subKey,
                        const std::string& valueName, unsigned extraAccess = 0);
bool writeRegistryDword(RegistryRootKey root, const std::string& subKey, const std::string& valueName,
                        uint32_t value, unsigned extraAccess = 0);

// Information.
bool isInternetConnected();
std::string getOsName();
std::string getOsVersion();
std::string getOsBuild();
int getAppFileVersion(std::string* version);
std::string getBuildArchitecture();
int getProcessorCount();
std::string getCpuBrandString();
int getCpuUsagePercent();
int getMemoryUsagePercent();
int getTotalPhysicalMemoryMB();
int getProcessMemoryPercent();
uint64_t getProcessPagefileUsage();
uint64_t getDiskFreeBytes(const std::string& folder);
int getGpuAdapterCount();
int getGpuAdapterNames(std::vector<std::string>& names, int maxCount);
int getHardwareInfo(HardwareInfo& info, int parts);

// The autostart entry's file name in the autostart folder.
constexpr const char* kAutostartEntryName = "HalvoClient.desktop";
