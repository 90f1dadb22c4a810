#pragma once

#include <memory>
#include <vector>

#include <QDialog>
#include <QString>
#include <QStyledItemDelegate>

#include "app/devicetree/halvo_enterprise_loader.h"
#include "app/devicetree/halvo_project_loader.h"
#include "ui/widgets/lum_abstract_base_impl.h"

class HalvoCustomGroupManager;
class HalvoProjectTreeWidget;
class LumLoadingButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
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

// The modal dialog in which an operator logged in to the public cloud picks
// the enterprise (left column) and the project (right column, the project
// tree with a search box) to work in. "确定" makes the chosen project
// current on the platform and closes with 1; "取消", the close button and
// Escape close with 0. A click on an enterprise stores it as current at
// once, before any confirmation.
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

    // `gateway`: the business gateway when null. `groups`: whose groups are
    // saved before another project becomes current (the registry's when null).
    explicit HalvoSelectEnterpriseProjectDialog(QWidget* parent = nullptr,
                                                std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr,
                                                std::shared_ptr<HalvoCustomGroupManager> groups = nullptr);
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
    QString currentRowEnterpriseId() const;

    const std::shared_ptr<HalvoEnterpriseLoader> enterprises_;
    const std::shared_ptr<HalvoProjectLoader> projects_;
    const std::shared_ptr<HalvoCustomGroupManager> groups_;
    bool projectChanged_ = false;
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
