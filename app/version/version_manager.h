#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "business/halvo/newest_version_request.h"
#include "business/transfer/http_download_start.h"
#include "business/transfer/transfer_data_params.h"

// What checkDownloadedInstaller found; single bits, so that Ready | Mismatch
// asks "an installer of the newest version is on disk".
enum InstallerCheckResult : int {
    InstallerReady = 1,
    InstallerNoRecord = 2,
    InstallerMissing = 4,
    InstallerMismatch = 8,
    // The same four under their short names (InstallerCheckResult::Ready).
    Ready = InstallerReady,
    NoRecord = InstallerNoRecord,
    Missing = InstallerMissing,
    Mismatch = InstallerMismatch,
};

namespace kapp::version {

// Codes of the version manager, besides the query's and the engine's.
namespace error {
// The installer URL is not https: code from elsewhere is fetched only over
// an authenticated connection.
constexpr int kInsecureUrl = -28140001;
// The installer failed its record, MD5 or signature check; it is not run.
constexpr int kInstallerNotReady = -28140002;
// The detached start of the installer failed.
constexpr int kStartFailed = -28140003;
}  // namespace error

// The detached signature of an installer: its file name and its URL's path
// with this appended.
inline constexpr const char* kSignatureSuffix = ".sig";

// The installer's file name for `url`: the last segment of the URL's path
// (query and fragment dropped), cleaned of characters no file name may
// hold; "HalvoClientSetup" when nothing usable is left (empty, "." or "..").
std::string installerFileName(const std::string& url);

// Whether `name` is one the client uses for itself directly in its data
// root: its folders there, and any database file or SQLite companion of one
// (".db", ".db-wal", ".db-shm", ".db-journal", ...). No case is told apart.
bool clientKeepsName(const std::string& name);

}  // namespace kapp::version

// Newest-version query, installer download, installer checks and the
// installer's start. The bindings to the configuration store, the gateway
// and the transfer engine are the virtual operations.
//
// Threads: the public operations run on the GUI thread. The query's
// callback runs on the gateway's thread, the transfer callbacks on the
// transfer engine's thread; their signals reach GUI receivers queued.
// Callbacks hold a weak reference, so one arriving after the manager is
// gone does nothing. Every object is made by std::make_shared.
class VersionManager : public QObject, public std::enable_shared_from_this<VersionManager> {
    Q_OBJECT
public:
    using NewestVersionInfo = kbusiness::appUpdate::NewestVersionInfo;

    explicit VersionManager(int currentVersionCode, QObject* parent = nullptr);
    ~VersionManager() override;

    // Sends a newest-version request; a second call sends a second one.
    void checkNewestVersion();
    NewestVersionInfo newestVersion() const;
    int currentVersionCode() const { return currentVersionCode_; }
    // Downloads the installer and its detached signature (".sig" on the
    // URL's path, any query and fragment kept behind it) into the download
    // folder; 0, or a negative code (nothing started). A
    // download of the manager that still runs is cancelled first. A file
    // name the client keeps for itself, or that of an entry in the folder
    // other than our installer, is refused before anything is fetched: 0,
    // then signalTransferFinish with transfer::error::kCannotCreateFile.
    int startDownload(const std::string& url);
    bool cancelDownload();
    // The record of the last complete download against the newest version,
    // the file's MD5 and its signature. `path` is set for Ready and Mismatch.
    InstallerCheckResult checkDownloadedInstaller(std::string* path);
    // Removes an installer of the newest version (and its signature); true
    // when there was none or it was removed.
    bool deleteDownloadedInstaller();
    // Checks the installer once more, marks it executable and starts it
    // detached in its own folder; 0 when it runs, else a negative code
    // (the caller then keeps its window).
    int startInstaller();

    // The local path of the last started download.
    std::string installerPath() const;
    // The answer that was newest when the last download started: the
    // version its file is. A later answer does not change it.
    NewestVersionInfo downloadVersion() const;

    // Receivers that connect by signature text (SLOT(...)).
    bool connectNewestVersion(const QObject* receiver, const char* slot);
    bool connectTransferFinish(const QObject* receiver, const char* slot);
    bool connectTransferProgress(const QObject* receiver, const char* slot);
    bool disconnectTransferFinish(const QObject* receiver, const char* slot);

    virtual void setRemindMode(int mode) = 0;

Q_SIGNALS:
    void signalGetNewestAppVersion(int error);
    void signalTransferProgress(int progress);
    void signalTransferFinish(int errorCode, int realError);

protected:
    // Called on the engine thread when the download of the current transfer
    // ended (the signature included), on the manager's own thread for a
    // refused one; emits signalTransferFinish.
    virtual void handleTransferFinished(int error, int realError) = 0;
    virtual kbusiness::appUpdate::NewestVersionRequest buildVersionQuery() = 0;
    virtual std::string downloadFolder() = 0;
    virtual void readDownloadedVersion(int* code, std::string* name, std::string* fileName, std::string* md5) = 0;
    virtual kbusiness::transfer::TransferID submitDownload(const kbusiness::transfer::HttpDownloadParams& job) = 0;
    virtual bool cancelTransfer(kbusiness::transfer::TransferID id);
    virtual std::shared_ptr<knet::gateway::ServiceGateway> serviceGateway() = 0;
    // The PEM public key that installers are signed for; empty: none is
    // trusted, so no installer passes.
    virtual std::string installerPublicKey() = 0;

    // The answer of a query: kept, then signalled. Runs on the gateway's
    // thread; any thread may deliver one.
    void onNewestVersion(int error, const NewestVersionInfo& info);

private:
    // Refused: a refusal is on its way to the finish, no transfer runs.
    enum class Phase { Idle, Installer, Signature, Refused };

    void onTransferProgress(kbusiness::transfer::TransferID id, const kbusiness::transfer::TransferDataParams& data);
    void onTransferFinished(kbusiness::transfer::TransferID id, int error, int realError);
    // Submits the download of url to path for `phase`; under mutex_.
    void submitLocked(const std::string& url, const std::string& path, Phase phase);
    // Posts the failed finish of a refused start; under mutex_.
    void refuseLocked();
    void onRefused(uint64_t refusal);

    const int currentVersionCode_;

    mutable std::mutex mutex_;
    // Guarded by mutex_: the last answer, the running transfer and what it
    // fetches (Idle: none; the engine's ids start at 0, so the id alone
    // cannot say), the count of refused starts (the last one alone is
    // reported), and the paths and the version of the last download.
    NewestVersionInfo newestInfo_;
    kbusiness::transfer::TransferID transferId_ = 0;
    Phase phase_ = Phase::Idle;
    uint64_t refusals_ = 0;
    std::string installerPath_;
    std::string installerUrl_;
    NewestVersionInfo downloadVersion_;
};
