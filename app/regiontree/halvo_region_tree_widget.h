#pragma once

#include <memory>
#include <string>

#include <QModelIndex>
#include <QString>

#include "app/devicetree/monitor_points_ref.h"
#include "ui/widgets/lum_base_widget.h"

class HalvoDeviceItemDelegate;
class HalvoDeviceTreeLoader;
class HalvoDeviceTreeReceiver;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTreeView;

// The narrow panel of the current account's projects and regions with a
// search field. It tells its owner which project or region was picked and
// keeps that pick over reloads of the tree: a reload reselects the stored
// item while it still exists, else falls back to the first project.
//
// Threads: GUI thread only; the loader's signals arrive queued. The loader
// given to loadTree is not owned and must outlive this widget's receiver.
class HalvoRegionTreeWidget : public LumBaseWidget {
    Q_OBJECT
public:
    // The selection at start: a project without id.
    static constexpr int kInitialType = 1;

    // `points` are the monitor points the receiver records the walk in.
    explicit HalvoRegionTreeWidget(QWidget* parent = nullptr, MonitorPointsRef points = MonitorPointsRef::process());
    ~HalvoRegionTreeWidget() override;

    // Creates the receiver on the first call and connects the loader's end of
    // load to this panel; calling it again with the same loader adds nothing.
    void loadTree(HalvoDeviceTreeLoader* loader);
    // The current selection: its id and its item kind (1 project, 2 region,
    // 3 device, 4 channel).
    void currentRegion(std::string& id, int& type) const;
    // A fresh model and delegate with the constructor's connections. The
    // receiver of the old model goes with it; the next loadTree makes one.
    void initTreeModel();
    // Orders the children of every project and region by their sort key.
    void sortTree();

    QStandardItemModel* model() const { return model_; }
    QTreeView* treeView() const { return treeView_; }
    HalvoDeviceItemDelegate* delegate() const { return delegate_; }

Q_SIGNALS:
    void signalLoadTreeFinish();
    void signalLoadNVRFinish();
    void signalLoadNVRForProject();
    void signalClickTreeItem(const QModelIndex& index);

public Q_SLOTS:
    void slotSearchTextChanged(const QString& text);
    void slotBtnSearchClicked();
    void slotBtnClearSearchClicked();
    void slotClickDrop(const QModelIndex& index);
    void slotClickTreeItem(const QModelIndex& index);
    void slotLoadTreeFinish(int errorCode);

private:
    void buildForm();
    void connectModel();
    void select(const QModelIndex& index);

    const MonitorPointsRef points_;
    QLineEdit* searchEdit_ = nullptr;
    QPushButton* searchButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QTreeView* treeView_ = nullptr;
    // Children of this widget (Qt parent); replaced together by initTreeModel.
    QStandardItemModel* model_ = nullptr;
    HalvoDeviceItemDelegate* delegate_ = nullptr;
    // Made by the first loadTree over model_, treeView_ and delegate_. As a
    // member it ends before the base class deletes those children.
    std::unique_ptr<HalvoDeviceTreeReceiver> receiver_;
    int currentType_ = kInitialType;
    std::string currentId_;
};
