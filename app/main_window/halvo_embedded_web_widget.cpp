#include "app/main_window/halvo_embedded_web_widget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QNetworkCookie>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "app/halvo_app_config_manager.h"
#include "app/main_window/halvo_web_bridge.h"
#include "app/main_window/ignore_authen_page.h"
#include "net/utils/url.h"
#include "ui/widgets/translated_text.h"
#include "util/file/file_functions.h"

namespace {

const char* const kBridgeName = "HalvoClient";
const char* const kLoadingAnimation = ":/HalvoClient/Resources/loading/Loading.gif";

QString downloadFailText() { return translatedText("HalvoStringConstant", "WEB_IMPORT_DOWNLOAD_FAIL", "导出失败，请重试"); }

bool dotsOnly(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; });
}

// The targets of the downloads of every embedded page still under way.
// WebEngine writes a download beside its target until it ends, so the
// target itself does not exist yet, and a second download of the same name
// would be given the same file. Never freed: the items that leave it may
// outlive the end of main.
std::set<std::string>& targetsInFlight() {
    static auto* targets = new std::set<std::string>;
    return *targets;
}

void holdTarget(QWebEngineDownloadItem* item, const std::string& path) {
    targetsInFlight().insert(path);
    // Released once: by the time the item goes, a later download may hold
    // the same name again.
    auto held = std::make_shared<bool>(true);
    const auto release = [path, held] {
        if (!*held) return;
        *held = false;
        targetsInFlight().erase(path);
    };
    QObject::connect(item, &QWebEngineDownloadItem::finished, release);
    QObject::connect(item, &QObject::destroyed, release);
}

// Profiles whose widget has gone while downloads of theirs ran.
QList<QPointer<QWebEngineProfile>>& keptProfiles() {
    static auto* kept = new QList<QPointer<QWebEngineProfile>>;
    return *kept;
}

// At the application's end, before WebEngine's own shutdown (routines run
// last added first): what still runs is cancelled with its profile.
void deleteKeptProfiles() {
    for (const QPointer<QWebEngineProfile>& profile : keptProfiles()) delete profile.data();
    keptProfiles().clear();
}

// Deleting a profile cancels every download it runs. A page that goes while
// some of its downloads run (the user changed tab or logged out) leaves its
// profile to them, deleted once the last has ended.
void releaseProfile(QWebEngineProfile* profile, const std::vector<QWebEngineDownloadItem*>& running) {
    if (running.empty()) {
        delete profile;
        return;
    }
    static const bool atExit = (qAddPostRoutine(deleteKeptProfiles), true);
    Q_UNUSED(atExit);
    keptProfiles().removeAll(nullptr);
    keptProfiles().append(profile);
    auto left = std::make_shared<size_t>(running.size());
    for (QWebEngineDownloadItem* item : running) {
        auto ended = std::make_shared<bool>(false);
        const auto end = [profile, left, ended] {
            if (*ended) return;
            *ended = true;
            if (--*left == 0) profile->deleteLater();
        };
        QObject::connect(item, &QWebEngineDownloadItem::finished, profile, end);
        QObject::connect(item, &QObject::destroyed, profile, end);
        // Nothing resumes an interrupted download: letting the item go ends it.
        QObject::connect(item, &QWebEngineDownloadItem::stateChanged, item,
                         [item](QWebEngineDownloadItem::DownloadState state) {
                             if (state == QWebEngineDownloadItem::DownloadInterrupted) item->deleteLater();
                         });
    }
}

}  // namespace

HalvoEmbeddedWebWidget::HalvoEmbeddedWebWidget(QWidget* parent) {
    setParent(parent);
    setObjectName(QStringLiteral("HalvoEmbeddedWebWidget"));
    resize(474, 374);
    setWindowTitle(QStringLiteral("Form"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    stack_ = new QStackedWidget(this);
    stack_->setObjectName(QStringLiteral("stackedWidget"));
    pageLoading_ = new QWidget(stack_);
    pageLoading_->setObjectName(QStringLiteral("pageLoading"));
    pageWeb_ = new QWidget(stack_);
    pageWeb_->setObjectName(QStringLiteral("pageWeb"));
    stack_->addWidget(pageLoading_);
    stack_->addWidget(pageWeb_);
    layout->addWidget(stack_);
    initLoading(QLatin1String(kLoadingAnimation));

    // No storage name: off the record, so cookies and cache stay in memory.
    profile_ = new QWebEngineProfile(static_cast<QObject*>(nullptr));
    view_ = new QWebEngineView(pageWeb_);
    view_->setContextMenuPolicy(Qt::PreventContextMenu);
    auto* webLayout = new QHBoxLayout(pageWeb_);
    webLayout->setContentsMargins(0, 0, 0, 0);
    webLayout->addWidget(view_);
    connect(profile_, &QWebEngineProfile::downloadRequested, this, &HalvoEmbeddedWebWidget::slotWebDownload);
    channel_ = new QWebChannel(view_);
    bridge_ = new HalvoWebBridge(this);
    channel_->registerObject(QLatin1String(kBridgeName), bridge_);
    installPage();
    connect(view_, &QWebEngineView::loadFinished, this, &HalvoEmbeddedWebWidget::slotLoadFinished);

    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &HalvoEmbeddedWebWidget::retry);
    // The deadline counts from the load's last progress, so a slow page that
    // keeps coming is not cut. Stopping the view ends the load as failed,
    // which goes the way of any other failure.
    loadTimer_.setSingleShot(true);
    loadTimer_.setInterval(kLoadTimeoutMs);
    connect(view_, &QWebEngineView::loadStarted, &loadTimer_, qOverload<>(&QTimer::start));
    connect(view_, &QWebEngineView::loadProgress, this, [this] {
        if (loadTimer_.isActive()) loadTimer_.start();
    });
    connect(&loadTimer_, &QTimer::timeout, view_, &QWebEngineView::stop);
}

HalvoEmbeddedWebWidget::~HalvoEmbeddedWebWidget() {
    retryTimer_.stop();
    loadTimer_.stop();
    channel_->deregisterObject(bridge_);
    // Pages must go before the profile they were made with.
    delete view_;
    view_ = nullptr;
    std::vector<QWebEngineDownloadItem*> running;
    for (const auto& download : running_)
        running.push_back(static_cast<QWebEngineDownloadItem*>(const_cast<QObject*>(download.first)));
    releaseProfile(profile_, running);
}

void HalvoEmbeddedWebWidget::installPage() {
    IgnoreAuthenPage* old = page_;
    page_ = new IgnoreAuthenPage(profile_, view_);
    page_->setAllowedOrigin(baseUrl_);
    page_->setWebChannel(channel_);
    view_->setPage(page_);
    delete old;
}

void HalvoEmbeddedWebWidget::setServer(const std::string& host, unsigned port, const std::string& cookie) {
    cookieText_ = QString::fromStdString(cookie);
    // The login stores an IPv6 server as the bare address ("::1").
    baseUrl_ = QStringLiteral("https://%1:%2").arg(QString::fromStdString(knet::utils::urlHost(host))).arg(port);
    page_->setAllowedOrigin(baseUrl_);
    // Split at the first "=" only, so a Base64 value keeps its padding.
    const int equals = cookieText_.indexOf(QLatin1Char('='));
    if (equals <= 0) return;
    QNetworkCookie networkCookie(cookieText_.left(equals).toLocal8Bit(), cookieText_.mid(equals + 1).toLocal8Bit());
    networkCookie.setSecure(true);
    networkCookie.setPath(QStringLiteral("/"));
    installPage();
    profile_->cookieStore()->setCookie(networkCookie, QUrl(baseUrl_));
}

// The overlay's count, not its visibility: a page loads while its tab is not
// shown, and an overlay under a hidden widget is never visible, so a test of
// visibility would stack shows that nothing takes down again.
void HalvoEmbeddedWebWidget::showLoadingPage() {
    if (loadingCount() == 0) showLoading(false);
    stack_->setCurrentWidget(pageLoading_);
}

void HalvoEmbeddedWebWidget::showWebPage() {
    while (loadingCount() > 0) hideLoading();
    stack_->setCurrentWidget(pageWeb_);
}

void HalvoEmbeddedWebWidget::loadUrl(QString strURL) {
    retryTimer_.stop();
    gaveUp_ = false;
    retries_ = 0;
    retryDelayMs_ = kFirstRetryDelayMs;
    if (loadingCount() == 0) showLoading(false);
    if (strURL.isEmpty()) return;
    stack_->setCurrentWidget(pageLoading_);
    view_->load(QUrl(strURL));
}

void HalvoEmbeddedWebWidget::reload() {
    retryTimer_.stop();
    gaveUp_ = false;
    retries_ = 0;
    retryDelayMs_ = kFirstRetryDelayMs;
    showLoadingPage();
    view_->reload();
}

void HalvoEmbeddedWebWidget::slotLoadFinished(bool success) {
    loadTimer_.stop();
    if (success) {
        retries_ = 0;
        retryDelayMs_ = kFirstRetryDelayMs;
        gaveUp_ = false;
        showWebPage();
        return;
    }
    showLoadingPage();
    if (retries_ >= kMaxRetries) {
        gaveUp_ = true;  // waits for the next loadUrl, reload or showing
        return;
    }
    retryTimer_.start(retryDelayMs_);
    retryDelayMs_ = std::min(retryDelayMs_ * 2, kMaxRetryDelayMs);
}

void HalvoEmbeddedWebWidget::showEvent(QShowEvent* event) {
    LumTitleAbstractWidget::showEvent(event);
    // A page kept across tabs (the equipment page lives for the whole
    // session) would otherwise stay on its loading page for good once the
    // server was away for a few minutes: coming back to it asks again.
    if (gaveUp_) reload();
}

void HalvoEmbeddedWebWidget::retry() {
    ++retries_;
    showLoadingPage();
    view_->reload();
}

void HalvoEmbeddedWebWidget::slotProjectChanged(QString strID) { emit setCurrentProject(strID); }

void HalvoEmbeddedWebWidget::finishServerInit(QString) { onSimulateClick(1); }

void HalvoEmbeddedWebWidget::loginExpire() {
    emit webPageLoginExpire();
    onSimulateClick(1);
}

void HalvoEmbeddedWebWidget::reqGetCurrentProjectID() { emit setCurrentProject(projectId_); }

void HalvoEmbeddedWebWidget::deviceTreeChanged() { deviceTreeChangedFlag_ = true; }

void HalvoEmbeddedWebWidget::webLoadFinished() {
    // The page says it is there: a part of it still on its way must not
    // take it down again.
    loadTimer_.stop();
    showWebPage();
}

void HalvoEmbeddedWebWidget::mapToUtilityPlayback(QString deviceId) { emit signalEMapToPlayback(deviceId); }

void HalvoEmbeddedWebWidget::mapToUtilityMsg(QString deviceId) { emit signalEMapToAlertMsg(deviceId); }

int HalvoEmbeddedWebWidget::runningProgress(qint64 received, qint64 total) {
    if (total <= 0) return 0;
    const qint64 percent = received * 100 / total + 1;
    return static_cast<int>(std::min<qint64>(std::max<qint64>(percent, 0), kMaxRunningProgress));
}

void HalvoEmbeddedWebWidget::failDownload(const QString& errorText) {
    downloadItem_.progress = 100;
    downloadItem_.errorText = errorText;
    downloadItem_.status = VideoDownloadItem::kFailed;
    emit signalUpdateWebDownloadItem(downloadItem_);
}

void HalvoEmbeddedWebWidget::slotWebDownload(QWebEngineDownloadItem* item) {
    // The profile is this widget's own; a download of another page is not ours.
    if (!item || item->page() != page_) return;
    currentDownload_ = item;
    const std::string fileName = kutil::file::sanitizeFileName(item->downloadFileName().toStdString());
    const QString folder = QString::fromLocal8Bit(HalvoAppConfigManager::instance().externalDataPath().c_str());
    downloadItem_ = VideoDownloadItem();
    downloadItem_.progress = 0;
    downloadItem_.showControlButton = false;
    downloadItem_.openListOnFinish = true;
    downloadItem_.path = QString::fromStdString(fileName);
    if (fileName.empty() || dotsOnly(fileName) || folder.isEmpty()) {
        item->cancel();
        failDownload(downloadFailText());
        return;
    }
    QDir().mkpath(folder);
    const std::string path =
        kutil::file::uniqueFileName(QDir(folder).filePath(QString::fromStdString(fileName)).toStdString(),
                                    [](const std::string& name) { return targetsInFlight().count(name) > 0; });
    const QFileInfo target(QString::fromStdString(path));
    // The cleaned name has no separator, so the file stays in the folder.
    item->setDownloadDirectory(target.absolutePath());
    item->setDownloadFileName(target.fileName());
    connect(item, &QWebEngineDownloadItem::finished, this, &HalvoEmbeddedWebWidget::slotDownloadFinished);
    connect(item, &QWebEngineDownloadItem::downloadProgress, this, &HalvoEmbeddedWebWidget::slotDownloadProgress);
    // WebEngine keeps a download that lost its connection waiting for a
    // resume that nothing here asks for, and never reports it finished.
    // Its row ends here as failed; letting the item go ends the download in
    // WebEngine as well (with its partial file), and frees its name.
    connect(item, &QWebEngineDownloadItem::stateChanged, this,
            [this, item](QWebEngineDownloadItem::DownloadState state) {
                if (state != QWebEngineDownloadItem::DownloadInterrupted) return;
                endDownload(item);
                item->deleteLater();
            });
    connect(item, &QObject::destroyed, this, [this, item] { running_.erase(item); });
    // Cancelling ends the download through finished, as a failed one.
    auto* stall = new QTimer(item);
    stall->setSingleShot(true);
    stall->setInterval(downloadStallMs_);
    connect(item, &QWebEngineDownloadItem::downloadProgress, stall,
            [stall, last = qint64(-1)](qint64 received, qint64) mutable {
                if (received == last) return;
                last = received;
                stall->start();
            });
    connect(item, &QWebEngineDownloadItem::finished, stall, &QTimer::stop);
    connect(stall, &QTimer::timeout, item, &QWebEngineDownloadItem::cancel);
    holdTarget(item, path);
    item->accept();
    stall->start();
    downloadItem_.status = VideoDownloadItem::kStarted;
    downloadItem_.path = QDir::toNativeSeparators(target.absoluteFilePath());
    running_[item] = downloadItem_;
    emit signalUpdateWebDownloadItem(downloadItem_);
}

// The newest download's record is also the widget's own.
void HalvoEmbeddedWebWidget::reportDownload(const QObject* item, const VideoDownloadItem& record) {
    if (item == currentDownload_.data()) downloadItem_ = record;
    emit signalUpdateWebDownloadItem(record);
}

void HalvoEmbeddedWebWidget::slotDownloadProgress(qint64 bytesReceived, qint64 bytesTotal) {
    const auto found = running_.find(sender() ? sender() : currentDownload_.data());
    if (found == running_.end()) return;
    VideoDownloadItem& record = found->second;
    record.status = VideoDownloadItem::kRunning;
    record.progress = runningProgress(bytesReceived, bytesTotal);
    reportDownload(found->first, record);
}

void HalvoEmbeddedWebWidget::slotDownloadFinished() { endDownload(sender() ? sender() : currentDownload_.data()); }

void HalvoEmbeddedWebWidget::endDownload(QObject* item) {
    const auto found = running_.find(item);
    if (found == running_.end()) return;
    VideoDownloadItem record = found->second;
    running_.erase(found);
    // An interruption that cannot be resumed is reported as a state change
    // and as the end: the record ends once.
    disconnect(item, nullptr, this, nullptr);
    record.progress = 100;
    const qint64 size = QFileInfo(QDir::fromNativeSeparators(record.path)).size();
    record.downloadFileSize = size;
    record.sizeText = QStringLiteral("%1KB").arg(static_cast<double>(size) / 1024.0, 0, 'f', 2);
    const auto* download = qobject_cast<QWebEngineDownloadItem*>(item);
    if (download && download->state() == QWebEngineDownloadItem::DownloadCompleted) {
        record.status = VideoDownloadItem::kFinished;
    } else {
        record.errorText = downloadFailText();
        record.status = VideoDownloadItem::kFailed;
    }
    reportDownload(item, record);
}
