/*
 * Checks the configuration store against real encrypted database files, going through its typed
 * getters and setters and then looking at the rows with the command-line tools. The fixture gives
 * a test a fresh root folder but one key folder for the whole process, since the store is a
 * singleton whose database key is registered once. Tests reach below the getters through
 * appConfigDatabase() and configDatabase() to plant rows that the setters wouldn't write. Later
 * groups cover sealed device passwords, the move of passwords out of a legacy file, and stores
 * that are read-only, locked or closed.
 */
#include "app/halvo_app_config_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "platform/secret_store/secret_store.h"
#include "tests/support/child_process.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/key_registry.h"
#include "util/sql/sqlite.h"

namespace {

using Manager = HalvoAppConfigManager;
using platform::SecretStore;

// The user's database key lives in a key file of this test process; the
// first open registers it for the whole run.
const std::string& keyFolder() {
    // Static, so the folder and the key in it outlast the single tests. A folder per test would
    // bring a new key while the first one is still registered.
    static halvo::test::TempDir folder;
    return folder.path();
}

std::string databaseKey() { return SecretStore::secret(SecretStore::kDatabaseKey); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Opens the singleton store on a root of its own before a test and closes it afterwards, so no
// rows carry over from one test to the next.
class ConfigStore : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setBackend(SecretStore::Backend::KeyFile);
        SecretStore::setKeyFolder(keyFolder());
        store().openDatabases(root_.path());
        store().setDataRootPath(root_.path() + "/");
    }
    void TearDown() override {
        // gtest calls TearDown before it destroys the fixture, so the databases are closed while
        // root_ still exists on disk.
        store().closeDatabases();
        store().setDataRootPath({});
    }
    // Static, so a lambda can call it without capturing the fixture, as the read-only test does.
    static Manager& store() { return Manager::instance(); }
    std::string appConfigPath() const { return root_.file("appconfig.db"); }
    // Reads a file through a separate program with the same key, so a check doesn't depend on the
    // store's own reading code.
    halvo::test::CommandResult sqlcipher(const std::string& db, const std::string& sql) const {
        return halvo::test::sqlcipher(db, sql, databaseKey());
    }
    halvo::test::TempDir root_;
};

TEST_F(ConfigStore, FreshRootMakesTwoKeyedPrivateDatabases) {
    // The two writes land in different files: the tray setting in appconfig.db, the CPU type in
    // config.db. The row checks below rely on that split.
    ASSERT_EQ(store().setTrayOnClose(1), 0);
    ASSERT_EQ(store().setCpuType("Ryzen"), 0);
    for (const char* name : {"config.db", "appconfig.db"}) {
        const std::string path = root_.file(name);
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0) << name;
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for group and others.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
        // The plain sqlite3 tool has no key, so its failure shows that the file is encrypted.
        auto plain = halvo::test::runCommand({"sqlite3", path, ".tables"});
        EXPECT_NE(plain.exitCode, 0) << name << ": " << plain.out;
    }
    EXPECT_EQ(sqlcipher(appConfigPath(), "SELECT Key FROM KeyValue;").out, "win/tray_on_close\n");
    EXPECT_EQ(sqlcipher(root_.file("config.db"), "SELECT Key, StringValue FROM KeyValue;").out,
              "CPUType|Ryzen\n");
}

// Every key of the table, read on a fresh root through its getter, gives the
// table's default; a group getter leaves its output as the caller preset it.
TEST_F(ConfigStore, EveryKeyYieldsItsDefaultOnAFreshRoot) {
    // Marks a variable the getter left alone: 77 coming back means that nothing was assigned.
    constexpr int kPreset = 77;
    auto presetInt = [](const std::function<void(int*)>& read) {
        int v = kPreset;
        read(&v);
        return v;
    };
    auto presetText = [](const std::function<void(std::string*)>& read) {
        std::string v = "preset";
        read(&v);
        return v;
    };
    Manager& s = store();
    // Maps a key of the table to a call that reads it and returns the result as text, so integers
    // and strings compare alike. A group getter gets null for the outputs not under test. Keys
    // with a placeholder are read through a sample name, such as "AA:BB" for a device or "GPU3"
    // for a card.
    const std::map<std::string, std::function<std::string()>> kGetters = {
        {"alertMessageRemind/popup", [&] { return std::to_string(presetInt([&](int* v) { s.alertMessageRemind(v, nullptr, nullptr); })); }},
        {"alertMessageRemind/sound", [&] { return std::to_string(presetInt([&](int* v) { s.alertMessageRemind(nullptr, v, nullptr); })); }},
        {"alertMessageRemind/alarmSoundType", [&] { return std::to_string(presetInt([&](int* v) { s.alertMessageRemind(nullptr, nullptr, v); })); }},
        {"BubblePopupRemind", [&] { return presetText([&](std::string* v) { s.bubbleRemind(v, nullptr); }); }},
        {"BubbleSoundRemind", [&] { return std::to_string(presetInt([&](int* v) { s.bubbleRemind(nullptr, v); })); }},
        {"appVersionDownload/versionCode", [&] { return std::to_string(presetInt([&](int* v) { s.readDownloadedVersion(v, nullptr, nullptr, nullptr); })); }},
        {"appVersionDownload/versionName", [&] { return presetText([&](std::string* v) { s.readDownloadedVersion(nullptr, v, nullptr, nullptr); }); }},
        {"appVersionDownload/versionFilename", [&] { return presetText([&](std::string* v) { s.readDownloadedVersion(nullptr, nullptr, v, nullptr); }); }},
        {"appVersionDownload/versionFileMD5", [&] { return presetText([&](std::string* v) { s.readDownloadedVersion(nullptr, nullptr, nullptr, v); }); }},
        {"appVersionRemind/versionCode", [&] { return std::to_string(presetInt([&](int* v) { s.readVersionRemind(v, nullptr, nullptr); })); }},
        {"appVersionRemind/versionName", [&] { return presetText([&](std::string* v) { s.readVersionRemind(nullptr, v, nullptr); }); }},
        {"appVersionRemind/remindDate", [&] { return std::to_string(presetInt([&](int* v) { s.readVersionRemind(nullptr, nullptr, v); })); }},
        {"appVersionRemind/nextRemindPeriod", [&] { return std::to_string(s.nextRemindPeriod()); }},
        {"GUID", [&] { return s.guid(); }},
        {"decodeMode", [&] { return std::to_string(s.decodeMode()); }},
        {"dev%s/password", [&] { return s.devicePassword("AA:BB"); }},
        {"dev%s/IsAuthenticationCompleted", [&] { return std::to_string(s.isAuthenticationCompleted("AA:BB")); }},
        {"dev%s/PwdCorrect", [&] { return std::to_string(s.isPasswordCorrect("AA:BB")); }},
        {"dev%s/fishEyeDisplayMode", [&] { return std::to_string(s.fishEyeDisplayMode("D1")); }},
        {"dev%s/fishEyeInstallStyle", [&] { return std::to_string(s.fishEyeInstallStyle("D1")); }},
        {"/downloadLocalPath", [&] { return s.downloadLocalPath(); }},
        {"/downloadMode", [&] { return std::to_string(s.downloadMode()); }},
        {"/downloadSettingRemember", [&] { return std::to_string(s.downloadSettingRemember()); }},
        {"externalDataPath", [&] { return s.externalDataPath(); }},
        {"isLastLoginCloud", [&] { return std::to_string(s.lastLoginCloud()); }},
        {"server/ip", [&] { return presetText([&](std::string* v) { s.serverAddress(v, nullptr); }); }},
        {"server/port", [&] { return std::to_string(presetInt([&](int* v) { s.serverAddress(nullptr, v); })); }},
        {"win/tray_on_close", [&] { return std::to_string(s.trayOnClose()); }},
        {"cloud/portalUrl", [&] { return s.cloudPortalUrl(); }},
        {"BtnSyncTeach", [&] { return std::to_string(s.btnSyncTeach()); }},
        {"CustomLayoutTeach", [&] { return std::to_string(s.customLayoutTeach()); }},
        {"CustomLayoutTip", [&] { return std::to_string(s.customLayoutTip()); }},
        {"DragTimelineTeach", [&] { return std::to_string(s.dragTimelineTeach()); }},
        {"FishEyeTeach", [&] { return std::to_string(s.fishEyeTeach()); }},
        {"isGotHardwareInfo", [&] { return std::to_string(s.isGotHardwareInfo()); }},
        {"CPUType", [&] { return s.cpuType(); }},
        {"motherboard", [&] { return s.motherboard(); }},
        {"RAM", [&] { return s.ram(); }},
        {"GPUCount", [&] { return std::to_string(s.gpuCount()); }},
        {"GPU%d", [&] { return s.hardwareText("GPU3"); }},
        {"statistics/accessKeyId", [&] { return s.statisticsAccessKeyId(); }},
        {"statistics/signingSecret", [&] { return s.statisticsSigningSecret(); }},
        {"statistics/endpoint", [&] { return s.statisticsEndpoint(); }},
        {"update/packageName", [&] { return s.updatePackageName(); }},
        {"update/platform", [&] { return s.updatePlatform(); }},
        {"update/installerPublicKey", [&] { return s.installerPublicKey(); }},
        {"device/cameraPublicKey", [&] { return s.cameraPublicKey(); }},
        {"device/recorderPublicKey", [&] { return s.recorderPublicKey(); }},
    };
    // Together with the lookup in the loop this ties both lists: a key added to the table without
    // a getter here fails the test, and so does a getter whose key left the table.
    ASSERT_EQ(kGetters.size(), Manager::keyTable().size());
    for (const auto& spec : Manager::keyTable()) {
        auto getter = kGetters.find(spec.key);
        ASSERT_NE(getter, kGetters.end()) << spec.key;
        // Three cases: a key marked preset must leave the caller's value, so "77" or "preset" is
        // expected; another integer key gives its intDefault as text; the rest give textDefault.
        std::string expected = spec.preset ? (spec.type == Manager::ValueType::Int ? std::to_string(kPreset) : "preset")
                               : spec.type == Manager::ValueType::Int ? std::to_string(spec.intDefault)
                                                                      : std::string(spec.textDefault);
        EXPECT_EQ(getter->second(), expected) << spec.key;
    }
    // Nothing was written by reading.
    EXPECT_EQ(sqlcipher(appConfigPath(), "SELECT count(*) FROM KeyValue;").out, "0\n");
}

// Integers and texts sit in separate columns of a row, IntValue and StringValue, so a value stored
// under the wrong type isn't converted but counts as absent.
TEST_F(ConfigStore, ValuesReadBackOnlyAsTheTypeTheirKeyHolds) {
    store().setServerAddress("10.0.0.1", 8443);
    std::string ip;
    int port = 0;
    store().serverAddress(&ip, &port);
    EXPECT_EQ(ip, "10.0.0.1");
    EXPECT_EQ(port, 8443);
    std::string ipByReference;
    int portByReference = 0;
    // The overload taking references must give the same answer as the one taking pointers.
    store().serverAddress(ipByReference, portByReference);
    EXPECT_EQ(ipByReference, "10.0.0.1");
    EXPECT_EQ(portByReference, 8443);

    // A text under an integer key, and an integer under a text key, read the default.
    ASSERT_EQ(store().appConfigDatabase().setString("win/tray_on_close", "1"), 0);
    // The text "1" went into the string column, so the integer read finds nothing and gives 0, not
    // 1.
    EXPECT_EQ(store().trayOnClose(), 0);
    ASSERT_EQ(store().appConfigDatabase().setString("isLastLoginCloud", "1"), 0);
    EXPECT_EQ(store().lastLoginCloud(), -1);
    ASSERT_EQ(store().configDatabase().setInt("CPUType", 5), 0);
    EXPECT_EQ(store().cpuType(), "Unknown");
    // An empty text can be stored without an error, yet it reads back as the default, just like a
    // missing row.
    ASSERT_EQ(store().setCpuType(""), 0);
    EXPECT_EQ(store().cpuType(), "Unknown");

    // Quotes in device keys and values are stored as given.
    store().setFishEyeDisplayMode(4, "dev'ice\"1");
    EXPECT_EQ(store().fishEyeDisplayMode("dev'ice\"1"), 4);
    EXPECT_EQ(store().setExternalDataPath("/home/o'neil/Quorvex HalvoClient/"), 0);
    EXPECT_EQ(store().externalDataPath(), "/home/o'neil/Quorvex HalvoClient/");
}

// Integers that are not 32-bit numbers (a damaged file, another program's
// row) read as the key's default, and a group getter leaves its variable.
TEST_F(ConfigStore, IntegersThatDoNotReadAsIntYieldTheDefault) {
    // The value is an SQL literal pasted into the statement as it stands, which is why the texts
    // bring their own quotes and the blob its x prefix.
    struct Row {
        const char* name;
        const char* value;
    };
    const Row rows[] = {
        {"a word", "'abc'"},
        {"an empty text", "''"},
        {"past the int range", "4294967296"},
        {"below the int range", "-2147483649"},
        {"a blob", "x'01'"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const char* key : {"devMAC1/PwdCorrect", "devD1/fishEyeDisplayMode", "isLastLoginCloud",
                                "appVersionRemind/nextRemindPeriod", "server/port"}) {
            // Written as raw SQL because setInt takes an int and couldn't produce these rows. The
            // two numbers lie just where cutting to 32 bits would hide the damage: 4294967296
            // would turn into 0 and -2147483649 into 2147483647, both plausible settings.
            const std::string sql = std::string("REPLACE INTO KeyValue (Key, IntValue) VALUES ('") + key + "', " +
                                    r.value + ");";
            ASSERT_EQ(store().appConfigDatabase().execSql(sql, nullptr, nullptr), 0) << sql;
        }
        ASSERT_EQ(store().configDatabase().execSql(
                      std::string("REPLACE INTO KeyValue (Key, IntValue) VALUES ('GPUCount', ") + r.value + ");",
                      nullptr, nullptr),
                  0);
        // The default here is 1, unlike the -1 of the keys below, so a device with a damaged row
        // still counts as having a correct password.
        EXPECT_EQ(store().isPasswordCorrect("MAC1"), 1);
        EXPECT_EQ(store().fishEyeDisplayMode("D1"), -1);
        EXPECT_EQ(store().lastLoginCloud(), -1);
        EXPECT_EQ(store().nextRemindPeriod(), -1);
        EXPECT_EQ(store().gpuCount(), -1);
        // The caller's 554 must survive, since a group getter assigns an output only when it has a
        // usable value.
        std::string ip = "kept";
        int port = 554;
        store().serverAddress(&ip, &port);
        EXPECT_EQ(port, 554);
    }
}

// The deployment values are written only under their own keys.
TEST_F(ConfigStore, DeploymentTextsWriteOnlyTheirKeys) {
    EXPECT_EQ(store().setDeploymentText("statistics/accessKeyId", std::string(32, 'a')), 0);
    EXPECT_EQ(store().setDeploymentText("statistics/endpoint", "https://stats.example.test"), 0);
    EXPECT_EQ(store().setDeploymentText("update/platform", "LINUX"), 0);
    EXPECT_EQ(store().statisticsAccessKeyId(), std::string(32, 'a'));
    EXPECT_EQ(store().statisticsEndpoint(), "https://stats.example.test");
    EXPECT_EQ(store().updatePlatform(), "LINUX");
    // GUID is a key of the table but not a deployment one, so it is refused with -1 and guid()
    // below still reads empty. A null key is refused in the same way.
    EXPECT_EQ(store().setDeploymentText("GUID", "x"), -1);
    EXPECT_EQ(store().setDeploymentText(nullptr, "x"), -1);
    EXPECT_EQ(store().guid(), "");
}

TEST_F(ConfigStore, EmptyTextsOfAGroupKeepWhatIsStored) {
    store().saveDownloadedVersion(60, "2.1.0", "/tmp/setup.exe", "abc");
    // The integer is replaced, 60 by 63, while the three empty texts are skipped. The group
    // therefore holds the new code beside the old name, file and checksum.
    store().saveDownloadedVersion(63, "", "", "");
    int code = 0;
    std::string name, file, md5;
    store().readDownloadedVersion(&code, &name, &file, &md5);
    EXPECT_EQ(code, 63);
    EXPECT_EQ(name, "2.1.0");
    EXPECT_EQ(file, "/tmp/setup.exe");
    EXPECT_EQ(md5, "abc");

    // No name was ever stored under this group, so skipping the empty one leaves no row and the
    // reader keeps the caller's "kept". The date fits a 32-bit int, whose largest value is
    // 2147483647.
    store().saveVersionRemind(63, "", 1700000000);
    int remindCode = 0, date = 0;
    std::string remindName = "kept";
    store().readVersionRemind(&remindCode, &remindName, &date);
    EXPECT_EQ(remindCode, 63);
    EXPECT_EQ(remindName, "kept");
    EXPECT_EQ(date, 1700000000);
}

// A removal matches by prefix, but the characters of the device key count literally.
TEST_F(ConfigStore, RemovingADeviceKeyTakesLongerKeysOfTheSamePrefix) {
    store().setPasswordCorrect("AB", 0);
    store().setPasswordCorrect("ABC", 0);
    store().setPasswordCorrect("A%", 0);
    // If the percent sign acted as an SQL wildcard, this call would take the rows of AB and ABC
    // too. It removes just the row of "A%", which then reads its default 1, while AB keeps its 0.
    EXPECT_EQ(store().removePasswordCorrect("A%"), 0);
    EXPECT_EQ(store().isPasswordCorrect("A%"), 1);
    EXPECT_EQ(store().isPasswordCorrect("AB"), 0);
    // This key begins with "devAB/PwdCorrect", so removing AB takes it along. "devABC/PwdCorrect"
    // differs at the sixth character, C against the slash, and stays.
    store().appConfigDatabase().setInt("devAB/PwdCorrectOld", 0);
    EXPECT_EQ(store().removePasswordCorrect("AB"), 0);
    EXPECT_EQ(sqlcipher(appConfigPath(), "SELECT Key FROM KeyValue ORDER BY Key;").out, "devABC/PwdCorrect\n");
}

TEST_F(ConfigStore, DevicePasswordsAreSealedAtRest) {
    ASSERT_EQ(store().setDevicePassword("AA:BB:CC", "pass123"), 0);
    EXPECT_EQ(store().devicePassword("AA:BB:CC"), "pass123");
    store().closeDatabases();
    // The file is encrypted as a whole, so this search alone doesn't prove that the password is
    // sealed. The decrypted row checked below does: even with the database key the text isn't
    // readable there.
    EXPECT_EQ(readFile(appConfigPath()).find("pass123"), std::string::npos);
    store().openDatabases(root_.path());
    const std::string sealed = sqlcipher(appConfigPath(), "SELECT StringValue FROM KeyValue;").out;
    EXPECT_EQ(sealed.find("pass123"), std::string::npos);
    EXPECT_EQ(store().devicePassword("AA:BB:CC"), "pass123");

    // A plain value of an earlier version comes back unchanged, sealed at the next write.
    store().appConfigDatabase().setString("devOLD/password", "plain-old");
    EXPECT_EQ(store().devicePassword("OLD"), "plain-old");
    // The argument is evaluated first, so the plain text is read and then written back in sealed
    // form; the raw row below must differ from it.
    store().setDevicePassword("OLD", store().devicePassword("OLD"));
    std::string raw;
    store().appConfigDatabase().getString("devOLD/password", &raw);
    EXPECT_NE(raw, "plain-old");
    EXPECT_EQ(store().devicePassword("OLD"), "plain-old");

    // A damaged block is returned as stored.
    raw[raw.size() / 2] = raw[raw.size() / 2] == 'A' ? 'B' : 'A';
    // The swap above is sure to change the text: an 'A' in the middle becomes 'B', and anything
    // else becomes 'A'.
    store().appConfigDatabase().setString("devOLD/password", raw);
    EXPECT_EQ(store().devicePassword("OLD"), raw);
}

// Adds an older password file to the fixture. It has the same file name as the current database
// but lies in a subfolder, with its own table and column names.
class LegacyPasswords : public ConfigStore {
protected:
    std::string legacyPath() const { return root_.file("database/appconfig.db"); }
    // Builds the file with the plain sqlite3 tool, so it starts out unencrypted. A doubled quote
    // in SQL stands for one, so the first key is devD'1/password. The hint row shares its prefix,
    // and D2 is a second device that a move of D'1 must leave alone.
    void makeLegacy() {
        ASSERT_EQ(mkdir(root_.file("database").c_str(), 0700), 0);
        auto made = halvo::test::runCommand(
            {"sqlite3", legacyPath()},
            "CREATE TABLE LumNVRAM (LumKEY TEXT PRIMARY KEY, StringValue TEXT);"
            "INSERT INTO LumNVRAM VALUES ('devD''1/password', 'old''pw');"
            "INSERT INTO LumNVRAM VALUES ('devD''1/passwordHint', 'x');"
            "INSERT INTO LumNVRAM VALUES ('devD2/password', 'second');");
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
};

TEST_F(LegacyPasswords, MovesOneDeviceAndEncryptsTheLegacyFile) {
    makeLegacy();
    // The first argument is the name the password is stored under from now on, the second the name
    // it had in the legacy file.
    EXPECT_EQ(store().devicePasswordWithLegacy("MAC1", "D'1"), "old'pw");
    EXPECT_EQ(store().devicePassword("MAC1"), "old'pw");
    // A successful move also marks the device as authenticated; MAC3 below, for which nothing was
    // found, stays at 0.
    EXPECT_EQ(store().isAuthenticationCompleted("MAC1"), 1);
    // The moved rows are gone, the other device's row stays, in a file a plain reader no longer opens.
    EXPECT_NE(halvo::test::runCommand({"sqlite3", legacyPath(), "SELECT * FROM LumNVRAM;"}).exitCode, 0);
    // The legacy file now opens with the database key. The hint row went with the password because
    // it matches the same prefix, and the row of D2 is still there.
    EXPECT_EQ(sqlcipher(legacyPath(), "SELECT LumKEY, StringValue FROM LumNVRAM;").out, "devD2/password|second\n");
    // A stored password wins without touching the legacy file again.
    EXPECT_EQ(store().devicePasswordWithLegacy("MAC1", "D2"), "old'pw");
    // This second move starts from a legacy file that is already encrypted, so the lookup has to
    // cope with both states of the file.
    EXPECT_EQ(store().devicePasswordWithLegacy("MAC2", "D2"), "second");
    EXPECT_EQ(store().devicePasswordWithLegacy("MAC3", "none"), "");
    EXPECT_EQ(store().isAuthenticationCompleted("MAC3"), 0);
}

// The legacy rows may go only after the password is stored in its new place; otherwise a failed
// write would lose it for good.
TEST_F(LegacyPasswords, AMoveThatCannotBeStoredKeepsTheLegacyRows) {
    makeLegacy();
    // appconfig.db cannot take the password: the legacy rows must stay for the next try.
    store().closeDatabases();
    // The password is still handed to the caller, although the closed store can't keep it.
    EXPECT_EQ(store().devicePasswordWithLegacy("MAC1", "D'1"), "old'pw");
    // The keyed tool can list the rows, so the file was encrypted even though the move failed. The
    // quote sorts before the digit 2, which gives this order.
    EXPECT_EQ(sqlcipher(legacyPath(), "SELECT LumKEY FROM LumNVRAM ORDER BY LumKEY;").out,
              "devD'1/password\ndevD'1/passwordHint\ndevD2/password\n");
    store().openDatabases(root_.path());
    // The retry works on the file as the failed attempt left it, and this time the rows of D'1
    // disappear.
    EXPECT_EQ(store().devicePasswordWithLegacy("MAC1", "D'1"), "old'pw");
    EXPECT_EQ(store().devicePassword("MAC1"), "old'pw");
    EXPECT_EQ(sqlcipher(legacyPath(), "SELECT LumKEY FROM LumNVRAM;").out, "devD2/password\n");
}

TEST_F(LegacyPasswords, NoLegacyFileOrAnUnreadableOneGivesNothing) {
    EXPECT_EQ(store().devicePasswordWithLegacy("MAC1", "D1"), "");
    struct stat info {};
    // The lookup must not create an empty legacy file as a side effect, as opening a path with
    // SQLite does by default.
    EXPECT_NE(stat(legacyPath().c_str(), &info), 0);
    ASSERT_EQ(mkdir(root_.file("database").c_str(), 0700), 0);
    std::ofstream(legacyPath()) << "not a database";
    // A damaged legacy file gives the same answer as a missing one, an empty password and no error
    // to the caller.
    EXPECT_EQ(store().devicePasswordWithLegacy("MAC1", "D1"), "");
}

TEST_F(ConfigStore, ReadOnlyDatabaseReportsFailedWritesAndDefaults) {
    // Written while the folder is still writable, so the read-only part has a stored value to
    // find.
    store().setDecodeMode(1);
    store().closeDatabases();
    const std::string root = root_.path();
    // The body reports by number: 0 for success, 10 when the read-only mount can't be made, and 1
    // to 3 for the check that failed. Reads of stored values must go on working; only the write
    // has to fail.
    auto run = halvo::test::runInMountNamespace([&root] {
        if (!halvo::test::bindReadOnly(root)) return 10;
        store().openDatabases(root);
        if (store().setTrayOnClose(1) >= 0) return 1;
        if (store().trayOnClose() != 0) return 2;
        if (store().decodeMode() != 1) return 3;
        store().closeDatabases();
        return 0;
    });
    // Without the means to make a mount namespace the test is skipped, not failed.
    if (!run.available) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.result, 0);
    store().openDatabases(root_.path());
}

// Another connection holding appconfig.db in a write transaction: a write
// is reported as failed at once, never as saved, and a read yields the
// default; both work again once the lock is gone.
TEST_F(ConfigStore, LockedDatabaseReportsFailedWritesAndDefaults) {
    ASSERT_EQ(store().setTrayOnClose(1), 0);
    kutil::sql::SQLite other;
    const std::string spec = kutil::sql::KeyRegistry::keySpec(databaseKey());
    // The second connection needs the same key, in the form KeyRegistry gives it, or it couldn't
    // read the file it is about to lock.
    ASSERT_EQ(other.openWithKey(appConfigPath().c_str(), spec.data(), int(spec.size())), 0);
    // EXCLUSIVE takes the lock at once; a plain BEGIN would wait for the first statement and leave
    // the store free to write.
    ASSERT_EQ(other.execDb("BEGIN EXCLUSIVE;", nullptr, nullptr), 0);
    EXPECT_LT(store().setTrayOnClose(0), 0);
    // The stored value is 1, so the 0 here is the default and shows that the read was refused, not
    // answered from the row.
    EXPECT_EQ(store().trayOnClose(), 0);
    ASSERT_EQ(other.execDb("COMMIT;", nullptr, nullptr), 0);
    EXPECT_EQ(store().trayOnClose(), 1) << "the refused write changed nothing";
    EXPECT_EQ(store().setTrayOnClose(0), 0);
    // The stored 0 equals the default, so the return value checked above is what shows that this
    // write succeeded.
    EXPECT_EQ(store().trayOnClose(), 0);
}

// Uses no fixture, since it needs a store without open databases.
TEST(ConfigStoreClosed, UnopenedStoreYieldsDefaultsAndFailsWrites) {
    Manager& s = Manager::instance();
    // Earlier tests in the same process use the same singleton, so it is closed here whatever
    // state they left it in.
    s.closeDatabases();
    EXPECT_LT(s.setTrayOnClose(1), 0);
    EXPECT_LT(s.setExternalDataPath("/x"), 0);
    EXPECT_EQ(s.trayOnClose(), 0);
    EXPECT_EQ(s.cpuType(), "Unknown");
    // The terminal description is filled in even with no database open, so callers get these fixed
    // values instead of empty texts.
    EXPECT_EQ(s.terminalInfo().osType, "Windows");
    EXPECT_EQ(s.terminalInfo().platformCode, "WIN");
    EXPECT_EQ(s.terminalInfo().clientModel, "HalvoSystem_Windows");
}

}  // namespace
