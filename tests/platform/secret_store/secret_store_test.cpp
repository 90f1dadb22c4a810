#include "platform/secret_store/secret_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bus_session.h"
#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"

// GIO keeps eight bytes of the asynchronous set-up of every item a search
// of the Secret Service makes, after the item itself is gone. The leak
// checker is named the library frames (the full stack at each allocation)
// and told to pass them over.
extern "C" __attribute__((used)) const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:secret_item_new_for_dbus_path\n";
}

namespace {

using platform::SecretStore;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

class SecretStoreKeyFile : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setBackend(SecretStore::Backend::KeyFile);
        SecretStore::setKeyFolder(dir_.file("conf/Quorvex/HalvoClient"));
    }
    void TearDown() override {
        SecretStore::setKeyFolder({});
        SecretStore::setBackend(SecretStore::Backend::Automatic);
    }
    halvo::test::TempDir dir_;
};

TEST_F(SecretStoreKeyFile, MakesOneKeyPerNameKeptInA0600File) {
    const std::string first = SecretStore::secret("database-key");
    ASSERT_EQ(first.size(), SecretStore::kSecretBytes);
    EXPECT_EQ(SecretStore::secret("database-key"), first);
    EXPECT_NE(SecretStore::secret("other-key"), first);

    const std::string path = SecretStore::keyFolder() + "/database-key.key";
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(path), hex(first) + "\n");
}

TEST_F(SecretStoreKeyFile, KeyIsStableAcrossProcesses) {
    // The second run is a fresh process that finds the file the first wrote.
    const char* expected = std::getenv("HALVO_EXPECT_SECRET");
    const char* folder = std::getenv("HALVO_SECRET_FOLDER");
    if (expected && folder) {
        SecretStore::setKeyFolder(folder);
        EXPECT_EQ(hex(SecretStore::secret("database-key")), expected);
        return;
    }
    const std::string secret = SecretStore::secret("database-key");
    ASSERT_EQ(secret.size(), SecretStore::kSecretBytes);
    auto run = halvo::test::rerunCurrentTest(
        {"HALVO_EXPECT_SECRET=" + hex(secret), "HALVO_SECRET_FOLDER=" + SecretStore::keyFolder()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

TEST_F(SecretStoreKeyFile, RefusesNamesThatLeaveTheFolderAndDamagedFiles) {
    for (const char* name : {"", "../escape", "a/b", ".", "x y"}) {
        EXPECT_EQ(SecretStore::secret(name), "") << name;
    }
    // A damaged key file is never replaced: what it sealed would be lost.
    ASSERT_EQ(SecretStore::secret("damaged").size(), SecretStore::kSecretBytes);
    const std::string path = SecretStore::keyFolder() + "/damaged.key";
    std::ofstream(path, std::ios::trunc) << "not hex\n";
    EXPECT_EQ(SecretStore::secret("damaged"), "");
    EXPECT_EQ(readFile(path), "not hex\n");
}

// Another process is making the same key at the same moment: it has written
// its bytes into a temporary file beside the key and is about to link it.
// This process's first use must neither rewrite that file nor take it away.
TEST_F(SecretStoreKeyFile, LeavesAnotherWritersTemporaryFileAlone) {
    ASSERT_EQ(SecretStore::secret("warm-up").size(), SecretStore::kSecretBytes);  // makes the folder
    const std::string path = SecretStore::keyFolder() + "/shared.key";
    const std::string otherTemp = path + ".tmp";
    const std::string otherLine = std::string(2 * SecretStore::kSecretBytes, 'a') + "\n";
    const int other = ::open(otherTemp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::write(other, otherLine.data(), otherLine.size()), static_cast<ssize_t>(otherLine.size()));

    const std::string mine = SecretStore::secret("shared");
    ASSERT_EQ(mine.size(), SecretStore::kSecretBytes);
    EXPECT_EQ(readFile(path), hex(mine) + "\n");

    std::string held(otherLine.size() + 1, '\0');
    const ssize_t got = ::pread(other, &held[0], held.size(), 0);
    held.resize(got > 0 ? static_cast<size_t>(got) : 0);
    EXPECT_EQ(held, otherLine) << "the other writer's bytes were replaced";
    struct stat named {}, opened {};
    ASSERT_EQ(::fstat(other, &opened), 0);
    EXPECT_EQ(::stat(otherTemp.c_str(), &named), 0) << "the other writer's file was removed";
    EXPECT_EQ(named.st_ino, opened.st_ino);
    // Its link now finds the key taken, and it reads the one that won.
    EXPECT_NE(::link(otherTemp.c_str(), path.c_str()), 0);
    EXPECT_EQ(errno, EEXIST);
    ::close(other);
}

// Inside a private session bus with an unlocked keyring, the secret goes to
// the Secret Service and no key file is written.
TEST(SecretStoreService, KeepsTheSecretInTheSessionKeyring) {
    if (std::getenv(halvo::test::kInKeyringSession)) {
        halvo::test::TempDir folder;
        SecretStore::setBackend(SecretStore::Backend::Automatic);
        SecretStore::setKeyFolder(folder.path());
        const std::string secret = SecretStore::secret("database-key");
        ASSERT_EQ(secret.size(), SecretStore::kSecretBytes);
        EXPECT_EQ(SecretStore::secret("database-key"), secret);
        struct stat info {};
        EXPECT_NE(stat((folder.path() + "/database-key.key").c_str(), &info), 0);
        auto lookup = halvo::test::runCommand({"secret-tool", "lookup", "name", "database-key"});
        EXPECT_EQ(lookup.exitCode, 0) << lookup.err;
        EXPECT_EQ(lookup.out, hex(secret));
        return;
    }
    halvo::test::passInKeyringSession();
}

bool haveFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// A call on the Secret Service of the session bus.
halvo::test::CommandResult callSecretService(const std::string& object, const std::string& method,
                                             const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                                     "--object-path", object, "--method", method};
    argv.insert(argv.end(), args.begin(), args.end());
    return halvo::test::runCommand(argv);
}

// A locked keyring whose unlock prompt cannot be shown (it is dismissed) is
// there but refuses: it answers the lookup with nothing and takes no new key.
// A key file made then would hold bytes other than the keyring's, and every
// store keyed under the keyring's key would stay closed, while stores made in
// the meantime would be lost to each run after the unlock.
TEST(SecretStoreService, ALockedKeyringGivesNoSecretAndMakesNoKeyFile) {
    if (std::getenv(halvo::test::kInKeyringSession)) {
        halvo::test::TempDir folder;
        SecretStore::setBackend(SecretStore::Backend::Automatic);
        SecretStore::setKeyFolder(folder.path());
        ASSERT_EQ(SecretStore::secret("database-key").size(), SecretStore::kSecretBytes);
        const std::string login = "/org/freedesktop/secrets/collection/login";
        auto lock = callSecretService("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                                      {"[objectpath '" + login + "']"});
        ASSERT_EQ(lock.exitCode, 0) << lock.err;
        auto locked = callSecretService(login, "org.freedesktop.DBus.Properties.Get",
                                        {"org.freedesktop.Secret.Collection", "Locked"});
        ASSERT_EQ(locked.exitCode, 0) << locked.err;
        ASSERT_NE(locked.out.find("true"), std::string::npos) << locked.out;
        struct Case {
            const char* what;
            const char* name;
        };
        for (const Case& c : {Case{"held by the locked keyring", "database-key"},
                              Case{"first asked for while locked", "first-use"}}) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(SecretStore::secret(c.name), "");
            EXPECT_FALSE(haveFile(folder.path() + "/" + c.name + ".key"));
        }
        return;
    }
    std::string missing = halvo::test::missingKeyringTool();
    if (missing.empty() && !halvo::test::haveProgram("gdbus")) missing = "gdbus";
    if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
    halvo::test::TempDir home;
    // No display: the unlock prompt fails to show, as a dismissed one does.
    auto run = halvo::test::rerunCurrentTestInKeyringSession(home.path(), {"DISPLAY=", "WAYLAND_DISPLAY="});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

// The lines of the fake Secret Service's log that record a call of `method`
// about the secret named `name`.
size_t loggedCalls(const std::string& log, const std::string& method, const std::string& name) {
    std::istringstream text(readFile(log));
    size_t count = 0;
    for (std::string line; std::getline(text, line);) {
        if (line.find("\"method\": \"" + method + "\"") != std::string::npos &&
            line.find("\"name\": \"" + name + "\"") != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// A locked item whose unlock prompt the user dismisses: the lookup answers
// with nothing, as for a name never stored. Storing a new key then prompts
// again, and once that prompt is accepted the new key replaces the one the
// item held, and every store keyed by it stays closed. GNOME's keyring
// cannot be made to dismiss one prompt and accept the next without a person
// at it, so a fake service plays it: its unlock prompts end dismissed, its
// stores go through.
TEST(SecretStoreService, ADismissedUnlockNeverReplacesTheKeyringsKey) {
    if (halvo::test::runCommand({"/usr/bin/python3", "-c", "import dbus, gi"}).exitCode != 0) {
        GTEST_SKIP() << "/usr/bin/python3 lacks python3-dbus or python3-gi";
    }
    if (!halvo::test::inBusSession({"dbus-run-session", "gdbus"})) return;
    halvo::test::TempDir dir;
    // The item as an earlier run stored it, locked since.
    std::ofstream(dir.file("scenario.json"))
        << R"({"items": [{"attributes": {"name": "database-key", "xdg:schema": "com.quorvex.HalvoClient.Secret"},)"
        << R"( "locked": true, "secret": ")" << std::string(2 * SecretStore::kSecretBytes, 'a') << R"("}]})";
    const std::string log = dir.file("calls.jsonl");
    const std::string script = halvo::test::Simulator::simDir() + "/secret_service/sim_secret_service.py";
    halvo::test::ChildProcess service;
    ASSERT_TRUE(service.start({"/usr/bin/python3", script, "--log", log, "--scenario", dir.file("scenario.json")},
                              dir.file("service.txt")));
    auto ready = halvo::test::runCommand({"gdbus", "wait", "--session", "--timeout", "60", "org.freedesktop.secrets"});
    ASSERT_EQ(ready.exitCode, 0) << ready.err << readFile(dir.file("service.txt"));
    SecretStore::setBackend(SecretStore::Backend::Automatic);
    SecretStore::setKeyFolder(dir.file("keys"));
    struct Case {
        const char* what;
        const char* name;
        bool held;  // a locked item holds it
    };
    for (const Case& c : {Case{"held by a locked item", "database-key", true},
                          Case{"held nowhere", "first-use", false}}) {
        SCOPED_TRACE(c.what);
        const std::string secret = SecretStore::secret(c.name);
        EXPECT_FALSE(haveFile(dir.file("keys/") + c.name + ".key"));
        if (c.held) {
            EXPECT_EQ(secret, "");
            EXPECT_EQ(loggedCalls(log, "CreateItem", c.name), 0u) << readFile(log);
        } else {
            ASSERT_EQ(secret.size(), SecretStore::kSecretBytes);
            EXPECT_EQ(loggedCalls(log, "CreateItem", c.name), 1u) << readFile(log);
            EXPECT_EQ(SecretStore::secret(c.name), secret);
        }
    }
    // The locked item's unlock was asked for and dismissed: that, not some
    // other refusal, is what the first case met.
    EXPECT_NE(readFile(log).find("\"dismissed\": true"), std::string::npos) << readFile(log);
}

// A key file made while the keyring was away (a run with the key-file
// backend, or before the desktop had a keyring) keeps what it keyed: the
// keyring, holding nothing under that name, gets no new key beside it.
TEST(SecretStoreService, AKeyFileTheKeyringLacksStaysInUse) {
    if (std::getenv(halvo::test::kInKeyringSession)) {
        halvo::test::TempDir folder;
        SecretStore::setBackend(SecretStore::Backend::KeyFile);
        SecretStore::setKeyFolder(folder.path());
        const std::string kept = SecretStore::secret("database-key");
        ASSERT_EQ(kept.size(), SecretStore::kSecretBytes);
        SecretStore::setBackend(SecretStore::Backend::Automatic);
        EXPECT_EQ(SecretStore::secret("database-key"), kept);
        auto lookup = halvo::test::runCommand({"secret-tool", "lookup", "name", "database-key"});
        EXPECT_NE(lookup.exitCode, 0) << "the keyring was given a key: " << lookup.out;
        return;
    }
    halvo::test::passInKeyringSession();
}

// Without a Secret Service to ask, the key file serves, as before.
TEST(SecretStoreService, WithoutASecretServiceTheKeyFileServes) {
    const char* folder = std::getenv("HALVO_SECRET_FOLDER");
    if (folder) {
        SecretStore::setBackend(SecretStore::Backend::Automatic);
        SecretStore::setKeyFolder(folder);
        const std::string secret = SecretStore::secret("database-key");
        ASSERT_EQ(secret.size(), SecretStore::kSecretBytes);
        EXPECT_EQ(SecretStore::secret("database-key"), secret);
        EXPECT_EQ(readFile(std::string(folder) + "/database-key.key"), hex(secret) + "\n");
        return;
    }
    if (!halvo::test::haveProgram("dbus-run-session")) GTEST_SKIP() << "dbus-run-session is not installed";
    halvo::test::TempDir dir;
    // A session bus that can start no service (the session policy, no
    // service folders): nothing owns the Secret Service's name.
    std::ofstream(dir.file("bus.conf"))
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
           "</busconfig>\n";
    // A keyring started on demand in an empty home, with no display for the
    // prompt that would make its first collection, has nowhere to keep a key.
    const std::string home = dir.file("home");
    const std::vector<std::string> bare = {"env", "HOME=" + home, "XDG_DATA_HOME=" + home + "/share",
                                           "XDG_RUNTIME_DIR=" + home, "DISPLAY=", "WAYLAND_DISPLAY=",
                                           "dbus-run-session", "--"};
    struct Case {
        const char* what;
        std::string variable;
        std::vector<std::string> wrapper;
    };
    const Case cases[] = {
        {"no bus at the address", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.file("no-bus"), {}},
        {"an empty address", "DBUS_SESSION_BUS_ADDRESS=", {}},
        {"a bus without the service", "HALVO_BUS_OF_ITS_OWN=1",
         {"dbus-run-session", "--config-file=" + dir.file("bus.conf"), "--"}},
        {"a keyring with no collection", "HALVO_BUS_OF_ITS_OWN=1", bare},
    };
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.wrapper == bare && !halvo::test::haveProgram("gnome-keyring-daemon")) continue;
        halvo::test::TempDir keys;
        auto run = halvo::test::rerunCurrentTest({c.variable, "HALVO_SECRET_FOLDER=" + keys.path()}, c.wrapper);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    }
}

}  // namespace
