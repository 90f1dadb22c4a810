/*
 * Tests the dump writer at two levels. The first tests call it directly, without a real fault, to
 * check file names, collisions, failed creation and the default pattern. The later ones run a
 * separate probe program that really crashes, then read the report it left and resolve its first
 * probe frame with addr2line, comparing the function with the one gdb finds for the same fault.
 * Pattern, version tag and last path are static state of the writer, so each direct write is
 * preceded by setting the pattern it needs.
 */
#include "app/crash/crash_dump_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/crash/crash_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::runCommand;
using halvo::test::namesIn;
using halvo::test::crash::readFile;

// A path without a slash is returned whole.
std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "YYYY-MM-DD HH-MM-SS" of a moment, in local time.
std::string stamp(time_t moment) {
    tm local{};
    localtime_r(&moment, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
    return text;
}

// The wall clock the writer reads. time() may answer from the coarse clock,
// which lags a tick behind it and so can still name the second before.
time_t realNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

std::string escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// ---- naming, in this process ------------------------------------------------

struct NameCase {
    const char* label;
    const char* patternFile;  // below the temporary folder
    const char* version;
    const char* expected;     // regular expression of the file name; @ is the time
};

class CrashDumpNaming : public ::testing::TestWithParam<NameCase> {};

TEST_P(CrashDumpNaming, NamesTheFileFromPatternVersionAndLocalTime) {
    const NameCase& row = GetParam();
    halvo::test::TempDir dir;
    // Only the row with a slash in its pattern needs this folder. The dot in the folder's name
    // must not be taken for the start of an extension, so the time stamp belongs at the end of the
    // file name there.
    if (strchr(row.patternFile, '/')) mkdir(dir.file("dotted.folder").c_str(), 0700);
    CrashDumpWriter::setDumpPath(dir.file(row.patternFile));
    CrashDumpWriter::setVersionTag(row.version);

    // The clock is read on both sides of the write because the second may turn in between; the
    // stamp in the name may match either reading.
    const time_t before = realNow();
    ASSERT_EQ(CrashDumpWriter::writeDump(SIGSEGV, nullptr, nullptr), 0);
    const time_t after = realNow();

    const std::string last = CrashDumpWriter::lastDumpPath();
    const std::string folder = last.substr(0, last.rfind('/'));
    const std::string name = baseName(last);
    std::string expected = row.expected;
    const std::string timeExpression = R"((\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}))";
    // The expression put in for @ holds the only capture group, so match[1] below is the time
    // stamp in each row.
    expected.replace(expected.find('@'), 1, timeExpression);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(name, match, std::regex(expected))) << name;
    EXPECT_TRUE(match[1] == stamp(before) || match[1] == stamp(after)) << match[1];
    // An empty version must take its separator with it: crash_x64_ is followed directly by the
    // time, not by a second underscore.
    EXPECT_EQ(name.find("__"), std::string::npos) << name;

    const std::vector<std::string> files = namesIn(folder);
    // The folder was empty before the write, so a temporary or second file left behind would show
    // here.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], name);
    struct stat info {};
    ASSERT_EQ(stat(last.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const std::string report = readFile(last);
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // test for a prefix.
    EXPECT_EQ(report.rfind("HalvoClient crash report 1\n", 0), 0u) << report;
    EXPECT_NE(report.find("\nsignal 11 "), std::string::npos) << report;
    // The closing line shows that the report was written to its end and not cut off.
    EXPECT_NE(report.find("\nend\n"), std::string::npos) << report;
}

// The rows cover where the pattern is split and how the version is joined in. Only the last dot
// starts the extension, so crash.old.dmp keeps "crash.old" as its stem. Slashes in a version turn
// into underscores, so 1/../x becomes 1_.._x and can't lead into another folder.
INSTANTIATE_TEST_SUITE_P(
    Patterns, CrashDumpNaming,
    ::testing::Values(NameCase{"version", "crash.dmp", "2.3.0.63", R"(crash_x64_2\.3\.0\.63_@\.dmp)"},
                      NameCase{"noVersion", "crash.dmp", "", R"(crash_x64_@\.dmp)"},
                      NameCase{"lastDotOnly", "crash.old.dmp", "1", R"(crash\.old_x64_1_@\.dmp)"},
                      NameCase{"noExtension", "crash", "1", R"(crash_x64_1_@)"},
                      NameCase{"dotInFolderOnly", "dotted.folder/crash", "1", R"(crash_x64_1_@)"},
                      NameCase{"separatorInVersion", "crash.dmp", "1/../x", R"(crash_x64_1_\.\._x_@\.dmp)"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST(CrashDumpWriter, TwoDumpsInOneSecondLeaveTwoFiles) {
    halvo::test::TempDir dir;
    CrashDumpWriter::setDumpPath(dir.file("crash.dmp"));
    CrashDumpWriter::setVersionTag("9");
    // Retried when the second write falls into the next second, until the
    // pair shares one.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Each attempt starts with an empty folder; leftovers of an earlier one would spoil the
        // count of three at the end.
        for (const std::string& name : namesIn(dir.path())) unlink(dir.file(name).c_str());
        ASSERT_EQ(CrashDumpWriter::writeDump(SIGABRT, nullptr, nullptr), 0);
        const std::string first = CrashDumpWriter::lastDumpPath();
        ASSERT_EQ(CrashDumpWriter::writeDump(SIGABRT, nullptr, nullptr), 0);
        const std::string second = CrashDumpWriter::lastDumpPath();
        // The names must differ whether or not the clock moved on, so this is checked before
        // deciding on a retry.
        ASSERT_NE(first, second);
        // Dropping four characters takes off ".dmp", so a first name ending in 12-00-00.dmp calls
        // for a second ending in 12-00-00_1.dmp. If the second has turned, the names have
        // different stamps and the attempt starts over.
        if (first.substr(0, first.size() - 4) + "_1.dmp" != second) continue;
        ASSERT_EQ(CrashDumpWriter::writeDump(SIGABRT, nullptr, nullptr), 0);
        const std::string third = CrashDumpWriter::lastDumpPath();
        // The counter goes on from the same stem: the third name ends in _2, not in _1_1.
        if (first.substr(0, first.size() - 4) + "_2.dmp" != third) continue;
        EXPECT_EQ(namesIn(dir.path()).size(), 3u);
        for (const std::string& path : {first, second, third})
            EXPECT_EQ(readFile(path).rfind("HalvoClient crash report 1\n", 0), 0u) << path;
        return;
    }
    FAIL() << "no two dumps fell into one second";
}

TEST(CrashDumpWriter, ExistingFileIsNeverReplaced) {
    halvo::test::TempDir dir;
    CrashDumpWriter::setDumpPath(dir.file("crash.dmp"));
    CrashDumpWriter::setVersionTag("");
    // Every name of this second and the next is taken by a file of someone
    // else's; the writer must step past them, leaving them as they were.
    const time_t now = realNow();
    for (time_t moment : {now, now + 1}) {
        std::ofstream(dir.file("crash_x64_" + stamp(moment) + ".dmp")) << "mine";
    }
    ASSERT_EQ(CrashDumpWriter::writeDump(SIGBUS, nullptr, nullptr), 0);
    const std::string last = CrashDumpWriter::lastDumpPath();
    // The 19 characters are the length of the time stamp. The suffix is optional because a write
    // delayed past both prepared seconds finds its plain name free.
    EXPECT_TRUE(std::regex_match(baseName(last), std::regex(R"(crash_x64_.{19}(_1)?\.dmp)"))) << last;
    for (time_t moment : {now, now + 1}) EXPECT_EQ(readFile(dir.file("crash_x64_" + stamp(moment) + ".dmp")), "mine");
}

TEST(CrashDumpWriter, FailedCreateLeavesNoLastPath) {
    halvo::test::TempDir dir;
    const std::string folder = dir.file("readonly");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The results 10 to 15 name the step that failed, and 0 means that all of them held.
    const halvo::test::NamespaceRun run = halvo::test::runInMountNamespace([&] {
        // A file written before, so that the failure has something to keep.
        CrashDumpWriter::setDumpPath(dir.file("crash.dmp"));
        if (CrashDumpWriter::writeDump(SIGSEGV, nullptr, nullptr) != 0) return 10;
        if (CrashDumpWriter::lastDumpPath().empty()) return 11;
        // Creating a file on a read-only mount fails with EROFS, which writeDump must hand back as
        // a negative error number.
        if (!halvo::test::bindReadOnly(folder)) return 12;
        CrashDumpWriter::setDumpPath(folder + "/crash.dmp");
        if (CrashDumpWriter::writeDump(SIGSEGV, nullptr, nullptr) != -EROFS) return 13;
        // The earlier write succeeded and set a last path. It has to be cleared by the failure, or
        // a caller would take the old report for the new one.
        if (!CrashDumpWriter::lastDumpPath().empty()) return 14;
        return namesIn(folder).empty() ? 0 : 15;
    });
    if (!run.available) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.result, 0);
}

// The default is taken when the process starts, so each row runs in a fresh
// process with its own environment.
TEST(CrashDumpWriter, DefaultPatternIsTheCrashFolderOfTheDataFolder) {
    // This branch runs in the child started by the loop below. The variable carries the path the
    // child must find, and its presence keeps the child from starting children of its own.
    if (const char* expected = getenv("HALVO_CRASH_EXPECTED")) {
        const bool same = CrashDumpWriter::dumpPath() == expected;
        if (!same) fprintf(stderr, "default pattern %s\n", CrashDumpWriter::dumpPath().c_str());
        // Leaves at once, so the child's exit status is the result of this comparison and not that
        // of a test run.
        _exit(same ? 0 : 1);
    }
    struct Row {
        std::vector<std::string> environment;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {{"XDG_DATA_HOME=/srv/data", "HOME=/home/u"}, "/srv/data/Quorvex/HalvoClient/log/crash/crash.dmp"},
        {{"XDG_DATA_HOME=", "HOME=/home/u"}, "/home/u/.local/share/Quorvex/HalvoClient/log/crash/crash.dmp"},
        // A relative XDG folder is ignored, as the XDG rules say.
        {{"XDG_DATA_HOME=rel/data", "HOME=/home/u"}, "/home/u/.local/share/Quorvex/HalvoClient/log/crash/crash.dmp"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> environment = row.environment;
        // The expected path travels in the environment beside the folders under test, so the child
        // needs no table of its own.
        environment.push_back("HALVO_CRASH_EXPECTED=" + row.expected);
        const halvo::test::CommandResult run = halvo::test::rerunCurrentTest(environment);
        EXPECT_EQ(run.exitCode, 0) << row.expected << "\n" << run.err;
    }
}

// ---- the probe child, killed by real faults ------------------------------------

struct FaultCase {
    const char* fault;
    int signal;
    const char* function;  // where the fault happens, as the debugger names it
    const char* thread;    // the name the report must give
};

// Each of these marks one way private data could slip into a report: the command line, the
// environment and the working folder.
const char* const kArgvCanary = "ArgCanary7f3e";
const char* const kEnvCanary = "EnvCanary91c2";
const char* const kCwdCanary = "CwdCanary55ad";

// The argument canary reversed behind a prefix: an argument "abc" would give "HEAPcba". Being
// different text, it shows a leak from the heap apart from one out of the arguments.
std::string heapCanary() {
    const std::string canary = kArgvCanary;
    return "HEAP" + std::string(canary.rbegin(), canary.rend());
}

// Takes the hexadecimal build-id from the notes readelf prints, or returns an empty string if
// there is none.
std::string buildIdOf(const std::string& file) {
    const halvo::test::CommandResult notes = runCommand({"readelf", "-n", file});
    std::smatch match;
    if (std::regex_search(notes.out, match, std::regex(R"(Build ID: ([0-9a-f]+))"))) return match[1];
    return {};
}

// Shared by the plain run and the run under gdb, so that both start the probe with arguments in
// the same order.
std::vector<std::string> probeArguments(const std::string& fault, const std::string& pattern,
                                        const std::string& version) {
    return {HALVO_CRASH_PROBE, fault, pattern, version, kArgvCanary};
}

// The probe run through env(1), which hands it the environment canary and
// keeps the probe's own exit status.
halvo::test::CommandResult runProbe(const std::string& fault, const std::string& pattern, const std::string& version,
                                    const std::string& workFolder) {
    std::vector<std::string> argv = {"env", std::string("HALVO_PROBE_SECRET=") + kEnvCanary,
                                     "HALVO_PROBE_CWD=" + workFolder};
    for (const std::string& argument : probeArguments(fault, pattern, version)) argv.push_back(argument);
    return runCommand(argv);
}

// The first function of the probe in gdb's stack of the same fault.
std::string debuggerFunction(const std::string& fault, const std::string& pattern, const std::string& workFolder) {
    // The user's gdb start-up files are skipped and debuginfod is switched off before the program
    // is loaded, so neither can change the run or make it wait for the network. --args comes last
    // because all that follows it belongs to the probe.
    std::vector<std::string> argv = {"env", "HALVO_PROBE_CWD=" + workFolder, "gdb", "-nx", "-batch",
                                     "-iex", "set debuginfod enabled off", "-ex", "run", "-ex", "bt 16", "--args"};
    for (const std::string& argument : probeArguments(fault, pattern, "gdb")) argv.push_back(argument);
    const halvo::test::CommandResult gdb = runCommand(argv);
    std::istringstream lines(gdb.out);
    std::string line;
    // Matches a frame whose source is crash_probe.cpp, which passes over library frames above it,
    // as in an abort. The address is optional because gdb leaves it out when a frame stands at the
    // start of a source line.
    static const std::regex frame(R"(^#\d+\s+(?:0x[0-9a-f]+ in )?([A-Za-z_][A-Za-z0-9_:]*) \(.*crash_probe\.cpp)");
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_search(line, match, frame)) return match[1];
    }
    // No function name can equal this text, so the caller's comparison fails and prints what gdb
    // said.
    return "(none in: " + gdb.out + gdb.err + ")";
}

class CrashProbe : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CrashProbe, DiesOfItsSignalLeavingOneReportThatNamesTheFault) {
    const FaultCase& row = GetParam();
    halvo::test::TempDir dir;
    const std::string crashFolder = dir.file("crash");
    // The probe is given a folder named after the canary, so a report that held the working
    // folder's path would give itself away.
    const std::string workFolder = dir.file(kCwdCanary);
    ASSERT_EQ(mkdir(crashFolder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(workFolder.c_str(), 0700), 0);
    const std::string version = "3.1.4.63";

    const halvo::test::CommandResult probe = runProbe(row.fault, crashFolder + "/crash.dmp", version, workFolder);
    // env is replaced by the probe, so a death by SIGSEGV reads as 128 + 11 = 139 here.
    EXPECT_EQ(probe.exitCode, 128 + row.signal) << probe.out << probe.err;
    EXPECT_NE(probe.out.find("last=[]\n"), std::string::npos) << probe.out;
    EXPECT_EQ(probe.out.find("reused"), std::string::npos) << "the handler's stack was freed while in use";

    const std::vector<std::string> files = namesIn(crashFolder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0], std::regex("crash_x64_" + escaped(version) +
                                                      R"(_\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}\.dmp)")))
        << files[0];
    const std::string path = crashFolder + "/" + files[0];
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // The limit also holds for the stack overflow, where deep recursion could otherwise fill the
    // report with frames.
    EXPECT_LE(info.st_size, 64 * 1024);

    const std::string report = readFile(path);
    // The head of the report has a fixed order: format line, program and version, architecture,
    // then signal and code. Matching it as one prefix checks the order as well as the words.
    EXPECT_EQ(report.rfind("HalvoClient crash report 1\nHalvoClient " + version + "\narch x64\nsignal " +
                               std::to_string(row.signal) + " code ",
                           0),
              0u)
        << report;
    EXPECT_NE(report.find("\nthread " + std::string(row.thread) + "\n"), std::string::npos) << report;
    // The temporary folder is searched for too, so the report may not even hold the path it was
    // written to.
    for (const std::string& canary : {std::string(kArgvCanary), std::string(kEnvCanary), std::string(kCwdCanary),
                                      heapCanary(), dir.path()})
        EXPECT_EQ(report.find(canary), std::string::npos) << canary << " in\n" << report;

    // The first frame in the probe, found by its build-id, named by addr2line.
    const std::string buildId = buildIdOf(HALVO_CRASH_PROBE);
    // Without a build-id no frame could match below, and the failure would look like a wrong
    // function name.
    ASSERT_FALSE(buildId.empty());
    std::istringstream lines(report);
    std::string line;
    std::string function;
    // A frame line holds its number, the module name, the module's build-id and a hexadecimal
    // offset, in that order.
    static const std::regex frame(R"(^#(\d+) (\S+) ([0-9a-f-]+) 0x([0-9a-f]+)$)");
    while (std::getline(lines, line)) {
        std::smatch match;
        // Frames of other modules, such as the C library's under an abort, have another build-id
        // and are passed over.
        if (!std::regex_match(line, match, frame) || match[3] != buildId) continue;
        EXPECT_EQ(match[2], "crash_probe");
        // A caller's frame holds a return address: the call is the byte before.
        unsigned long offset = std::stoul(match[4], nullptr, 16);
        // Frame 0 is the faulting instruction itself and is looked up as it stands. In a later
        // frame an offset of 0x1240 is looked up as 0x123f, since the return address may already
        // belong to the next line or function.
        if (match[1] != "0") offset -= 1;
        std::ostringstream address;
        address << "0x" << std::hex << offset;
        const halvo::test::CommandResult names = runCommand({"addr2line", "-f", "-e", HALVO_CRASH_PROBE, address.str()});
        // With -f, addr2line prints the function first and the source position on the next line,
        // so only the first line is kept.
        function = names.out.substr(0, names.out.find('\n'));
        break;
    }
    // If no frame of the probe was found, the name is still empty and the report is printed with
    // the failure.
    EXPECT_EQ(function, row.function) << report;
    // The debugger's answer comes from a second crash of the same kind, whose pattern lies outside
    // the folder checked above.
    EXPECT_EQ(function, debuggerFunction(row.fault, dir.file("gdb.dmp"), workFolder));
}

// An uncaught exception ends in std::terminate, which aborts, hence SIGABRT for "throw". The
// overflow happens on a thread with its own name, so that row shows that the report names the
// faulting thread rather than the program.
INSTANTIATE_TEST_SUITE_P(Faults, CrashProbe,
                         ::testing::Values(FaultCase{"null-write", SIGSEGV, "crashByNullWrite", "crash_probe"},
                                           FaultCase{"exit-null-write", SIGSEGV, "crashByNullWrite", "crash_probe"},
                                           FaultCase{"abort", SIGABRT, "crashByAbort", "crash_probe"},
                                           FaultCase{"throw", SIGABRT, "crashByThrow", "crash_probe"},
                                           FaultCase{"trap", SIGILL, "crashByTrap", "crash_probe"},
                                           FaultCase{"divide", SIGFPE, "crashByDivision", "crash_probe"},
                                           FaultCase{"overflow", SIGSEGV, "overflowStack", "probe-deep"}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             // Hyphens aren't allowed in these names; "exit-null-write" becomes
                             // "exitnullwrite" and stays distinct from "nullwrite".
                             std::string name = info.param.fault;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

TEST(CrashProbe, NullWriteReportsTheFaultAddress) {
    halvo::test::TempDir dir;
    const halvo::test::CommandResult probe = runProbe("null-write", dir.file("crash.dmp"), "", dir.path());
    EXPECT_EQ(probe.exitCode, 128 + SIGSEGV);
    const std::vector<std::string> files = namesIn(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(crash_x64_\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}\.dmp)")))
        << files[0];
    const std::string report = readFile(dir.file(files[0]));
    // An empty version leaves no trace in the file name, but the report puts a dash in its place
    // so the line keeps its form.
    EXPECT_NE(report.find("\nHalvoClient -\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nfault address 0x0\n"), std::string::npos) << report;
}

TEST(CrashProbe, TwoProbesCrashingTogetherLeaveTwoFiles) {
    halvo::test::TempDir dir;
    const std::string pattern = dir.file("crash.dmp");
    const halvo::test::CommandResult first = runProbe("abort", pattern, "7", dir.path());
    const halvo::test::CommandResult second = runProbe("abort", pattern, "7", dir.path());
    EXPECT_EQ(first.exitCode, 128 + SIGABRT);
    EXPECT_EQ(second.exitCode, 128 + SIGABRT);
    // Both reports must survive, whether their names differ by the second or by a counter at the
    // end.
    EXPECT_EQ(namesIn(dir.path()).size(), 2u);
}

}  // namespace
