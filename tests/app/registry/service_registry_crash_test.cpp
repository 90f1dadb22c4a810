#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "app/crash/crash_dump_writer.h"
#include "app/registry/service_registry.h"
#include "tests/app/crash/crash_folder.h"
#include "tests/support/fresh_process.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::namesIn;
using halvo::test::crash::readFile;

// A real fault, let through by the undefined-behaviour checker of a sanitizer build.
__attribute__((noinline, no_sanitize_undefined)) void writeThroughNull() {
    volatile int* volatile target = nullptr;
    *target = 1;
}

// The start-up's crash steps, then a real fault in a fresh process: the
// crash folder gets the dump writer's file, named after the version that
// the terminal information set.
TEST(ServiceRegistryCrash, StartUpMakesTheDumpWriterWriteTheCrashFile) {
    const char* run = std::getenv("HALVO_CRASH_HOME");
    if (!run) {
        halvo::test::TempDir home;
        const auto result = halvo::test::rerunCurrentTest({"HALVO_CRASH_HOME=" + home.path()});
        EXPECT_EQ(result.exitCode, 128 + SIGSEGV) << result.out << result.err;
        const std::vector<std::string> files = namesIn(home.file("crash"));
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(crash_x64_6\.2\.0\.63_\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}\.dmp)")))
            << files[0];
        const std::string report = readFile(home.file("crash") + "/" + files[0]);
        EXPECT_EQ(report.rfind("HalvoClient crash report 1\nHalvoClient 6.2.0.63\n", 0), 0u) << report;
        // The backup folder holds a copy of the same file.
        ASSERT_EQ(namesIn(home.file("backup")), files);
        EXPECT_EQ(readFile(home.file("backup") + "/" + files[0]), report);
        return;
    }
    const std::string home = run;
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    for (const char* folder : {"/crash", "/backup"})
        if (mkdir((home + folder).c_str(), 0700) != 0) _exit(2);
    ServiceRegistry::Services services;
    services.installCrashHandler(home + "/crash/", home + "/backup/");
    services.setCrashAppVersion("6.2.0.63");
    if (CrashDumpWriter::dumpPath() != home + "/crash/crash.dmp") _exit(3);
    if (!CrashDumpWriter::lastDumpPath().empty()) _exit(4);
    writeThroughNull();
    _exit(5);
}

}  // namespace
