/*
 * Runs the current gtest test again in a child process by starting this same binary with a filter
 * that names only that test. The command is layered: an optional wrapper, then env with the
 * variables, then the binary. The keyring functions supply a wrapper that opens a private bus, and
 * judge the child by its exit code.
 */
#include "tests/support/fresh_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace halvo::test {

std::string testProgram() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    std::string program(exe, static_cast<size_t>(n));
    // A binary relinked while it runs is gone from its path; this process's
    // own link still reaches it, for as long as this process lives.
    const std::string gone = " (deleted)";
    // The replacement path holds this process's number because /proc/self, opened by the child,
    // would lead to the child's own executable.
    if (program.size() > gone.size() && program.compare(program.size() - gone.size(), gone.size(), gone) == 0)
        program = "/proc/" + std::to_string(getpid()) + "/exe";
    return program;
}

CommandResult rerunCurrentTest(const std::vector<std::string>& environment,
                               const std::vector<std::string>& wrapper) {
    const std::string program = testProgram();
    if (program.empty()) {
        CommandResult failed;
        failed.err = "cannot read /proc/self/exe";
        return failed;
    }
    // Null outside a running test, so a rerun has to be requested from within one.
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> argv(wrapper);
    argv.push_back("env");
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(program);
    argv.push_back(std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name());
    return runCommand(argv);
}

std::string missingKeyringTool() {
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}) {
        if (!haveProgram(tool)) return tool;
    }
    return {};
}

CommandResult rerunCurrentTestInKeyringSession(const std::string& home, const std::vector<std::string>& extra) {
    std::vector<std::string> session = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/share",
                                        "XDG_RUNTIME_DIR=" + home};
    session.insert(session.end(), extra.begin(), extra.end());
    // Copied before the marker is added: the wrapper does not set the marker for the bus and the
    // keyring daemon, only the inner env does for the test.
    std::vector<std::string> environment = session;
    environment.push_back(std::string(kInKeyringSession) + "=1");
    std::vector<std::string> wrapper = {"env"};
    wrapper.insert(wrapper.end(), session.begin(), session.end());
    // The last "sh" becomes $0 and all that follows becomes "$@". A failed unlock stops the chain
    // before the test starts, and exec makes the test's exit code the shell's own.
    for (const char* word : {"dbus-run-session", "--", "sh", "-c",
                             "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$@\"",
                             "sh"}) {
        wrapper.push_back(word);
    }
    return rerunCurrentTest(environment, wrapper);
}

void passInKeyringSession(const std::vector<std::string>& extra) {
    const std::string missing = missingKeyringTool();
    // GTEST_SKIP returns from this function only; statements after the call in the test body would
    // still run.
    if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
    TempDir home;
    const CommandResult run = rerunCurrentTestInKeyringSession(home.path(), extra);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

}  // namespace halvo::test
