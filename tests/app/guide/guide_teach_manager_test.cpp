/*
 * Runs one test body in three processes, because the configuration store and the flag cache are
 * singletons that a single process can't start afresh. Without a phase in the environment the body
 * is the parent: it reruns itself as "write", inspects the database rows with an outside tool,
 * then reruns itself as "read". The runs share nothing but a temporary folder, which holds the key
 * folder, config.db and the exported database key. The write run must come first, since the read
 * run checks which of its flags outlived the process.
 */
#include "app/guide/guide_teach_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/guide/halvo_guide_db_delegate.h"
#include "app/halvo_app_config_manager.h"
#include "platform/secret_store/secret_store.h"
#include "tests/support/fresh_process.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::sqlcipher;
using halvo::test::TempDir;

// The five flags as the store keys name them, with the manager's reader.
struct Flag {
    const char* key;
    // A pointer to a const member function, called as (guides.*flag.cached)(), so one loop can go
    // through the readers.
    bool (GuideTeachManager::*cached)() const;
};
const Flag kFlags[] = {
    {"FishEyeTeach", &GuideTeachManager::fishEyeTeach},
    {"BtnSyncTeach", &GuideTeachManager::btnSyncTeach},
    {"CustomLayoutTeach", &GuideTeachManager::customLayoutTeach},
    {"CustomLayoutTip", &GuideTeachManager::customLayoutTip},
    {"DragTimelineTeach", &GuideTeachManager::dragTimelineTeach},
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// getenv gives null for an unset variable; turning that into "" lets run.empty() mark the parent
// process.
const char* phase() {
    const char* value = std::getenv("HALVO_GUIDE_PHASE");
    return value ? value : "";
}

// A fresh process: one configuration store and one cache per run.
void openStore(const std::string& folder) {
    // The key backend and folder are chosen before the databases open, since opening needs the
    // key. The delegate is in place before loadAll fills the flags.
    platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
    platform::SecretStore::setKeyFolder(folder + "/keys");
    HalvoAppConfigManager::instance().openDatabases(folder);
    GuideTeachManager::instance().setDelegate(std::make_shared<HalvoGuideDBDelegate>());
    GuideTeachManager::instance().loadAll();
}

// The tool ends a row with a newline, so a stored 1 comes back as "1\n", while a key without a row
// gives "".
std::string storedInt(const std::string& folder, const std::string& key) {
    const std::string keyBytes = readFile(folder + "/key");
    return sqlcipher(folder + "/config.db", "SELECT IntValue FROM KeyValue WHERE Key='" + key + "';", keyBytes).out;
}

TEST(GuideTeachManager, FlagsLiveInTheStoreAndOnlyAStoredOneCounts) {
    const std::string run = phase();
    if (run.empty()) {
        TempDir folder;
        auto rerun = [&](const std::string& name) {
            return halvo::test::rerunCurrentTest({"HALVO_GUIDE_PHASE=" + name, "HALVO_GUIDE_FOLDER=" + folder.path()})
                .exitCode;
        };
        // A failed expectation in the child makes its exit code non-zero, so it surfaces here.
        ASSERT_EQ(rerun("write"), 0);
        // What the first run stored, read back by the database's own tool.
        EXPECT_EQ(storedInt(folder.path(), "CustomLayoutTeach"), "1\n");
        EXPECT_EQ(storedInt(folder.path(), "CustomLayoutTip"), "0\n");
        EXPECT_EQ(storedInt(folder.path(), "DragTimelineTeach"), "2\n");
        EXPECT_EQ(storedInt(folder.path(), "BtnSyncTeach"), "1\n");
        EXPECT_EQ(storedInt(folder.path(), "FishEyeTeach"), "") << "a flag set for this run only is not stored";
        ASSERT_EQ(rerun("read"), 0);
        return;
    }
    const std::string folder = std::getenv("HALVO_GUIDE_FOLDER");
    openStore(folder);
    auto& guides = GuideTeachManager::instance();
    if (run == "write") {
        for (const Flag& flag : kFlags) EXPECT_FALSE((guides.*flag.cached)()) << flag.key << " before any guide";
        guides.setFishEyeTeach(true, false);
        guides.setBtnSyncTeach(true, true);
        guides.setCustomLayoutTeach(true);
        guides.setCustomLayoutTip(false);
        EXPECT_TRUE(guides.fishEyeTeach());
        EXPECT_TRUE(guides.customLayoutTeach());
        // A value other than 1, written past the manager, reads as not taught.
        HalvoAppConfigManager::instance().setDragTimelineTeach(2);
        // The temporary stream closes at the end of this statement, so the key is on disk before
        // the child exits and storedInt reads it in the parent.
        std::ofstream(folder + "/key", std::ios::binary)
            << platform::SecretStore::secret(platform::SecretStore::kDatabaseKey);
        return;
    }
    EXPECT_FALSE(guides.fishEyeTeach()) << "the guide shows again after a restart";
    EXPECT_TRUE(guides.btnSyncTeach());
    EXPECT_TRUE(guides.customLayoutTeach());
    EXPECT_FALSE(guides.customLayoutTip());
    EXPECT_FALSE(guides.dragTimelineTeach());
}

}  // namespace
