// The custom group store against the sqlcipher command line on the same
// keyed file: a save of 10 groups of 500 members each (the project's rows
// deleted, 5,010 rows inserted, one transaction), the anchor running the
// same statements from a SQL file with the same key.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/customgroup/custom_group_store.h"
#include "bench/support/bench_ratio.h"
#include "bench/support/ratio_main.h"
#include "bench/support/sqlcipher_anchor.h"
#include "platform/secret_store/secret_store.h"

namespace {

using halvo::bench::sqlQuoted;

// Times replacing one project's groups through CustomGroupStore against sqlcipher running an
// equivalent script. prepare() writes the script and saves the same groups into two separate
// databases, so the timed passes on both sides replace rows that already exist. The anchor's
// database is also created by CustomGroupStore, which gives it the tables the script expects.
// groups() supplies the data for the saves and the script alike, and removeFiles() runs on success
// and failure.
constexpr int kGroups = 10;
constexpr int kMembers = 500;
constexpr const char* kProject = "project-1";

const std::string& folder() {
    static const std::string dir = halvo::bench::makeScratchFolder("halvo-custom-group-bench");
    return dir;
}
std::string ourFolder() { return folder() + "/ours"; }
std::string anchorFolder() { return folder() + "/anchor"; }
std::string script() { return folder() + "/save.sql"; }

// Built once, on the first call from prepare(), so its cost is not timed. Groups get IDs ending in
// 1000 to 1009, and each has members device-0 to device-499; device IDs therefore repeat between
// groups, and the parent group ID tells the rows apart.
const std::vector<CustomGroup>& groups() {
    static const std::vector<CustomGroup> list = [] {
        std::vector<CustomGroup> out;
        for (int g = 0; g < kGroups; ++g) {
            CustomGroup group;
            group.EnterpriseID = "enterprise-1";
            group.ProjectID = kProject;
            group.GroupID = "1700000000:" + std::to_string(1000 + g);
            group.GroupName = "分组" + std::to_string(g + 1);
            for (int d = 0; d < kMembers; ++d)
                group.devices.push_back({"device-" + std::to_string(d), "东门摄像机 " + std::to_string(d), group.GroupID, 0});
            out.push_back(std::move(group));
        }
        return out;
    }();
    return list;
}

bool prepare() {
    const std::string key = halvo::bench::keyFileDatabaseKey(folder() + "/keys");
    if (key.empty()) return false;
    std::ofstream sql(script());
    // SQLCipher needs the key before the first access to the database, so that line leads the
    // script. Members are deleted before their groups because the subquery finds them through the
    // group rows. One transaction around everything means one commit instead of one per insert.
    sql << halvo::bench::sqlcipherKeyLine(key) << "BEGIN IMMEDIATE;\n"
        << "DELETE FROM CustomGroupDeviceTable WHERE ParentGroupID IN (SELECT GroupID FROM CustomGroupTable WHERE "
           "ProjectID = "
        << sqlQuoted(kProject) << ");\nDELETE FROM CustomGroupTable WHERE ProjectID = " << sqlQuoted(kProject) << ";\n";
    // Incremented before use, so groups are numbered 1 to 10.
    int order = 0;
    for (const CustomGroup& g : groups())
        sql << "INSERT INTO CustomGroupTable (EnterpriseID, ProjectID, GroupID, GroupName, OrderNumber) VALUES ("
            << sqlQuoted(g.EnterpriseID) << ", " << sqlQuoted(g.ProjectID) << ", " << sqlQuoted(g.GroupID) << ", "
            << sqlQuoted(g.GroupName) << ", " << ++order << ");\n";
    for (const CustomGroup& g : groups()) {
        // Restarts for each group, giving its members 1 to 500.
        int member = 0;
        for (const CustomGroupDevice& d : g.devices)
            sql << "INSERT INTO CustomGroupDeviceTable (DeviceID, DeviceName, ParentGroupID, OrderNumber) VALUES ("
                << sqlQuoted(d.DeviceID) << ", " << sqlQuoted(d.DeviceName) << ", " << sqlQuoted(d.ParentGroupID) << ", "
                << ++member << ");\n";
    }
    sql << "COMMIT;\n";
    if (!sql) return false;
    for (const std::string& dir : {ourFolder(), anchorFolder()}) {
        // mkdir also fails when the folder exists, so this needs a fresh scratch folder.
        if (::mkdir(dir.c_str(), 0700) != 0) return false;
        CustomGroupStore store;
        if (store.open(dir) != 0 || store.save(kProject, groups()) != 0) return false;
    }
    return true;
}

void BM_SaveGroups(benchmark::State& state) {
    for (auto _ : state) {
        // The store is opened inside the loop because the command line, too, has to open its
        // database for the script.
        CustomGroupStore store;
        if (store.open(ourFolder()) != 0 || store.save(kProject, groups()) != 0) {
            state.SkipWithError("save failed");
            break;
        }
    }
}

void BM_SqlcipherSave(benchmark::State& state) {
    halvo::bench::runSqlScript(state, "sqlcipher", anchorFolder() + "/" + CustomGroupStore::kFileName, script());
}

HALVO_ONE_PASS_BENCH(BM_SaveGroups);
HALVO_ONE_PASS_BENCH(BM_SqlcipherSave);

// rmdir removes only empty folders, so files go first, then the keys folder, then the parent.
// After a failed prepare() some of these may not exist; the results of remove and rmdir are
// ignored.
void removeFiles() {
    halvo::bench::removeScratchFiles(ourFolder(), {ourFolder() + "/" + CustomGroupStore::kFileName});
    halvo::bench::removeScratchFiles(anchorFolder(), {anchorFolder() + "/" + CustomGroupStore::kFileName});
    std::remove(script().c_str());
    std::remove((folder() + "/keys/" + platform::SecretStore::kDatabaseKey + ".key").c_str());
    ::rmdir((folder() + "/keys").c_str());
    ::rmdir(folder().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (!prepare()) {
        std::fprintf(stderr, "could not prepare the custom group files\n");
        removeFiles();
        return 1;
    }
    // The status is held so that the files can be removed before returning.
    const int rc = halvo::bench::runRatioMain(
        argc, argv, {{"save of 10 groups x 500 members", "BM_SaveGroups", "BM_SqlcipherSave"}},
        [](double ours, double anchor) {
            std::printf("10 x 500 save: ours %.1f ms, sqlcipher %.1f ms\n", ours, anchor);
        });
    removeFiles();
    return rc;
}
