/*
 * Drives the system settings page through its named child widgets and checks what reaches the
 * configuration, the autostart entry and the toasts. Each test gets its own configuration folder
 * and its own XDG_CONFIG_HOME, so nothing touches the user's real autostart folder. A test sets
 * the stored state, builds a page, clicks, ends it through finish(), then reads the stores back.
 * The page is built after the stored values are set, because it shows them as it opens.
 */
#include "app/main_window/setting_option_widget.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStringList>
#include <QSystemTrayIcon>
#include <cstdlib>

#include "app/system_services.h"
#include "tests/app/main_window/app_config_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

// The page with its toasts kept instead of shown.
class RecordingOptionWidget : public SettingOptionWidget {
public:
    // The prefix lets one list prove the kind, the text and the number of toasts together.
    void showSuccessToast(const QString& text, int) override { toasts << "ok:" + text; }
    void showErrorToast(const QString& text, int) override { toasts << "error:" + text; }
    QStringList toasts;
};

template <typename T>
T* child(QWidget& page, const char* name) {
    T* widget = page.findChild<T*>(QString::fromLatin1(name));
    // A missing widget is reported by name, but the null pointer is still returned to the caller.
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// The autostart folder of the test's own for as long as the object lives.
class AutostartHome {
public:
    AutostartHome() {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // The value is copied because a later setenv may invalidate the pointer from getenv. had_
        // keeps an unset variable apart from one set to an empty string, so the destructor can
        // restore either.
        if (old) {
            old_ = old;
            had_ = true;
        }
        setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
    }
    // Runs before home_ is destroyed, so the variable stops naming the folder before the folder
    // object goes.
    ~AutostartHome() {
        if (had_) setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }
    std::string entryPath() const { return home_.path() + "/autostart/" + kAutostartEntryName; }

private:
    halvo::test::TempDir home_;
    std::string old_;
    bool had_ = false;
};

// The program of an entry's Exec line with its quotes and %% undone; enough
// for program paths without backslashes (the writer's own test covers those).
QString execProgram(const QString& entry) {
    for (const QString& line : entry.split('\n')) {
        if (!line.startsWith("Exec=")) continue;
        // An entry line Exec="/opt/a%%b" gives "/opt/a%b" with its quotes here, and the loop below
        // strips them to /opt/a%b. An unquoted value is returned whole, including any arguments.
        QString value = line.mid(5).replace("%%", "%");
        if (!value.startsWith('"')) return value;
        QString program;
        for (int i = 1; i < value.size() && value[i] != '"'; ++i) {
            // A backslash is dropped and the character after it taken as it is, so an escaped
            // quote does not end the program.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            program += value[i];
        }
        return program;
    }
    return {};
}

class SettingOptionPage : public ::testing::Test {
protected:
    static HalvoAppConfigManager& config() { return halvo::test::AppConfigFolder::config(); }
    // Clicks btnSave or btnCancel; the code the page finished with, -1 for none.
    static int finish(RecordingOptionWidget& page, const char* button) {
        QSignalSpy done(&page, &LumTitleAbstractWidget::signalSimulateDone);
        child<QPushButton>(page, button)->click();
        // Exactly one signal counts: a page that finishes twice gives -1, just like one that never
        // finishes.
        return done.count() == 1 ? done.at(0).at(0).toInt() : -1;
    }
    halvo::test::AppConfigFolder folder_;
    // Built before the test body runs, so the variable is already redirected when a test creates
    // its first page.
    AutostartHome autostart_;
};

// The two pages live in separate scopes, so the second can learn of the ticked box only from what
// the first one stored.
TEST_F(SettingOptionPage, TheAutostartEntryNamesTheQuotedProgramAndIsRemovedWhenUnchecked) {
    {
        RecordingOptionWidget page;
        EXPECT_FALSE(child<QCheckBox>(page, "checkBoxAutoBoot")->isChecked());
        child<QCheckBox>(page, "checkBoxAutoBoot")->setChecked(true);
        EXPECT_EQ(finish(page, "btnSave"), 1);
    }
    QFile entry(QString::fromStdString(autostart_.entryPath()));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly)) << autostart_.entryPath();
    const QString text = QString::fromUtf8(entry.readAll());
    const QString program = SettingOptionWidget::programFilePath();
    // execProgram() returns an empty string when there is no Exec line; without this check two
    // empty strings would compare equal below.
    ASSERT_FALSE(program.isEmpty());
    EXPECT_EQ(execProgram(text), program) << text.toStdString();
    // The validator is an optional tool; where it is not installed, only the Exec comparison
    // judges the entry.
    if (halvo::test::haveProgram("desktop-file-validate")) {
        auto valid = halvo::test::runCommand({"desktop-file-validate", autostart_.entryPath()});
        EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
    }
    {
        RecordingOptionWidget page;
        EXPECT_TRUE(child<QCheckBox>(page, "checkBoxAutoBoot")->isChecked());
        child<QCheckBox>(page, "checkBoxAutoBoot")->setChecked(false);
        EXPECT_EQ(finish(page, "btnSave"), 1);
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(autostart_.entryPath())));
}

TEST_F(SettingOptionPage, SavingStoresDecodingAndTheCloseAction) {
    // Stored decode mode 0 means hardware decoding and 1 software. In "software shown, hardware
    // chosen" the stored 1 opens the box unchecked, ticking it and saving stores 0. The rows share
    // one configuration, so the row with -1 has to come first, while nothing is stored yet.
    struct Case {
        const char* name;
        int storedDecode;      // before the page opens; -1 none stored (first row only)
        bool hardwareShown;    // checkBoxHWDecode as it opens
        bool hardwareChosen;
        int windowCloseToTray; // what the main window hands in
        const char* clicked;   // radio clicked before saving, or null
        int decodeStored;
        int trayStored;
    };
    const Case cases[] = {
        {"fresh, keep", -1, true, true, 0, nullptr, 0, 0},
        {"software chosen", 0, true, false, 0, nullptr, 1, 0},
        {"software shown, hardware chosen", 1, false, true, 0, nullptr, 0, 0},
        {"tray kept", 0, true, true, 1, nullptr, 0, 1},
        {"tray, quit chosen", 0, true, true, 1, "btnQuit", 0, 0},
        {"quit, tray chosen", 0, true, true, 0, "btnTray", 0, 1},
        {"tray clicked twice stays", 0, true, true, 1, "btnTray", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.storedDecode >= 0) {
            ASSERT_EQ(config().setDecodeMode(c.storedDecode), 0);
        }
        RecordingOptionWidget page;
        auto* hardware = child<QCheckBox>(page, "checkBoxHWDecode");
        EXPECT_EQ(hardware->isChecked(), c.hardwareShown);
        hardware->setChecked(c.hardwareChosen);
        // The close action comes from the caller, not from the configuration: before "tray kept"
        // the stored value is 0, yet handing in 1 must check btnTray.
        page.setCloseToTray(c.windowCloseToTray);
        EXPECT_EQ(child<QRadioButton>(page, "btnTray")->isChecked(), c.windowCloseToTray == 1);
        EXPECT_EQ(child<QRadioButton>(page, "btnQuit")->isChecked(), c.windowCloseToTray == 0);
        if (c.clicked) {
            auto* radio = child<QRadioButton>(page, c.clicked);
            // click() does nothing on a disabled button.
            radio->setEnabled(true);  // no tray under the offscreen screen
            radio->click();
        }
        // Asked before saving: the page's answer follows the radio at once, while the stored value
        // changes only with btnSave.
        EXPECT_EQ(page.isCloseToTray(), c.trayStored == 1);
        EXPECT_EQ(finish(page, "btnSave"), 1);
        EXPECT_EQ(config().decodeMode(), c.decodeStored);
        EXPECT_EQ(config().trayOnClose(), c.trayStored);
        EXPECT_EQ(page.toasts, QStringList{"ok:保存成功"});
    }
}

TEST_F(SettingOptionPage, CancelStoresNothing) {
    // Both stored values start at 1 and the clicks below choose the opposite of each, so a cancel
    // that saved anything would show up as a 0 or as an autostart entry.
    ASSERT_EQ(config().setDecodeMode(1), 0);
    ASSERT_EQ(config().setTrayOnClose(1), 0);
    RecordingOptionWidget page;
    page.setCloseToTray(1);
    child<QCheckBox>(page, "checkBoxAutoBoot")->setChecked(true);
    child<QCheckBox>(page, "checkBoxHWDecode")->setChecked(true);
    child<QRadioButton>(page, "btnQuit")->click();
    EXPECT_EQ(finish(page, "btnCancel"), 0);
    EXPECT_EQ(config().decodeMode(), 1);
    EXPECT_EQ(config().trayOnClose(), 1);
    EXPECT_FALSE(isAutoStartValuePresent(SettingOptionWidget::kAutostartValueName));
    EXPECT_TRUE(page.toasts.isEmpty());
}

TEST_F(SettingOptionPage, WithoutATrayTheTrayChoiceIsOff) {
    RecordingOptionWidget page;
    // Compared with what Qt reports, so the test holds on desktops with a tray as well as on
    // screens without one.
    EXPECT_EQ(child<QRadioButton>(page, "btnTray")->isEnabled(), QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_TRUE(child<QRadioButton>(page, "btnQuit")->isChecked());
    EXPECT_EQ(page.size(), QSize(480, 240));
    EXPECT_EQ(page.windowTitle(), QStringLiteral("LumSystemSetWidget"));
}

// The main window makes the page with itself as owner: the page is a part
// of the owner, not a window of its own, and goes when the owner goes.
TEST_F(SettingOptionPage, APageMadeForAnOwnerIsPartOfItAndGoesWithIt) {
    auto* owner = new QWidget;
    // QPointer turns null when the widget is destroyed, which is how the last check sees that the
    // owner took the page with it.
    QPointer<SettingOptionWidget> page = new SettingOptionWidget(owner);
    EXPECT_EQ(page->parentWidget(), owner);
    EXPECT_FALSE(page->isWindow());
    EXPECT_EQ(page->size(), QSize(480, 240));
    EXPECT_TRUE(child<QRadioButton>(*page, "btnQuit")->isChecked());
    delete owner;
    EXPECT_TRUE(page.isNull());
}

TEST_F(SettingOptionPage, AReadOnlyConfigurationShowsTheFailureAndStillEndsWithOk) {
    const std::string root = folder_.path();
    // Closed first so that the databases are opened again only after the read-only bind; a file
    // opened earlier would keep its write access.
    config().closeDatabases();
    // The outcome comes back as a number: 10 when the bind fails, 1 for a wrong finish code, 2 for
    // wrong toasts, 0 when all is right.
    auto run = halvo::test::runInMountNamespace([&root] {
        if (!halvo::test::bindReadOnly(root)) return 10;
        config().openDatabases(root);
        RecordingOptionWidget page;
        child<QRadioButton>(page, "btnQuit")->click();
        const int code = finish(page, "btnSave");
        // Closed before the checks, so that each of the returns below leaves the databases closed.
        config().closeDatabases();
        if (code != 1) return 1;
        if (page.toasts != QStringList{"error:保存失败"}) return 2;
        return 0;
    });
    // Reopened before the skip, which leaves the test at once, so the fixture gets its
    // configuration back either way.
    config().openDatabases(root);
    if (!run.available) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.result, 0);
}

}  // namespace
