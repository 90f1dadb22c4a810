/*
 * Gives each store test a temporary folder and a database key, and reads back what was written by
 * going around the store: rows through the sqlcipher command with the same key, file digests
 * through md5sum. The key is fetched in SetUp, before a test opens a store, so both sides work
 * from one secret. The static helpers build groups and reduce lists to their ids for comparison.
 */
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/customgroup/custom_group.h"
#include "platform/secret_store/secret_store.h"
#include "tests/support/child_process.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"

namespace halvo::test {

// A user folder with the user's database key in a key file of its own, and
// the oracles that read back what the store wrote.
class CustomGroupFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, so the key folder outlives a single test and is shared within the process, while
        // dir_ is new for each test.
        static TempDir keyFolder;
        ::platform::SecretStore::setBackend(::platform::SecretStore::Backend::KeyFile);
        ::platform::SecretStore::setKeyFolder(keyFolder.path());
        key_ = ::platform::SecretStore::secret(::platform::SecretStore::kDatabaseKey);
        ASSERT_EQ(key_.size(), 32u);
    }
    std::string folder() const { return dir_.path(); }
    std::string dbPath() const { return dir_.file("customGroup.db"); }
    // The rows of `sql` through sqlcipher with the user's key, "|"-separated lines.
    std::string query(const std::string& sql) const {
        const CommandResult r = sqlcipher(dbPath(), sql, key_);
        // EXPECT and not ASSERT, because a fatal assertion cannot return from a function that has
        // a result.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
    // md5sum prints the 32 hex digits first and the file name after them.
    static std::string md5(const std::string& path) { return runCommand({"md5sum", path}).out.substr(0, 32); }

    static CustomGroup group(const std::string& id, const std::string& name, const std::string& project,
                             const std::vector<std::string>& deviceIds, int32_t order = 0) {
        CustomGroup g;
        g.EnterpriseID = "ent";
        g.ProjectID = project;
        g.GroupID = id;
        g.GroupName = name;
        g.OrderNumber = order;
        // The 77 matches no list position used with this helper, so a stored 1, 2 or 3 comes from
        // the store's own numbering.
        for (const std::string& device : deviceIds) g.devices.push_back({device, "name of " + device, id, 77});
        return g;
    }
    static std::vector<std::string> ids(const std::vector<CustomGroup>& groups) {
        std::vector<std::string> out;
        for (const CustomGroup& g : groups) out.push_back(g.GroupID);
        return out;
    }
    static std::vector<std::string> ids(const std::vector<CustomGroupDevice>& devices) {
        std::vector<std::string> out;
        for (const CustomGroupDevice& d : devices) out.push_back(d.DeviceID);
        return out;
    }

    TempDir dir_;
    std::string key_;
};

}  // namespace halvo::test
