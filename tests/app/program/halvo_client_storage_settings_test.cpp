// The storage settings page in the client program, as a person uses it:
// logged in to the simulated management server, "设置" then "存储设置";
// a new snapshot folder typed, "使用指定设置" and "极速模式" chosen, Save
// pressed. What the person then sees: the folder made, a toast, the title
// bar's folder button opening the new folder; the saved values again after
// leaving the tab (typing left unsaved is dropped) and after a restart.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <QRect>
#include <QString>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/app/program/program_rig.h"
#include "tests/app/program/screenshot_checks.h"
#include "tests/app/program/server_login.h"
#include "tests/support/bus_session.h"

namespace {

namespace p = halvo::test::program;
using halvo::test::runCommand;
using halvo::test::Simulator;
using halvo::test::TempDir;

// Places from the main window's top-left corner. The tabs' middles:
constexpr int kPreviewTabX = 65;
constexpr int kSettingsTabX = 324;
constexpr int kTabY = 64;
// The settings page's "存储设置" entry in its navigation column.
constexpr int kStorageEntryX = 62;
constexpr int kStorageEntryY = 230;
// The title bar's folder button ("文件"), from the window's right edge.
constexpr int kFolderButtonFromRight = 247;
constexpr int kFolderButtonY = 24;
// The storage page starts right of the 160-pixel navigation column, under
// the tabs; its controls, from the page's top-left corner.
constexpr int kPageLeft = 168;
constexpr int kPageTop = 88;
const QRect kFolderEdit(114, 66, 360, 32);
const QRect kAskRadio(114, 161, 120, 32);
const QRect kRememberRadio(249, 161, 104, 32);
const QRect kSaveAsking(114, 197, 100, 32);
// With "使用指定设置" chosen, the mode rows open under the choice row.
const QRect kSpeedRadio(114, 255, 80, 32);
const QRect kSaveWithModes(114, 333, 100, 32);
// The edits' text: 13 pixels high.
constexpr int kEditPixels = 13;
const QColor kCheckedRadio(0xCD, 0xEA, 0xFA);
const QColor kSaveBlue(0x17, 0x85, 0xE6);

class Page {
public:
    Page(const p::Geometry& window, std::string shotFile) : g_(window), shotFile_(std::move(shotFile)) {}
    QRect onScreen(const QRect& r) const { return r.translated(g_.x + kPageLeft, g_.y + kPageTop); }
    void click(const QRect& r) const {
        const QRect s = onScreen(r);
        p::clickAt(s.center().x(), s.center().y());
    }
    void typeFolder(const std::string& text) const {
        const QRect s = onScreen(kFolderEdit);
        p::typeAt(s.center().x(), s.center().y(), text);
    }
    // The screen, the pointer first moved off the page's controls.
    QImage shot() const {
        runCommand({"xdotool", "mousemove", "--sync", std::to_string(g_.x + g_.width / 2), std::to_string(g_.y + 20)});
        return p::rootScreenshot(shotFile_);
    }
    // Whether the snapshot folder edit shows `text`: the ink inside its
    // frame as wide and high as the text rendered in the program's font.
    bool folderShows(const QImage& shot, const std::string& text) const {
        if (shot.isNull()) return false;
        const QImage grey = shot.convertToFormat(QImage::Format_Grayscale8);
        const QRect inside = onScreen(kFolderEdit).adjusted(2, 2, -2, -2);
        shownInk_ = p::inkOf(grey, inside, p::kInkLimit);
        return p::sameExtent(shownInk_, p::renderedInk(QString::fromStdString(text), kEditPixels));
    }
    bool saveShown(const QImage& shot) const { return p::shareOf(shot, onScreen(kSaveAsking), kSaveBlue) > 0.5; }
    bool checked(const QImage& shot, const QRect& radio) const {
        return p::shareOf(shot, onScreen(radio), kCheckedRadio) > 0.5;
    }
    int shownWidth() const { return shownInk_.width(); }

private:
    p::Geometry g_;
    std::string shotFile_;
    mutable QRect shownInk_;
};

class ClientStorageSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // The opener the desktop would run for the folder button, logging
        // what it was given.
        const std::string bin = dir_.file("bin");
        std::filesystem::create_directories(bin);
        std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << openLog() << "'\n";
        std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
        const char* path = getenv("PATH");
        setenv("PATH", (bin + ":" + (path ? path : "")).c_str(), 1);
    }
    std::string openLog() const { return dir_.file("opened.log"); }
    std::string opened() const { return p::readFile(openLog()); }
    void openFolderByButton(const p::ServerLogin& login) {
        p::clickAt(login.g.x + login.g.width - kFolderButtonFromRight, login.g.y + kFolderButtonY);
    }
    void showStoragePage(const p::ServerLogin& login) {
        p::clickAt(login.g.x + kSettingsTabX, login.g.y + kTabY);
        p::clickAt(login.g.x + kStorageEntryX, login.g.y + kStorageEntryY);
    }
    TempDir dir_;
};

TEST_F(ClientStorageSettings, SavedChoicesShowAgainAfterLeavingAndRestartingAndTheFolderButtonOpensThem) {
    if (!halvo::test::inBusSession()) return;
    Simulator server(Simulator::Kind::Server);
    std::string why;
    ASSERT_TRUE(p::startManagementServer(server, dir_, "v1", &why)) << why;
    p::ProgramRig rig;
    ASSERT_TRUE(rig.start(&why)) << why;
    const std::string chosen = rig.home() + "/shots";
    const std::string unsaved = rig.home() + "/unsaved/folder";
    const std::string shotFile = dir_.file("storage.png");
    {
        p::ServerLogin login;
        ASSERT_TRUE(login.logIn(rig, server, &why)) << why;
        ASSERT_TRUE(p::waitFor([&] { return login.mainShown(); })) << rig.output("client.out");
        showStoragePage(login);
        const Page page(login.g, shotFile);
        ASSERT_TRUE(p::waitFor([&] { return page.saveShown(page.shot()); })) << rig.output("client.out");

        page.typeFolder(chosen);
        page.click(kRememberRadio);
        page.click(kSpeedRadio);
        page.click(kSaveWithModes);
        // The folder is made, and a toast answers the Save.
        EXPECT_TRUE(p::waitFor([&] { return std::filesystem::is_directory(chosen); }));
        EXPECT_TRUE(p::waitFor([&] {
            for (const std::string& w : p::windowsOf(login.client.pid()))
                if (w != login.main) return true;
            return false;
        })) << "no toast after saving";
        openFolderByButton(login);
        EXPECT_TRUE(p::waitFor([&] { return opened() == "file://" + chosen + "\n"; })) << opened();

        // Typed, "ask" chosen, and left without Save: dropped on coming back.
        page.typeFolder(unsaved);
        page.click(kAskRadio);
        p::clickAt(login.g.x + kPreviewTabX, login.g.y + kTabY);
        p::clickAt(login.g.x + kSettingsTabX, login.g.y + kTabY);
        QImage shot;
        EXPECT_TRUE(p::waitFor([&] {
            shot = page.shot();
            return page.folderShows(shot, chosen) && page.checked(shot, kRememberRadio) &&
                   page.checked(shot, kSpeedRadio) && !page.checked(shot, kAskRadio);
        })) << "the folder edit's text is " << page.shownWidth() << " px wide";
        EXPECT_FALSE(std::filesystem::exists(unsaved));
        ASSERT_TRUE(p::quitFromMainWindow(login.client.pid(), login.main)) << rig.output("client.out");
        ASSERT_EQ(p::exitCodeOf(login.client), 0) << rig.output("client.out");
    }

    // The next start, logged in again from the server page the first used.
    p::ServerLogin login;
    ASSERT_TRUE(rig.startClient(login.client, "second.out"));
    std::vector<std::string> windows;
    ASSERT_TRUE(p::waitFor([&] { return !(windows = p::windowsOf(login.client.pid())).empty(); }))
        << rig.output("second.out");
    ASSERT_TRUE(p::typeServerLogin(windows.front(), server.port("https"), false, false));
    ASSERT_TRUE(p::waitFor([&] { return login.mainShown(); })) << rig.output("second.out");
    showStoragePage(login);
    const Page page(login.g, shotFile);
    QImage shot;
    EXPECT_TRUE(p::waitFor([&] {
        shot = page.shot();
        return page.folderShows(shot, chosen) && page.checked(shot, kRememberRadio) &&
               page.checked(shot, kSpeedRadio);
    })) << "the folder edit's text is " << page.shownWidth() << " px wide\n" << rig.output("second.out");
    openFolderByButton(login);
    EXPECT_TRUE(p::waitFor([&] { return opened() == "file://" + chosen + "\nfile://" + chosen + "\n"; })) << opened();
    ASSERT_TRUE(p::quitFromMainWindow(login.client.pid(), login.main)) << rig.output("second.out");
    EXPECT_EQ(p::exitCodeOf(login.client), 0) << rig.output("second.out");
}

}  // namespace
