// The reminder rules on a clock of the test's own, read from and written to
// the configuration store, and the installer's file name from its URL.

#include "app/version/version_remind.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "app/halvo_app_config_manager.h"
#include "app/version/halvo_version_manager.h"
#include "app/version/version_manager.h"
#include "tests/app/main_window/app_config_fixture.h"
#include "tests/support/zone_guard.h"

namespace {

using kapp::version::RemindAlways;
using kapp::version::RemindIgnoreToday;
using kapp::version::RemindIgnoreVersion;

// A local wall-clock moment in seconds since 1970.
int64_t local(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

// Days are the local calendar's: a zone far from UTC shows a comparison of
// UTC days.
class Reminders : public ::testing::Test {
protected:
    halvo::test::ZoneGuard zone{"Asia/Shanghai"};
    halvo::test::AppConfigFolder config;
    const int64_t now = local(2026, 3, 15, 0, 30);
};

TEST_F(Reminders, ModesAgainstTheStoredShowing) {
    const struct {
        const char* name;
        int mode;
        int storedCode;
        int64_t storedDate;
        int newestCode;
        bool due;
    } cases[] = {
        {"every answer", RemindAlways, 64, now, 64, true},
        {"ignored today, shown yesterday 23:59", RemindIgnoreToday, 64, local(2026, 3, 14, 23, 59), 64, true},
        {"ignored today, shown earlier today", RemindIgnoreToday, 64, local(2026, 3, 15, 0, 1), 64, false},
        {"ignored today, shown in a previous year", RemindIgnoreToday, 64, local(2025, 11, 20, 9, 0), 64, true},
        {"ignored today, shown on a later day", RemindIgnoreToday, 64, local(2026, 3, 16, 9, 0), 64, false},
        {"ignored version, the same code", RemindIgnoreVersion, 64, now, 64, false},
        {"ignored version, a higher code offered", RemindIgnoreVersion, 64, now, 65, true},
        {"ignored version, a lower code offered", RemindIgnoreVersion, 65, now, 64, false},
        {"unknown mode", 3, 0, 0, 64, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kapp::version::remindDue(c.mode, c.storedCode, c.storedDate, c.newestCode, now), c.due);

        // The same through the store, on the manager's clock.
        auto& store = config.config();
        ASSERT_EQ(store.setNextRemindPeriod(c.mode), 0);
        ASSERT_EQ(store.saveVersionRemind(c.storedCode, {}, static_cast<int>(c.storedDate)), 0);
        auto manager = std::make_shared<HalvoVersionManager>(HalvoVersionManager::Settings{}, [this] { return now; });
        EXPECT_EQ(manager->reminderDue(c.newestCode), c.due);
    }
}

TEST_F(Reminders, AbsentModeIsStoredAsEveryAnswer) {
    auto& store = config.config();
    ASSERT_EQ(store.nextRemindPeriod(), -1);
    auto manager = std::make_shared<HalvoVersionManager>(HalvoVersionManager::Settings{}, [this] { return now; });
    EXPECT_TRUE(manager->reminderDue(64));
    EXPECT_EQ(store.nextRemindPeriod(), 0);
}

TEST_F(Reminders, ShowingAndChoicesAreStored) {
    auto manager = std::make_shared<HalvoVersionManager>(HalvoVersionManager::Settings{}, [this] { return now; });
    ASSERT_EQ(manager->recordReminderShown(64), 0);
    manager->setRemindMode(RemindIgnoreToday);
    int code = 0, date = 0;
    std::string name = "kept";
    config.config().readVersionRemind(&code, &name, &date);
    EXPECT_EQ(code, 64);
    EXPECT_EQ(date, static_cast<int>(now));
    EXPECT_EQ(name, "kept");  // never written with a name
    EXPECT_FALSE(manager->reminderDue(64));
    manager->setRemindMode(RemindIgnoreVersion);
    EXPECT_FALSE(manager->reminderDue(64));
    EXPECT_TRUE(manager->reminderDue(65));

    // The check page opened before any answer knows no newest version: the
    // skipped one stays skipped.
    ASSERT_EQ(manager->recordReminderShown(0), 0);
    config.config().readVersionRemind(&code, &name, &date);
    EXPECT_EQ(code, 64);
    EXPECT_FALSE(manager->reminderDue(64));
    EXPECT_TRUE(manager->reminderDue(65));
}

TEST(InstallerFileName, LastPathSegmentCleaned) {
    using namespace std::string_literals;
    const struct {
        std::string url;
        const char* name;
    } cases[] = {
        {"https://cdn.halvo.test/rel/HalvoClient-2.0.64.exe", "HalvoClient-2.0.64.exe"},
        {"https://h/a/../../evil?x=1", "evil"},
        {"https://h/setup.exe#part", "setup.exe"},
        {"https://h/dir/?name=setup.exe", "HalvoClientSetup"},
        {"https://h", "HalvoClientSetup"},
        {"https://h/..", "HalvoClientSetup"},
        {"https://h/a/.", "HalvoClientSetup"},
        {"https://h/a:b*c|d.exe", "abcd.exe"},
        {"setup.exe", "setup.exe"},
        // A NUL byte ends the name for the file system: the name the client's
        // own files are told by must be the whole name.
        {"htt:/er h'test/..\0\3\0\0\0\4\0\0\0\xff\xffinstaller "s, "..\3\4\xff\xffinstaller "},
        {"https://h/lumds.db\0.exe"s, "lumds.db.exe"},
        {"https://h/\0\0"s, "HalvoClientSetup"},
    };
    for (const auto& c : cases) EXPECT_EQ(kapp::version::installerFileName(c.url), c.name) << c.url;
}

}  // namespace
