/*
 * Checks the storage settings page: the live check of the folder edits, what saving stores in
 * which order, and what the page shows when it opens or comes back. Most tests use a subclass that
 * records toasts and media root changes, on a fixture that stores a snapshot folder first. The
 * page must be shown before its errors are read, because error labels count only while visible.
 * The last two tests do without the fixture: one looks at grabbed pixels, the other at the real
 * media root.
 */
#include "app/main_window/storage_setting_widget.h"

#include <gtest/gtest.h>

#include <QDir>
#include <fstream>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>

#include "business/media/media_file_paths.h"
#include "tests/app/main_window/app_config_fixture.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/image_check.h"
#include "tests/support/gui/modal_dialog.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

// Compared as whole strings with the page's labels, so a reworded message in the page needs the
// same change here.
const QString kInvalid = QStringLiteral("路径不合法，请重新选择路径");
const QString kTooLong = QStringLiteral("路径长度超过上限，请重新选择路径");
const QString kNotAbsolute = QStringLiteral("路径须为绝对路径，请检查输入");

// The page with its toasts kept and its media root recorded.
class RecordingStoragePage : public StorageSettingWidget {
public:
    // The callback captures this before mediaRoots is constructed, so the base class may call it
    // only after construction is complete.
    RecordingStoragePage() : StorageSettingWidget([this](const std::string& root) { mediaRoots.push_back(root); }) {}
    void showSuccessToast(const QString& text, int) override { toasts << "ok:" + text; }
    void showErrorToast(const QString& text, int) override { toasts << "error:" + text; }
    template <typename T>
    T* get(const char* name) {
        T* widget = findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QLineEdit* folderEdit() { return get<QLineEdit>("lineEditStoragePath"); }
    QLineEdit* clipEdit() { return get<QLineEdit>("lineEditVideoStoragePath"); }
    // The texts of the error labels a person sees (they carry no name).
    QStringList shownErrors() {
        QStringList texts;
        for (QLabel* label : findChildren<QLabel*>())
            if (label->objectName().isEmpty() && label->isVisible()) texts << label->text();
        return texts;
    }
    void save() { get<QPushButton>("btnSave")->click(); }
    QStringList toasts;
    std::vector<std::string> mediaRoots;
};

// The snapshot folder is stored before any page is built, so pages open with folder_ in their
// edits, and a test can tell an untouched setting by comparing with it.
class StorageSettingPage : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = QString::fromStdString(data_.file("HalvoData"));
        ASSERT_EQ(config().setExternalDataPath(folder_.toStdString()), 0);
    }
    static HalvoAppConfigManager& config() { return halvo::test::AppConfigFolder::config(); }
    halvo::test::AppConfigFolder store_;
    halvo::test::TempDir data_;
    QString folder_;  // the stored snapshot folder, as start-up leaves it
};

TEST_F(StorageSettingPage, AFreshConfigurationAsksAndShowsTheDataFolderTwice) {
    RecordingStoragePage page;
    page.show();
    EXPECT_TRUE(page.get<QRadioButton>("btnQuery")->isChecked());
    EXPECT_TRUE(page.get<QRadioButton>("btnCompatibleMode")->isChecked());
    // The widget with the mode and clip settings is visible only while btnRemember is chosen.
    EXPECT_FALSE(page.get<QWidget>("downloadModeWidget")->isVisible());
    EXPECT_EQ(page.folderEdit()->text(), folder_);
    // No clip folder is stored yet, so the clip edit falls back to the snapshot folder.
    EXPECT_EQ(page.clipEdit()->text(), folder_);
    EXPECT_TRUE(page.shownErrors().isEmpty());
    EXPECT_EQ(page.objectName(), QStringLiteral("storageSettingWidget"));
}

// The limit is 150 bytes of UTF-8, not 150 characters. The live check does not ask for an absolute
// path: the Han rows have no leading slash, and the 150-byte one is accepted.
TEST_F(StorageSettingPage, TheLiveCheckCountsUtf8Bytes) {
    struct Case {
        const char* name;
        QString text;
        bool accepted;
        QString error;
    };
    // U+8DEF takes three bytes in UTF-8, so 50 characters make 150 bytes, and one added "a" makes
    // 151.
    const QString han50 = QString(50, QChar(0x8DEF));  // 150 bytes
    const Case cases[] = {
        {"empty", QString(), false, kInvalid},
        {"one byte", QStringLiteral("/"), true, {}},
        {"150 ASCII", "/" + QString(149, 'a'), true, {}},
        {"151 ASCII", "/" + QString(150, 'a'), false, kTooLong},
        {"150 bytes of Han", han50, true, {}},
        {"151 bytes", han50 + "a", false, kTooLong},
    };
    RecordingStoragePage page;
    page.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // QLineEdit reports a change only when the text differs, so another text goes in first to
        // make every row a real change.
        page.folderEdit()->setText(QStringLiteral("/placeholder"));
        page.folderEdit()->setText(c.text);
        EXPECT_EQ(page.checkPathEdit(page.folderEdit()), c.accepted);
        EXPECT_EQ(page.shownErrors(), c.accepted ? QStringList() : QStringList{c.error});
        EXPECT_EQ(page.folderEdit()->styleSheet().contains("#FF3B30"), !c.accepted);
    }
}

TEST_F(StorageSettingPage, TheErrorLabelSitsUnderItsEdit) {
    RecordingStoragePage page;
    page.show();
    // The clip edit is on screen only in this mode, and its label could not be visible otherwise.
    page.get<QRadioButton>("btnRemember")->click();
    for (QLineEdit* edit : {page.folderEdit(), page.clipEdit()}) {
        edit->setText(QString());
        // In the page's coordinates, 36 px below the edit's top. On the second pass both labels
        // are visible, so the loop looks for one at this place instead of counting them.
        const QPoint below = edit->mapTo(&page, QPoint(0, 36));
        bool found = false;
        for (QLabel* label : page.findChildren<QLabel*>())
            if (label->objectName().isEmpty() && label->isVisible() && label->pos() == below) found = true;
        EXPECT_TRUE(found) << edit->objectName().toStdString();
    }
}

TEST_F(StorageSettingPage, InvalidSnapshotFoldersStoreNothing) {
    struct Case {
        const char* name;
        QString text;
        QString error;
    };
    const Case cases[] = {
        {"empty", QString(), kInvalid},
        {"relative", QStringLiteral("Video/clips"), kNotAbsolute},
        {"forbidden character", "/" + QStringLiteral("tmp/a|b"), kInvalid},
        // A folder that cannot be made: its parent is a file.
        {"below a file", QString::fromStdString(data_.file("a file")) + "/shots", kInvalid},
    };
    // The table above needed only the path; the file has to exist before the last row saves. The
    // temporary stream is closed at the end of this statement, so the content is on disk by then.
    std::ofstream(data_.file("a file")) << "not a folder";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStoragePage page;
        page.show();
        page.folderEdit()->setText(c.text);
        page.save();
        EXPECT_EQ(page.shownErrors(), QStringList{c.error});
        EXPECT_TRUE(page.toasts.isEmpty());
        EXPECT_TRUE(page.mediaRoots.empty());
        // Still the folder from SetUp, so a rejected text has not replaced the stored one.
        EXPECT_EQ(QString::fromStdString(config().externalDataPath()), folder_);
        EXPECT_EQ(config().downloadSettingRemember(), 0);
    }
}

TEST_F(StorageSettingPage, AskModeStoresTheFolderAndLeavesTheClipSettings) {
    // All three clip settings start away from their fresh values, so the checks below can tell
    // "left alone" from "reset": only the remember flag may go from 1 to 0.
    ASSERT_EQ(config().setDownloadMode(1), 0);
    ASSERT_EQ(config().setDownloadLocalPath("/kept/clips"), 0);
    ASSERT_EQ(config().setDownloadSettingRemember(1), 0);
    RecordingStoragePage page;
    page.show();
    EXPECT_TRUE(page.get<QRadioButton>("btnRemember")->isChecked());
    EXPECT_TRUE(page.get<QRadioButton>("btnSpeedMode")->isChecked());
    page.get<QRadioButton>("btnQuery")->click();
    EXPECT_FALSE(page.get<QWidget>("downloadModeWidget")->isVisible());
    // An empty clip folder would be an error in remember mode; here saving has to succeed in spite
    // of it.
    page.clipEdit()->setText(QString());  // not checked while asking
    const QString chosen = QString::fromStdString(data_.file("snapshots"));
    page.folderEdit()->setText(chosen);
    page.save();
    EXPECT_EQ(page.toasts, QStringList{"ok:保存成功"});
    // Nothing in the test makes this folder, so saving has to create it.
    EXPECT_TRUE(QDir(chosen).exists());
    EXPECT_EQ(QString::fromStdString(config().externalDataPath()), chosen);
    EXPECT_EQ(config().downloadSettingRemember(), 0);
    EXPECT_EQ(config().downloadMode(), 1);
    EXPECT_EQ(config().downloadLocalPath(), "/kept/clips");
    // One save reports the new root exactly once.
    EXPECT_EQ(page.mediaRoots, std::vector<std::string>{chosen.toStdString()});
}

// The second page is built after the first is gone, so what it shows comes from the configuration.
// The clip folder's name contains a space, which has to survive the round trip.
TEST_F(StorageSettingPage, RememberWithSpeedModeStoresModeAndClipFolder) {
    const QString clips = QString::fromStdString(data_.file("clips dir"));
    {
        RecordingStoragePage page;
        page.show();
        page.get<QRadioButton>("btnRemember")->click();
        EXPECT_TRUE(page.get<QWidget>("downloadModeWidget")->isVisible());
        page.get<QRadioButton>("btnSpeedMode")->click();
        page.clipEdit()->setText(clips);
        page.save();
        EXPECT_EQ(page.toasts, QStringList{"ok:保存成功"});
    }
    EXPECT_EQ(config().downloadSettingRemember(), 1);
    EXPECT_EQ(config().downloadMode(), 1);
    EXPECT_EQ(QString::fromStdString(config().downloadLocalPath()), clips);
    RecordingStoragePage again;
    again.show();
    EXPECT_TRUE(again.get<QRadioButton>("btnRemember")->isChecked());
    EXPECT_TRUE(again.get<QRadioButton>("btnSpeedMode")->isChecked());
    EXPECT_EQ(again.clipEdit()->text(), clips);
}

// A configuration that cannot be written: the folders' failed writes give the
// error toast, asking or remembering, and the media root stays where it was.
TEST_F(StorageSettingPage, AReadOnlyConfigurationShowsTheFailure) {
    const std::string root = store_.path();
    const QString chosen = QString::fromStdString(data_.file("snapshots"));
    const QString clips = QString::fromStdString(data_.file("clips"));
    for (const char* mode : {"btnQuery", "btnRemember"}) {
        SCOPED_TRACE(mode);
        // Each mode gets its own close, read-only run and reopen, because the databases may be
        // open for writing only outside the run.
        config().closeDatabases();
        // Gives 10 when the bind fails, 1 for wrong toasts, 2 when a media root was reported, and
        // 0 when all is right.
        auto run = halvo::test::runInMountNamespace([&] {
            if (!halvo::test::bindReadOnly(root)) return 10;
            config().openDatabases(root);
            RecordingStoragePage page;
            page.show();
            page.get<QRadioButton>(mode)->click();
            page.folderEdit()->setText(chosen);
            page.clipEdit()->setText(clips);
            page.save();
            // Closed before the checks so that no return leaves them open.
            config().closeDatabases();
            if (page.toasts != QStringList{"error:保存失败"}) return 1;
            if (!page.mediaRoots.empty()) return 2;
            return 0;
        });
        // Comes before the skip, which ends the whole test, so the configuration is open again for
        // the fixture in every case.
        config().openDatabases(root);
        if (!run.available) GTEST_SKIP() << run.why;
        EXPECT_EQ(run.result, 0);
    }
}

// Saving works in steps and does not undo them: the remember choice is already stored as 1 when
// the clip folder is refused, and the clip path stays unset.
TEST_F(StorageSettingPage, ARelativeClipFolderStopsAfterTheModeIsStored) {
    RecordingStoragePage page;
    page.show();
    page.get<QRadioButton>("btnRemember")->click();
    page.clipEdit()->setText(QStringLiteral("Video/clips"));
    page.save();
    EXPECT_EQ(page.shownErrors(), QStringList{kNotAbsolute});
    EXPECT_TRUE(page.toasts.isEmpty());
    EXPECT_EQ(config().downloadSettingRemember(), 1);
    EXPECT_EQ(config().downloadMode(), 0);
    EXPECT_EQ(config().downloadLocalPath(), "");
}

// Leaving the page without saving and coming back shows what is stored:
// the stored snapshot folder and ask-or-remember choice, and no message
// about a folder edit that is no longer on the page. Unsaved typing stores
// nothing and creates no folder.
TEST_F(StorageSettingPage, ComingBackWithoutSavingShowsWhatIsStored) {
    const QString typed = QString::fromStdString(data_.file("typed, not saved"));
    RecordingStoragePage page;
    page.show();
    page.folderEdit()->setText(typed);
    page.get<QRadioButton>("btnRemember")->click();
    page.get<QRadioButton>("btnSpeedMode")->click();
    page.clipEdit()->setText(QString());
    // Only the clip edit is at fault here: the typed snapshot path is valid, so there is one
    // message, not two.
    ASSERT_EQ(page.shownErrors(), QStringList{kInvalid});

    // The same page object is hidden and shown again, so it is showing, not construction, that has
    // to reload the stored values.
    page.hide();
    page.show();
    EXPECT_EQ(page.folderEdit()->text(), folder_);
    EXPECT_TRUE(page.get<QRadioButton>("btnQuery")->isChecked());
    EXPECT_FALSE(page.get<QWidget>("downloadModeWidget")->isVisible());
    EXPECT_EQ(page.shownErrors(), QStringList());
    EXPECT_TRUE(page.toasts.isEmpty());
    // The live check accepted this path, but only saving may create a folder.
    EXPECT_FALSE(QDir(typed).exists());
    EXPECT_EQ(config().downloadSettingRemember(), 0);
    EXPECT_EQ(config().downloadMode(), 0);
    // The clip folder edit and the mode keep what was left in them.
    page.get<QRadioButton>("btnRemember")->click();
    EXPECT_TRUE(page.get<QRadioButton>("btnSpeedMode")->isChecked());
    EXPECT_EQ(page.clipEdit()->text(), QString());
}

TEST_F(StorageSettingPage, AFolderChosenInTheDialogKeepsItsSlashes) {
    const QString chosen = QString::fromStdString(data_.file("picked"));
    // The folder must exist, because the dialog refuses to accept a choice that does not.
    ASSERT_TRUE(QDir().mkpath(chosen));
    struct Case {
        const char* button;
        const char* edit;
        bool accept;
    };
    const Case cases[] = {
        {"btnChangePath", "lineEditStoragePath", true},
        {"btnChangeVideoStoragePath", "lineEditVideoStoragePath", true},
        {"btnChangePath", "lineEditStoragePath", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        RecordingStoragePage page;
        page.show();
        // Makes the clip row visible, so that its button and edit can be used like the snapshot
        // ones.
        page.get<QRadioButton>("btnRemember")->click();
        QString caption;
        // The first callable opens the dialog and the second answers it; the result tells whether
        // a dialog came up at all.
        const bool shown = halvo::test::gui::withModal<QFileDialog>(
            [&] { page.get<QPushButton>(c.button)->click(); },
            [&](QFileDialog* dialog) {
                caption = dialog->windowTitle();
                if (!c.accept) return dialog->reject();
                dialog->selectFile(chosen);
                // QFileDialog declares accept() protected, so it is called through QDialog, where
                // it is public; being virtual, it still runs the file dialog's version.
                static_cast<QDialog*>(dialog)->accept();  // QFileDialog checks the choice
            });
        ASSERT_TRUE(shown);
        EXPECT_EQ(caption, QStringLiteral("请选择文件夹"));
        QLineEdit* edit = page.get<QLineEdit>(c.edit);
        // No row saves, so every new page starts from folder_, and that is also what a rejected
        // dialog must leave behind.
        EXPECT_EQ(edit->text(), c.accept ? chosen : folder_);
        // setText() leaves the cursor at the end; position 0 keeps the beginning of a long path in
        // view.
        EXPECT_EQ(edit->cursorPosition(), 0);
    }
}

// What a person sees of an invalid folder: the red frame and the pink label
// under the edit; both go once the folder is valid.
TEST(StorageSettingPageX11, AnInvalidFolderIsFramedRedWithItsMessageUnderneath) {
    HALVO_REQUIRE_X11();
    halvo::test::AppConfigFolder store;
    RecordingStoragePage page;
    page.show();
    ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return page.isVisible(); }));
    QLineEdit* edit = page.folderEdit();
    // This test stores no folder of its own, so the edit gets a known text first; clearing it is
    // then certainly a change that runs the check.
    edit->setText(QStringLiteral("/tmp"));
    edit->setText(QString());
    const QPoint editAt = edit->mapTo(&page, QPoint(0, 0));
    const QPoint labelAt = edit->mapTo(&page, QPoint(0, 36));
    // The grabbed image uses the page's own coordinates, which is why both sample points were
    // mapped to the page.
    QImage shot = page.grab().toImage();
    // The leftmost column, 16 px down, lies on the edit's frame; a difference of up to 8 is
    // allowed for the colour.
    EXPECT_TRUE(halvo::test::gui::colourNear(halvo::test::gui::colourAt(shot, editAt.x(), editAt.y() + 16),
                                             QColor("#FF3B30"), 8));
    // Sampled 350 px into the label to hit its background.
    EXPECT_TRUE(halvo::test::gui::colourNear(halvo::test::gui::colourAt(shot, labelAt.x() + 350, labelAt.y() + 16),
                                             QColor("#FAEBE6"), 8));
    edit->setText(QStringLiteral("/tmp"));
    shot = page.grab().toImage();
    EXPECT_TRUE(halvo::test::gui::colourNear(halvo::test::gui::colourAt(shot, editAt.x(), editAt.y() + 16),
                                             QColor("#CCCCCC"), 8));
    EXPECT_FALSE(halvo::test::gui::colourNear(halvo::test::gui::colourAt(shot, labelAt.x() + 350, labelAt.y() + 16),
                                              QColor("#FAEBE6"), 8));
}

// Uses the plain widget without a recording callback, so saving has to reach the media root that
// the snapshot paths are built from.
TEST(StorageSettingPageMedia, ASavedFolderBecomesTheMediaRoot) {
    halvo::test::AppConfigFolder store;
    halvo::test::TempDir data;
    const std::string chosen = data.file("media");
    StorageSettingWidget page;
    page.show();
    page.findChild<QLineEdit*>("lineEditStoragePath")->setText(QString::fromStdString(chosen));
    page.findChild<QPushButton*>("btnSave")->click();
    EXPECT_EQ(kbusiness::media::MediaRoot(), chosen);
    // The next snapshot of a preview goes below it.
    const std::string snapshot = kbusiness::media::BuildSnapshotPath("dev-1", 0, 0);
    // rfind with position 0 is a starts-with test. The added slash keeps a sibling such as
    // "media2" from passing as a folder below "media".
    EXPECT_EQ(snapshot.rfind(chosen + "/", 0), 0u) << snapshot;
    // The media root belongs to the process and outlives this page, so it is not left pointing
    // into the test's temporary folder.
    kbusiness::media::AssignMediaRoot({});
}

}  // namespace
