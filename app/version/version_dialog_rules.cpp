#include "app/version/version_dialog_rules.h"

#include <algorithm>

namespace kapp::version {

namespace {

constexpr int kLastProgressBeforeFinish = 99;

PageMode afterDownload(InstallerCheckResult installer) {
    // A damaged file is shown as downloaded too: installing it offers a new
    // download.
    return (installer & (InstallerReady | InstallerMismatch)) ? PageDownloaded : PageNewVersion;
}

}  // namespace

PageMode pageForState(int state, int newestCode, int currentCode, InstallerCheckResult installer) {
    switch (state) {
    case UpdateChecked:
        return newestCode > currentCode ? afterDownload(installer) : PageCheck;
    case UpdateDownloading:
        return PageDownload;
    case UpdateDownloadFinished:
        return afterDownload(installer);
    default:
        return PageCheck;
    }
}

int pageProgress(int percent) { return std::min(percent, kLastProgressBeforeFinish); }

}  // namespace kapp::version
