#include "app/statistics/crash_records.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <tuple>
#include <vector>

#include "net/statistics/data_statistics_interface.h"

namespace halvo::statistics {
namespace {

struct ReportMark {
    int64_t modifiedNs = 0;
    std::string name;

    bool operator<(const ReportMark& other) const {
        return std::tie(modifiedNs, name) < std::tie(other.modifiedNs, other.name);
    }
};

// The stored mark; false for an empty or malformed one.
bool parseMark(const std::string& text, ReportMark& mark) {
    const size_t space = text.find(' ');
    if (space == std::string::npos || space == 0 || space + 1 >= text.size()) return false;
    const std::string digits = text.substr(0, space);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 19) return false;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(digits.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    mark.modifiedNs = value;
    mark.name = text.substr(space + 1);
    return true;
}

std::string formatMark(const ReportMark& mark) { return std::to_string(mark.modifiedNs) + " " + mark.name; }

std::vector<ReportMark> listReports(const std::string& folder) {
    std::vector<ReportMark> reports;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return reports;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (lstat((prefix + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        reports.push_back({static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec, name});
    }
    closedir(dir);
    std::sort(reports.begin(), reports.end());
    return reports;
}

}  // namespace

CrashRecordResult recordNewCrashReports(knet::statistics::DataStatisticsInterface& statistics,
                                        const std::string& crashFolder, const std::string& lastRecorded) {
    CrashRecordResult result;
    result.lastRecorded = lastRecorded;
    ReportMark last;
    const bool haveMark = parseMark(lastRecorded, last);
    const std::map<std::string, std::string> params = {{"exty", kCrashKind}, {"swed", kBuildArchitecture}};
    for (const ReportMark& report : listReports(crashFolder)) {
        if (haveMark && !(last < report)) continue;
        statistics.trackExceptionEvent(kCrashEventName, report.name, &params);
        result.lastRecorded = formatMark(report);
        ++result.recorded;
    }
    if (result.recorded > 0) statistics.flushCache();
    return result;
}

}  // namespace halvo::statistics
