#include "app/version/version_manager.h"

#include <sys/stat.h>

#include <QMetaObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <thread>

#include "app/version/installer_signature.h"
#include "business/transfer/transfer_error.h"
#include "util/file/file_digest.h"
#include "util/file/file_functions.h"
#include "util/string/text.h"
#include "util/threads/thread_name.h"

namespace kapp::version {

namespace {

constexpr const char* kFallbackInstallerName = "HalvoClientSetup";

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && kutil::string::equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// The folders the client keeps directly in its data root: the file cache,
// the log with the crash reports, and the folder of the older databases.
constexpr const char* kDataRootFolders[] = {"cache", "log", "database"};

bool entryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string signatureUrl(const std::string& installerUrl) {
    // The signature lies beside the installer: ".sig" ends the path, not
    // the query. The query stays, for servers that version or route by it
    // ("?v=64"). A presigned query signs the installer's path alone: with
    // it or without it such a server refuses the signature's path.
    const size_t pathEnd = installerUrl.find_first_of("?#");
    if (pathEnd == std::string::npos) return installerUrl + kSignatureSuffix;
    return installerUrl.substr(0, pathEnd) + kSignatureSuffix + installerUrl.substr(pathEnd);
}

}  // namespace

bool clientKeepsName(const std::string& name) {
    for (const char* folder : kDataRootFolders) {
        if (kutil::string::equalsNoCase(name, folder)) return true;
    }
    // Every store of the data root (appconfig.db with the installer key,
    // config.db, account.db, userFolderInfo.db, lumds.db) is a ".db" file,
    // with SQLite's "-wal", "-shm", "-journal" and "-mjNNNN" files beside it.
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool dbEnd = lower.size() >= 3 && lower.compare(lower.size() - 3, 3, ".db") == 0;
    return dbEnd || lower.find(".db-") != std::string::npos;
}

std::string installerFileName(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    // The path starts after the authority; a URL without one is all path.
    const size_t scheme = path.find("://");
    if (scheme != std::string::npos) {
        const size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? std::string() : path.substr(slash);
    }
    const size_t last = path.rfind('/');
    std::string name = kutil::file::sanitizeFileName(last == std::string::npos ? path : path.substr(last + 1));
    // The file system stops a name at a NUL byte: left in, the name checked
    // against the client's own would not be the one written.
    name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
    if (name.empty() || name.find_first_not_of('.') == std::string::npos) name = kFallbackInstallerName;
    return name;
}

}  // namespace kapp::version

namespace error = kapp::version::error;
using kapp::version::kSignatureSuffix;
using kbusiness::transfer::TransferID;

VersionManager::VersionManager(int currentVersionCode, QObject* parent)
    : QObject(parent), currentVersionCode_(currentVersionCode) {}

VersionManager::~VersionManager() = default;

void VersionManager::checkNewestVersion() {
    const kbusiness::appUpdate::NewestVersionRequest query = buildVersionQuery();
    std::weak_ptr<VersionManager> weak = weak_from_this();
    query.send(serviceGateway(), [weak](int code, const NewestVersionInfo& info) {
        if (auto self = weak.lock()) self->onNewestVersion(code, info);
    });
}

void VersionManager::onNewestVersion(int error, const NewestVersionInfo& info) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        newestInfo_ = info;
    }
    Q_EMIT signalGetNewestAppVersion(error);
}

VersionManager::NewestVersionInfo VersionManager::newestVersion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return newestInfo_;
}

std::string VersionManager::installerPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return installerPath_;
}

VersionManager::NewestVersionInfo VersionManager::downloadVersion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return downloadVersion_;
}

int VersionManager::startDownload(const std::string& url) {
    // A URL over plain HTTP could hand anyone on the path the code we run.
    if (!kapp::version::startsWithNoCase(url, "https://")) return error::kInsecureUrl;
    const std::string name = kapp::version::installerFileName(url);
    const std::string path = downloadFolder() + name;
    int recordedCode = 0;
    std::string recordedName, recordedFile, recordedMd5;
    readDownloadedVersion(&recordedCode, &recordedName, &recordedFile, &recordedMd5);
    std::lock_guard<std::mutex> lock(mutex_);
    // A download this start replaces is stopped, not just left unheard: it
    // would go on to put its file where the new installer, once checked,
    // is to run from. The cancel reaches the engine before the new job.
    if (phase_ == Phase::Installer || phase_ == Phase::Signature) cancelTransfer(transferId_);
    // The installer shares the data root with the client's own files: the
    // server's name must neither replace nor remove one of them. What may be
    // written over is an installer of ours, recorded or fetched before.
    const bool ours = path == recordedFile || path == installerPath_;
    if (kapp::version::clientKeepsName(name) ||
        (!ours && (kapp::version::entryExists(path) || kapp::version::entryExists(path + kSignatureSuffix)))) {
        refuseLocked();
        return 0;
    }
    installerPath_ = path;
    installerUrl_ = url;
    // An answer that arrives while the file is on its way names another
    // version: the file is recorded with the code and MD5 it was fetched for.
    downloadVersion_ = newestInfo_;
    // A signature left by an earlier download must not vouch for this file.
    kutil::file::removeFile(path + kSignatureSuffix);
    submitLocked(url, path, Phase::Installer);
    return 0;
}

void VersionManager::refuseLocked() {
    // Reported as a download that could not write its file, after this call
    // returns, as every end of a download is.
    phase_ = Phase::Refused;
    const uint64_t refusal = ++refusals_;
    std::weak_ptr<VersionManager> weak = weak_from_this();
    QMetaObject::invokeMethod(
        this,
        [weak, refusal] {
            if (auto self = weak.lock()) self->onRefused(refusal);
        },
        Qt::QueuedConnection);
}

void VersionManager::onRefused(uint64_t refusal) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A later start took over.
        if (phase_ != Phase::Refused || refusal != refusals_) return;
        phase_ = Phase::Idle;
    }
    namespace transferError = kbusiness::transfer::error;
    handleTransferFinished(transferError::kCannotCreateFile, transferError::kCannotCreateFile);
}

void VersionManager::submitLocked(const std::string& url, const std::string& path, Phase phase) {
    kbusiness::transfer::HttpDownloadParams job;
    job.overwrite = true;
    job.url = url;
    job.savePath = path;
    std::weak_ptr<VersionManager> weak = weak_from_this();
    job.onProgress = [weak](uint32_t id, const kbusiness::transfer::TransferDataParams& data) {
        if (auto self = weak.lock()) self->onTransferProgress(id, data);
    };
    job.onFinish = [weak](uint32_t id, knet::gateway::Error code, knet::gateway::Error realCode, const std::string&) {
        if (auto self = weak.lock()) self->onTransferFinished(id, code.code, realCode.code);
    };
    // Submitting under the lock: a callback of this transfer compares its id
    // only after transferId_ holds it.
    transferId_ = submitDownload(job);
    phase_ = phase;
}

void VersionManager::onTransferProgress(TransferID id, const kbusiness::transfer::TransferDataParams& data) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (id != transferId_ || phase_ != Phase::Installer) return;
    }
    int percent = 0;
    if (data.totalSize > 0) {
        percent = static_cast<int>(std::min<int64_t>(100, std::max<int64_t>(0, data.doneSize) * 100 / data.totalSize));
    }
    Q_EMIT signalTransferProgress(percent);
}

void VersionManager::onTransferFinished(TransferID id, int error, int realError) {
    std::string unsignedInstaller;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if ((phase_ != Phase::Installer && phase_ != Phase::Signature) || id != transferId_) return;
        // The installer is only half the download: its signature follows.
        if (phase_ == Phase::Installer && error == 0) {
            submitLocked(kapp::version::signatureUrl(installerUrl_), installerPath_ + kSignatureSuffix,
                         Phase::Signature);
            return;
        }
        if (phase_ == Phase::Signature && error != 0) unsignedInstaller = installerPath_;
    }
    // Without its signature the installer never runs; left unrecorded on
    // disk, its name would be refused to the next download.
    if (!unsignedInstaller.empty()) {
        kutil::file::removeFile(unsignedInstaller + kSignatureSuffix);
        kutil::file::removeFile(unsignedInstaller);
    }
    handleTransferFinished(error, realError);
    std::lock_guard<std::mutex> lock(mutex_);
    if (transferId_ == id) phase_ = Phase::Idle;
}

bool VersionManager::cancelDownload() {
    TransferID id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (phase_ == Phase::Idle) return false;
        // No transfer runs; the refusal's finish is on its way.
        if (phase_ == Phase::Refused) return true;
        id = transferId_;
    }
    return cancelTransfer(id);
}

bool VersionManager::cancelTransfer(TransferID id) { return kbusiness::transfer::CancelHttpDownload(id); }

InstallerCheckResult VersionManager::checkDownloadedInstaller(std::string* path) {
    int code = 0;
    std::string name, fileName, md5;
    readDownloadedVersion(&code, &name, &fileName, &md5);
    if (fileName.empty() || code != newestVersion().versionCode) return InstallerNoRecord;
    if (!kutil::file::exists(fileName) || md5.empty()) return InstallerMissing;
    if (path) *path = fileName;
    // The MD5 comes with the answer that names the file; only the signature
    // shows that we made it. The two digests of a large file run side by
    // side, on a thread of their own each.
    std::string actual;
    bool md5Read = false;
    std::thread md5Thread([&] {
        kutil::threads::setThreadName("VersionMD5");
        md5Read = kutil::file::md5OfFile(fileName, &actual);
    });
    const bool signed_ =
        kapp::version::verifyDetachedSignature(fileName, fileName + kSignatureSuffix, installerPublicKey());
    md5Thread.join();
    if (!md5Read || !kutil::string::equalsNoCase(actual, md5) || !signed_) return InstallerMismatch;
    return InstallerReady;
}

bool VersionManager::deleteDownloadedInstaller() {
    std::string path;
    const InstallerCheckResult r = checkDownloadedInstaller(&path);
    if (!(r & (InstallerReady | InstallerMismatch))) return true;
    // A record naming one of the client's own files is not an installer.
    const size_t slash = path.rfind('/');
    if (kapp::version::clientKeepsName(slash == std::string::npos ? path : path.substr(slash + 1))) return false;
    kutil::file::removeFile(path + kSignatureSuffix);
    return kutil::file::removeFile(path);
}

int VersionManager::startInstaller() {
    std::string path;
    if (checkDownloadedInstaller(&path) != InstallerReady) return error::kInstallerNotReady;
    // Executable only now that it passed every check.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || ::chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) {
        return error::kStartFailed;
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? path : path.substr(0, slash);
    const bool started =
        QProcess::startDetached(QString::fromStdString(path), QStringList(), QString::fromStdString(folder));
    return started ? 0 : error::kStartFailed;
}

bool VersionManager::connectNewestVersion(const QObject* receiver, const char* slot) {
    return static_cast<bool>(connect(this, SIGNAL(signalGetNewestAppVersion(int)), receiver, slot));
}

bool VersionManager::connectTransferFinish(const QObject* receiver, const char* slot) {
    return static_cast<bool>(
        connect(this, SIGNAL(signalTransferFinish(int, int)), receiver, slot, Qt::UniqueConnection));
}

bool VersionManager::connectTransferProgress(const QObject* receiver, const char* slot) {
    return static_cast<bool>(
        connect(this, SIGNAL(signalTransferProgress(int)), receiver, slot, Qt::UniqueConnection));
}

bool VersionManager::disconnectTransferFinish(const QObject* receiver, const char* slot) {
    return disconnect(this, SIGNAL(signalTransferFinish(int, int)), receiver, slot);
}
