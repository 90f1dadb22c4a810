#pragma once

#include <string>
#include <vector>

#include <QList>
#include <QString>

#include "app/customgroup/custom_group.h"
#include "ui/widgets/lum_title_abstract_widget.h"

class HalvoCustomGroupAddedDelegate;
class HalvoCustomGroupAddedDeviceModel;
class HalvoCustomGroupToAddDeviceModel;
class HalvoDeviceItemDelegate;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

// The body of the dialog in which the operator makes a custom group or
// changes the devices of one: a copy of the device tree on the left, the
// group's devices on the right, four buttons that move devices in and out
// and reorder them. Saving changes the custom group manager's list only;
// the manager writes the file at its own save points.
//
// Threads: GUI thread only.
class HalvoCustomGroupEditWidget : public LumTitleAbstractWidget {
    Q_OBJECT
public:
    static constexpr int kMaxGroups = 10;
    static constexpr int kMaxNameBytes = 32;

    // `deviceTree` is the panel's model, only read when the copy is made;
    // it must outlive setEditGroup.
    explicit HalvoCustomGroupEditWidget(QStandardItemModel* deviceTree, QWidget* parent = nullptr);
    ~HalvoCustomGroupEditWidget() override;

    // 0 a new group (empty id), 1 the group with this id.
    void setEditGroup(int mode, const std::string& groupId);
    // After a saved new group, its new id.
    const std::string& groupId() const { return groupId_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void slotBtnMoveClickControl();
    void slotSearchClick();
    void slotExitSearchClick();
    void slotBtnSaveClick();
    void slotBtnCancelClick();
    void slotGroupNameTextChanged(const QString& text);
    void slotToAddSearchTextChanged(const QString& text);
    void slotAddedSearchTextChanged(const QString& text);
    void slotAddedItemCheckBoxClick(const QModelIndex& index);
    void slotSetAddedHeaderCheckBox(int state);
    void slotAddedHeaderStateChanged(bool checked);
    void slotToAddItemDropClick(const QModelIndex& index);
    void slotToAddItemCheckClick(const QModelIndex& index);
    void slotToAddItemClick(const QModelIndex& index);
    void slotToAddViewHeaderStateChanged(bool checked);

private:
    void buildForm();
    void connectSignals();
    void rebuildToAddTree();
    void moveIn();
    void moveOut();
    void moveRows(bool up);
    void checkGroupName();
    void updateToAddCheckedCount();
    void updateAddedCheckedCount();
    void updateToAddPage();
    void updateAddedPage();
    void updateToAddHeaderCheckBox();
    void updateMoveButtons();
    QList<QStandardItem*> checkedToAddDevices() const;
    // Every item of the to-add tree, depth first.
    QList<QStandardItem*> allToAddItems() const;
    void setToAddCheck(QStandardItem* item, int state);
    void appendAddedRow(const QString& id, const QString& name, const QVariant& online, const QString& group);
    std::vector<CustomGroupDevice> addedDevices(const std::string& groupId) const;
    void setRowHidden(QStandardItem* item, bool hidden);

    int mode_ = 0;
    std::string groupId_;
    QString nameAtOpening_;
    QStandardItemModel* deviceTree_;  // the panel's, not owned

    // Owned by this widget (deleted in the destructor).
    HalvoCustomGroupToAddDeviceModel* toAddModel_;
    HalvoCustomGroupAddedDeviceModel* addedModel_;
    HalvoDeviceItemDelegate* toAddDelegate_ = nullptr;
    HalvoCustomGroupAddedDelegate* addedDelegate_ = nullptr;

    // Form children (owned through the widget tree).
    QLineEdit* groupNameLineEdit_ = nullptr;
    QWidget* editWidget_ = nullptr;
    QWidget* widgetToAdd_ = nullptr;
    QWidget* widgetEditBtnGroup_ = nullptr;
    QStackedWidget* toAddStackedWidget_ = nullptr;
    QCheckBox* toAddHeaderCheckBox_ = nullptr;
    QLabel* labelToAddChooseNum_ = nullptr;
    QPushButton* btnToAddSearch_ = nullptr;
    QLineEdit* toAddSearchLineEdit_ = nullptr;
    QPushButton* btnToAddExitSearch_ = nullptr;
    QStackedWidget* toAddDeviceStackedWidget_ = nullptr;
    QTreeView* toAddTreeView_ = nullptr;
    QPushButton* btnMoveIn_ = nullptr;
    QPushButton* btnMoveOut_ = nullptr;
    QPushButton* btnMoveUp_ = nullptr;
    QPushButton* btnMoveDown_ = nullptr;
    QStackedWidget* addedStackedWidget_ = nullptr;
    QCheckBox* addedHeaderCheckBox_ = nullptr;
    QLabel* labelAddedChooseNum_ = nullptr;
    QPushButton* btnAddedSearch_ = nullptr;
    QLineEdit* addedSearchLineEdit_ = nullptr;
    QPushButton* btnAddedExitSearch_ = nullptr;
    QStackedWidget* addedDeviceStackedWidget_ = nullptr;
    QTreeView* addedTreeView_ = nullptr;
    QLabel* labelError_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    QPushButton* btnSave_ = nullptr;
};
