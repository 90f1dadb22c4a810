#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QList>
#include <QModelIndex>
#include <QString>

#include "app/devicetree/monitor_points_ref.h"
#include "ui/widgets/lum_base_dialog.h"

class HalvoDeviceItemDelegate;
class HalvoDeviceTreeLoader;
class HalvoDeviceTreeReceiver;
class QLineEdit;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

// The device picker of the message and recording-export searches: a narrow
// frameless popup with the current project's device tree, check boxes and
// a search line. The owner hands it the shared device tree loader and reads
// the picked devices and channels (in the order they were checked). A load
// empties the tree as soon as it starts and drops the picks with it. GUI
// thread only.
class DeviceTreePopupDialog : public LumBaseDialog {
    Q_OBJECT
public:
    // 0: recording export search; 1: message search.
    enum Mode { kExportMode = 0, kMessageMode = 1 };
    static constexpr int kTreeMode = 7;
    // The rights asked for each device a load brings (export searches).
    static constexpr int kExportAuthorityType = 5;

    // What the popup works against; process() is the program's: the
    // service registry's monitor points, its rights manager and the
    // management server's protocol version.
    struct Environment {
        MonitorPointsRef points;
        std::function<void(const std::string& deviceId, int authType)> checkDeviceAuthority;
        std::function<bool()> isVersion2;

        static Environment process();
    };

    DeviceTreePopupDialog(QWidget* parent, int mode, Environment environment = Environment::process());
    ~DeviceTreePopupDialog() override;

    void loadTree(HalvoDeviceTreeLoader* loader);
    QList<QStandardItem*> checkedItems() const { return checked_; }
    void clearChecked();
    void showAndActivate();

    // For the owners' placement and the tests.
    QStandardItemModel* model() const { return model_; }
    QTreeView* treeView() const { return treeView_; }
    QLineEdit* searchLineEdit() const { return searchLineEdit_; }
    HalvoDeviceItemDelegate* delegate() const { return delegate_; }

Q_SIGNALS:
    // After every check click: the first top-level item is fully checked.
    void signalShowSelectDeviceText(bool allChecked);

public Q_SLOTS:
    void slotTreeItemDropClick(const QModelIndex& index);
    void slotTreeItemCheckClick(const QModelIndex& index);
    void slotTreeItemClick(const QModelIndex& index);
    void slotSearchTextChanged(const QString& text);
    void slotBtnSearchClicked();
    void slotLoadTreeFinish();

protected:
    // Shown where the owner put it, under its selector button: no centring
    // on the page as other dialogs get.
    void showEvent(QShowEvent* event) override;

private:
    void buildForm();
    void filter(const QString& text);
    void visitLoaded(QStandardItem* item);
    void forgetRemovedRows(const QModelIndex& parent, int first, int last);

    const int mode_;
    const Environment environment_;
    // Children of the dialog and the tree view (Qt ownership); the receiver
    // is ours and goes before the model and the delegate it writes to.
    QTreeView* treeView_ = nullptr;
    QLineEdit* searchLineEdit_ = nullptr;
    QPushButton* btnSearch_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    HalvoDeviceItemDelegate* delegate_ = nullptr;
    std::unique_ptr<HalvoDeviceTreeReceiver> receiver_;
    // Items of model_: whatever takes rows out of the model (a load clears
    // it when it starts, and may never finish) takes them out of here too.
    QList<QStandardItem*> checked_;
};
