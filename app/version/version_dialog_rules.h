#pragma once

#include "app/version/version_manager.h"

namespace kapp::version {

// The main window's update states.
enum UpdateState : int {
    UpdateNothingYet = 0,
    UpdateHandlingAnswer = 1,
    UpdateChecked = 2,
    UpdateDownloading = 3,
    UpdateDownloadFinished = 4,
};

// The version page's modes.
enum PageMode : int { PageCheck = 0, PageNewVersion = 1, PageDownload = 2, PageDownloaded = 3 };

// Which page the version dialog shows for `state`, given the newest code
// on offer, the running build's code and what the installer check found.
PageMode pageForState(int state, int newestCode, int currentCode, InstallerCheckResult installer);

// The download's progress as the page gets it: the page reaches its end
// only through the download's finish, so it never reads 100 before then.
int pageProgress(int percent);

}  // namespace kapp::version
