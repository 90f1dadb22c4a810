// The account store against the sqlcipher command line on the same keyed
// file: 1,000 saves of a remembered management-server account and 1,000
// reads of the newest ten, each side in one process per pass, the anchor
// running the same statements from a file.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <list>
#include <string>

#include "app/account/account_store.h"
#include "bench/support/bench_ratio.h"
#include "bench/support/quiet_tool.h"
#include "bench/support/ratio_main.h"
#include "bench/support/sqlcipher_anchor.h"
#include "platform/data_protection/data_protection.h"
#include "platform/secret_store/secret_store.h"

namespace {

using halvo::bench::sqlQuoted;

constexpr int kPasses = 1000;
constexpr int kListed = 10;

const std::string& folder() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/halvo-account-store-bench-XXXXXX";
        const char* d = mkdtemp(pattern);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

std::string ourFolder() { return folder() + "/ours"; }
std::string anchorFolder() { return folder() + "/anchor"; }
std::string saveScript() { return folder() + "/save.sql"; }
std::string listScript() { return folder() + "/list.sql"; }

AccountRecord record(int i) {
    AccountRecord r;
    r.server = "10.0.0.5:443";
    r.account = "operator" + std::to_string(i % 20);
    r.password = "pw-Secret-4711";
    r.savePassword = r.autoLogin = true;
    r.lastLoginTime = 1700000000 + i;
    return r;
}

bool prepare() {
    const std::string key = halvo::bench::keyFileDatabaseKey(folder() + "/keys");
    if (key.empty()) return false;
    const std::string keyLine = halvo::bench::sqlcipherKeyLine(key);
    std::ofstream save(saveScript());
    std::ofstream list(listScript());
    save << keyLine;
    list << keyLine;
    for (int i = 0; i < kPasses; ++i) {
        const AccountRecord r = record(i);
        const std::string sealed = AccountStore::sealCell("HalvoUserAccount", "Password", r.server, r.account, r.password);
        save << "INSERT OR REPLACE INTO HalvoUserAccount (Server, Account, Password, Token, State, LastLoginTime, "
                "AccountIndex, AccountAlias, SavePassword, AutoLogin, AuthorityUpdateTime) VALUES ("
             << sqlQuoted(r.server) << ", " << sqlQuoted(r.account) << ", " << sqlQuoted(sealed) << ", '', 0, "
             << r.lastLoginTime << ", 0, '', 1, 1, 0);\n";
        list << "SELECT * FROM HalvoUserAccount ORDER BY LastLoginTime DESC LIMIT " << kListed << ";\n";
    }
    if (!save || !list) return false;
    for (const std::string& dir : {ourFolder(), anchorFolder()}) {
        if (::mkdir(dir.c_str(), 0700) != 0) return false;
        AccountStore store;
        if (store.open(dir) != 0) return false;
        for (int i = 0; i < 20; ++i) store.saveServerAccount(record(i));
    }
    return true;
}

void BM_SaveAccount(benchmark::State& state) {
    for (auto _ : state) {
        AccountStore store;
        bool ok = store.open(ourFolder()) == 0;
        for (int i = 0; ok && i < kPasses; ++i) ok = store.saveServerAccount(record(i)) == 0;
        if (!ok) {
            state.SkipWithError("saveServerAccount failed");
            break;
        }
    }
}

void BM_SqlcipherSave(benchmark::State& state) {
    for (auto _ : state) {
        if (!halvo::bench::runQuietly(
                {"sqlcipher", "-bail", anchorFolder() + "/" + AccountStore::kFileName, ".read " + saveScript()})) {
            state.SkipWithError("sqlcipher failed");
            break;
        }
    }
}

void BM_RecentAccounts(benchmark::State& state) {
    for (auto _ : state) {
        AccountStore store;
        bool ok = store.open(ourFolder()) == 0;
        for (int i = 0; ok && i < kPasses; ++i) {
            std::list<AccountRecord> list;
            ok = store.recentServerAccounts(list, kListed) == 0 && list.size() == kListed &&
                 list.front().password == "pw-Secret-4711";
        }
        if (!ok) {
            state.SkipWithError("recentServerAccounts failed");
            break;
        }
    }
}

void BM_SqlcipherRecent(benchmark::State& state) {
    for (auto _ : state) {
        if (!halvo::bench::runQuietly(
                {"sqlcipher", "-bail", anchorFolder() + "/" + AccountStore::kFileName, ".read " + listScript()})) {
            state.SkipWithError("sqlcipher failed");
            break;
        }
    }
}

HALVO_ONE_PASS_BENCH(BM_SaveAccount);
HALVO_ONE_PASS_BENCH(BM_SqlcipherSave);
HALVO_ONE_PASS_BENCH(BM_RecentAccounts);
HALVO_ONE_PASS_BENCH(BM_SqlcipherRecent);

void removeFiles() {
    for (const std::string& dir : {ourFolder(), anchorFolder()}) {
        std::remove((dir + "/" + AccountStore::kFileName).c_str());
        std::remove((dir + "/" + AccountStore::kFileName + "-journal").c_str());
        ::rmdir(dir.c_str());
    }
    std::remove(saveScript().c_str());
    std::remove(listScript().c_str());
    std::remove((folder() + "/keys/" + platform::SecretStore::kDatabaseKey + ".key").c_str());
    std::remove((folder() + "/keys/" + platform::kDataProtectionSecret + ".key").c_str());
    ::rmdir((folder() + "/keys").c_str());
    ::rmdir(folder().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (!prepare()) {
        std::fprintf(stderr, "could not prepare the account store files\n");
        removeFiles();
        return 1;
    }
    const int rc = halvo::bench::runRatioMain(argc, argv,
                                              {{"1,000 saveAccount", "BM_SaveAccount", "BM_SqlcipherSave"},
                                               {"1,000 recentAccounts of 10", "BM_RecentAccounts", "BM_SqlcipherRecent"}},
                                              [](double ours, double anchor) {
                                                  std::printf("1,000 saves: ours %.1f ms, sqlcipher %.1f ms\n", ours,
                                                              anchor);
                                              });
    removeFiles();
    return rc;
}
