#include "platform/secret_store/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
