// Which version page the main window shows for its update state, and the
// progress the page is given.

#include "app/version/version_dialog_rules.h"

#include <gtest/gtest.h>

namespace {

using namespace kapp::version;

// The installed code is 63 in each row, so a newest code of 64 is an update and 63 is not. A
// running download shows its own page even when a ready installer is at hand. For a newer version
// in the checked and finished states the installer decides: a ready or damaged one leads to
// PageDownloaded, a missing or unrecorded one to PageNewVersion.
TEST(VersionDialogRules, PagePerState) {
    const struct {
        const char* name;
        int state, newestCode;
        InstallerCheckResult installer;
        PageMode page;
    } cases[] = {
        {"nothing yet", UpdateNothingYet, 64, InstallerNoRecord, PageCheck},
        {"answer in hand", UpdateHandlingAnswer, 64, InstallerReady, PageCheck},
        {"checked, nothing newer", UpdateChecked, 63, InstallerReady, PageCheck},
        {"checked, newer, nothing downloaded", UpdateChecked, 64, InstallerNoRecord, PageNewVersion},
        {"checked, newer, file gone", UpdateChecked, 64, InstallerCheckResult::Missing, PageNewVersion},
        {"checked, newer, ready", UpdateChecked, 64, InstallerReady, PageDownloaded},
        {"checked, newer, damaged", UpdateChecked, 64, InstallerCheckResult::Mismatch, PageDownloaded},
        {"downloading", UpdateDownloading, 64, InstallerReady, PageDownload},
        {"downloaded", UpdateDownloadFinished, 64, InstallerCheckResult::Ready, PageDownloaded},
        {"downloaded, damaged", UpdateDownloadFinished, 64, InstallerCheckResult::Mismatch, PageDownloaded},
        {"download failed", UpdateDownloadFinished, 64, InstallerCheckResult::NoRecord, PageNewVersion},
        {"downloaded, file gone", UpdateDownloadFinished, 64, InstallerCheckResult::Missing, PageNewVersion},
    };
    for (const auto& c : cases) EXPECT_EQ(pageForState(c.state, c.newestCode, 63, c.installer), c.page) << c.name;
}

// 99 is the ceiling: it passes unchanged, while 100 and the out-of-range 250 both come back as 99,
// so a report of completion still reads as unfinished.
TEST(VersionDialogRules, ProgressStopsShortOfTheEnd) {
    const struct {
        int in, out;
    } cases[] = {{0, 0}, {37, 37}, {99, 99}, {100, 99}, {250, 99}};
    for (const auto& c : cases) EXPECT_EQ(pageProgress(c.in), c.out) << c.in;
}

}  // namespace
