// The fatal-signal handler as the service registry installs it: each fault
// ends the process by its signal, leaves one report in the crash folder and
// a byte-equal copy in the backup folder, and tells the user on standard
// error. A watchdog ends a probe that hangs in the handler.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/crash/crash_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::namesIn;
using halvo::test::crash::readFile;

// Handed to the probe as an argument, which also copies it to its heap; neither the report nor
// standard error may repeat it.
const char* const kCanary = "BackupCanary3d9a";
// timeout(1) answers this when its watchdog had to kill the probe.
constexpr int kWatchdogKilled = 128 + SIGKILL;

// The fault is the probe's first argument, and the signal is the one that must end it.
struct BackupCase {
    const char* fault;
    int signal;
};

class CrashBackup : public ::testing::TestWithParam<BackupCase> {};

TEST_P(CrashBackup, EndsByTheSignalWithTheReportAndAnEqualBackup) {
    const BackupCase& row = GetParam();
    halvo::test::TempDir dir;
    // The probe joins file names directly to these paths, so each has to end in a slash.
    const std::string crash = dir.file("crash") + "/";
    const std::string backup = dir.file("crashBackup") + "/";
    const std::string work = dir.file("work") + "/";
    for (const std::string& folder : {crash, backup, work}) ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);

    // The watchdog sends SIGKILL after ten seconds because a process can't catch or block that
    // signal, even while stuck in its own handler.
    const halvo::test::CommandResult probe = halvo::test::runCommand(
        {"timeout", "-s", "KILL", "10", HALVO_CRASH_BACKUP_PROBE, row.fault, crash, backup, kCanary, work});
    ASSERT_NE(probe.exitCode, kWatchdogKilled) << "the probe hung in the handler\n" << probe.err;
    // Death by a signal reads as 128 plus its number, so 139 for SIGSEGV. A probe that got past
    // its fault would end with 0 instead.
    EXPECT_EQ(probe.exitCode, 128 + row.signal) << probe.out << probe.err;

    const std::vector<std::string> reports = namesIn(crash);
    // One report is the rule even when two threads fault at once.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(namesIn(backup), reports);
    const std::string report = readFile(crash + reports[0]);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(readFile(backup + reports[0]), report);
    struct stat info {};
    ASSERT_EQ(stat((backup + reports[0]).c_str(), &info), 0);
    // The mask also takes in the setuid, setgid and sticky bits, so none of them may be set
    // either.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    EXPECT_NE(probe.err.find("HalvoClient: sorry, the program has hit a fatal exception (signal " +
                             std::to_string(row.signal) + "); see the log file for details. Crash report: " +
                             reports[0] + "\n"),
              std::string::npos)
        << probe.err;
    std::vector<std::string> secrets = {kCanary, dir.path(), "/home"};
    // A home of "/" is left out, since a lone slash would be found in any path or slash in the
    // output.
    if (const char* home = getenv("HOME"); home && home[0] && std::string(home) != "/") secrets.push_back(home);
    for (const std::string& secret : secrets) {
        EXPECT_EQ(report.find(secret), std::string::npos) << secret;
        EXPECT_EQ(probe.err.find(secret), std::string::npos) << secret;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, CrashBackup,
                         ::testing::Values(BackupCase{"null-write", SIGSEGV}, BackupCase{"sigbus", SIGBUS},
                                           BackupCase{"two-threads", SIGSEGV}, BackupCase{"busy-locks", SIGSEGV},
                                           BackupCase{"small-signal-stack", SIGSEGV},
                                           BackupCase{"abort", SIGABRT}),
                         [](const ::testing::TestParamInfo<BackupCase>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the hyphens are dropped: "null-write" becomes
                             // "nullwrite".
                             std::string name;
                             for (const char* c = info.param.fault; *c; ++c)
                                 if (*c != '-') name += *c;
                             return name;
                         });

}  // namespace
