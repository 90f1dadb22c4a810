#include "platform/secret_store/secret_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/temp_dir.h"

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
    const std::string missing = halvo::test::missingKeyringTool();
    if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
    halvo::test::TempDir home;
    auto run = halvo::test::rerunCurrentTestInKeyringSession(home.path());
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

}  // namespace
