#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace halvo::test {

// The path to start this test binary again by, for a child process of the
// test: its own path, or this process's link to it when the binary was
// relinked since it started. Empty when it cannot be read.
std::string testProgram();

// Runs the current test once more, alone, in a fresh process of this test
// binary, with `environment` ("NAME=value" entries) added to its own, and
// waits for it. The body tells the two runs apart by those variables. For
// what only a fresh process shows: the order in which singletons are built,
// and what happens when the process exits.
// `wrapper`, when given, is the command the run goes through (its last
// element followed by the test binary's argument vector), for a test that
// needs a session around it (dbus-run-session).
CommandResult rerunCurrentTest(const std::vector<std::string>& environment,
                               const std::vector<std::string>& wrapper = {});

// Set (to "1") in a rerun made by rerunCurrentTestInKeyringSession.
constexpr const char* kInKeyringSession = "HALVO_IN_KEYRING_SESSION";
// The first program such a rerun needs that is not installed, empty when all
// are there.
std::string missingKeyringTool();
// Runs the current test once more inside a private session bus whose unlocked
// GNOME keyring serves the Secret Service, with HOME, XDG_DATA_HOME and
// XDG_RUNTIME_DIR in the folder `home`, and waits for it. `extra` ("NAME=value"
// entries) is set for the session as well as for the run, so
// what the bus starts (the keyring's unlock prompt) sees it too.
CommandResult rerunCurrentTestInKeyringSession(const std::string& home,
                                               const std::vector<std::string>& extra = {});
// The last step of a test whose body runs in such a session: skips the test
// when a program is missing, else reruns it there in a fresh home folder and
// expects the rerun to pass.
void passInKeyringSession(const std::vector<std::string>& extra = {});

}  // namespace halvo::test
