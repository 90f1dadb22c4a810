#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QDialog>
#include <QImage>
#include <QPersistentModelIndex>
#include <QString>
#include <QStyledItemDelegate>
#include <QUrl>

#include "app/devicetree/halvo_enterprise_loader.h"
#include "app/devicetree/halvo_project_loader.h"
#include "ui/widgets/lum_abstract_base_impl.h"

class HalvoCustomGroupManager;
namespace kutil {
class FileCache;
}
class HalvoProjectTreeWidget;
class LumLoadingButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

namespace knet::gateway {
class ServiceGateway;
}

// Paints one enterprise row (logo, bound mark, name and domain) and reports
// a left click on it; the view still selects the row.
class HalvoEnterpriseItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

Q_SIGNALS:
    void signalEnterpriseClick(const QString& enterpriseId, const QString& rootProjectId);
};

// Carries a finished logo download from the transfer thread to the chooser,
// queued on the GUI thread. The downloads hold it only weakly, so one that
// ends after the chooser is gone finds nothing to tell.
class HalvoEnterpriseEventBus : public QObject {
    Q_OBJECT
public:
    using TransferID = unsigned int;
    using QObject::QObject;

Q_SIGNALS:
    void signalDownloadFinish(TransferID requestId, const QString& filePath);
};

// The modal dialog in which an operator logged in to the public cloud picks
// the enterprise (left column) and the project (right column, the project
// tree with a search box) to work in. "确定" makes the chosen project
// current on the platform and closes with 1; "取消", the close button and
// Escape close with 0. A click on an enterprise, or moving onto it with the
// keys, shows its projects; it is stored as current only by "确定", so a
// cancelled choice never pairs the chosen enterprise with the project that
// stays current.
//
// GUI thread only. The dialog owns its enterprise and project loaders; their
// answers arrive queued from the gateway's thread.
class HalvoSelectEnterpriseProjectDialog : public QDialog, public LumAbstractBaseImpl {
    Q_OBJECT
public:
    using Enterprise = kbusiness::HalvoBusiness::enterprise::Enterprise;

    // Item data roles of an enterprise row.
    static constexpr int kEnterpriseIdRole = Qt::UserRole + 1;
    static constexpr int kEnterpriseCodeRole = Qt::UserRole + 2;
    static constexpr int kEnterpriseNameRole = Qt::UserRole + 3;
    static constexpr int kLogoPathRole = Qt::UserRole + 4;
    static constexpr int kBoundRole = Qt::UserRole + 6;
    static constexpr int kRootProjectIdRole = Qt::UserRole + 7;
    // Pages of the enterprise column.
    enum Page { kLoadingPage = 0, kEnterprisePage = 1, kFailedPage = 2, kEmptyPage = 3 };

    using TransferID = HalvoEnterpriseEventBus::TransferID;

    // A logo file read at most: larger files, and pictures claiming more
    // pixels on a side, are not shown (and never decoded).
    static constexpr qint64 kMaxLogoBytes = 1 << 20;
    static constexpr int kMaxLogoSide = 4096;

    // `gateway`: the business gateway when null. `groups`: whose groups are
    // saved before another project becomes current (the registry's when
    // null). `logos`: where the logos are kept (the registry's file cache
    // when null).
    explicit HalvoSelectEnterpriseProjectDialog(QWidget* parent = nullptr,
                                                std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr,
                                                std::shared_ptr<HalvoCustomGroupManager> groups = nullptr,
                                                std::shared_ptr<kutil::FileCache> logos = nullptr);
    ~HalvoSelectEnterpriseProjectDialog() override;

    // True once the dialog asked the platform for another enterprise or project.
    bool projectChanged() const { return projectChanged_; }
    void reloadProjects(const QString& rootProjectId, const QString& enterpriseId);
    void setRefreshLoading(bool loading);

    // For the tests.
    HalvoProjectTreeWidget* projectTree() const { return projectTree_; }
    QTreeView* enterpriseView() const { return enterpriseView_; }
    QStandardItemModel* enterpriseModel() const { return enterpriseModel_; }
    int currentPage() const;
    QString enterpriseHeader() const;
    HalvoProjectLoader* projectLoader() const { return projects_.get(); }
    HalvoEnterpriseLoader* enterpriseLoader() const { return enterprises_.get(); }

    // The platform's web site (a deployment setting).
    static QUrl platformWebUrl();
    // Where an enterprise's logo is fetched: `pictureUrl` resolved against
    // the platform's web site. Empty when the result would leave the site's
    // origin (another scheme, host or port, an address with user-info), so
    // a reply cannot send the download anywhere else.
    static QUrl logoUrl(const QUrl& platform, const QString& pictureUrl);
    // The logo at `path` scaled to `size`; a null image when the file is
    // missing, larger than kMaxLogoBytes, or claims a side above kMaxLogoSide.
    static QImage readLogo(const QString& path, const QSize& size);
    static bool acceptableLogo(const QString& path);

public Q_SLOTS:
    void slotReqGetEnterpriseList(int errorCode, const std::vector<Enterprise>& enterprises);
    void slotEnterpriseItemClick(const QString& enterpriseId, const QString& rootProjectId);
    void slotBtnSaveClicked();
    void slotSetCurrentProject();
    void slotBtnCancelClicked();
    void slotBtnSearchClick();
    void slotCancelSearchClick();
    void slotSearchTextChanged(const QString& strSearchText);
    void slotBtnRefresh();
    void slotLoadProjectFinish();
    void slotDownloadFinish(TransferID requestId, const QString& filePath);
    void slotBtnOfficialPlatform();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    QWidget* buildLeftColumn();
    QWidget* buildRightColumn();
    void startEnterpriseLoad();
    void fetchLogo(QStandardItem* item, const std::string& pictureUrl);

    const std::shared_ptr<HalvoEnterpriseLoader> enterprises_;
    const std::shared_ptr<HalvoProjectLoader> projects_;
    const std::shared_ptr<HalvoCustomGroupManager> groups_;
    const std::shared_ptr<kutil::FileCache> logos_;
    // GUI thread; the downloads' callbacks hold it weakly.
    const std::shared_ptr<HalvoEnterpriseEventBus> bus_;
    // The row each logo download is for (GUI thread). Rows dropped by a
    // reload leave their index invalid; entries stay for the dialog's life.
    std::map<TransferID, QPersistentModelIndex> logoDownloads_;
    bool projectChanged_ = false;
    // The overlay holds a show for the enterprise list being awaited. A load
    // started meanwhile (the dialog shown again, a refresh) takes no second
    // one: the loader drops the earlier load's answer, so only one list
    // comes to hide it.
    bool enterpriseListAwaited_ = false;
    // The enterprise whose projects the tree shows: the stored one's row
    // when the list arrives (empty when it is not listed), then the last
    // one clicked or reached with the keys. "确定" stores it.
    QString chosenEnterpriseId_;
    // Children of the dialog (Qt ownership).
    QWidget* titleWidget_ = nullptr;
    LumLoadingButton* btnRefresh_ = nullptr;
    QLabel* labelEnterprise_ = nullptr;
    QStackedWidget* leftStack_ = nullptr;
    QTreeView* enterpriseView_ = nullptr;
    QStandardItemModel* enterpriseModel_ = nullptr;
    HalvoEnterpriseItemDelegate* delegate_ = nullptr;
    QLineEdit* searchLineEdit_ = nullptr;
    QPushButton* btnSearch_ = nullptr;
    QPushButton* btnCancelSearch_ = nullptr;
    HalvoProjectTreeWidget* projectTree_ = nullptr;
};
