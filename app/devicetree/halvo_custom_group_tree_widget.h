#pragma once

#include <QList>
#include <QPersistentModelIndex>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "app/devicetree/monitor_points_ref.h"
#include "ui/widgets/lum_abstract_base_impl.h"

class HalvoCustomGroupManager;
class QLineEdit;
struct CustomGroup;

// The custom-group tab's tree: one top-level item per group of the custom
// group manager, one child per member. Clicks play or select members, check
// boxes tick them (16 at most), drags reorder groups and move members, and
// every structural change is made in the manager in the same step. GUI
// thread only.
class HalvoCustomGroupTreeWidget : public QTreeWidget, public LumAbstractBaseImpl {
    Q_OBJECT
public:
    using DeviceList = QList<QPair<QString, int> >;

    HalvoCustomGroupTreeWidget(std::shared_ptr<HalvoCustomGroupManager> manager, MonitorPointsRef points,
                               std::function<bool()> isCloudLogin, QWidget* parent = nullptr);
    ~HalvoCustomGroupTreeWidget() override;

    void setTreeMode(int mode) { mode_ = mode; }
    int treeMode() const { return mode_; }
    void saveExpandedGroups();
    // Builds the tree from the manager. With dropMissingMembers, members
    // whose monitor point the project no longer has leave the manager.
    void loadGroups(bool dropMissingMembers);
    void addGroupItem(const QString& groupId);
    void removeGroupItem(QTreeWidgetItem* item);
    // After the group was edited: its item built again in the same place.
    void refreshGroupItem(QTreeWidgetItem* item);
    // Opens the in-place name editor on a group item; the new name reaches
    // the manager when the editor finishes.
    void startRename(QTreeWidgetItem* item);
    // The open name editor, or null.
    QLineEdit* renameEditor() const;
    QModelIndex indexOfItem(QTreeWidgetItem* item) const { return indexFromItem(item); }
    void onItemClicked(const QModelIndex& index);
    void onCheckClicked(const QModelIndex& index);
    QList<QPair<QString, QString> > checkedDevices();
    QSet<QString> markedDeviceIds() const;
    QList<QTreeWidgetItem*> findDeviceItems(const QString& deviceId, int channel) const;
    // Ticks or unticks every member item of the listed devices; no limit applies.
    void setDevicesChecked(const DeviceList& devices, bool checked);
    void setPlaybackSelected(const DeviceList& devices, bool on);
    void setPreviewPlaying(const DeviceList& devices, bool on);
    void setCurrentStorage(const QString& deviceId, const QString& storageId, int channel);
    int search(const QString& text);
    void applyModeFilter();
    // The roles 266, 276 and 277 of a group item from its children.
    static void updateCounts(QTreeWidgetItem* group);

Q_SIGNALS:
    // By value, as the panel connects them; the forms without a channel for
    // preview and with one for playback are not emitted by the tree.
    void signalClickDevice(QString deviceId);
    void signalClickDevice(QString deviceId, int channel);
    void signalClickPlaybackDevice(QPair<QString, QString> playbackDevice);
    void signalClickPlaybackDevice(QPair<QString, QString> playbackDevice, int channel);
    void signalNeedUpdatePlaybackStatus();
    void signalToastShown(const QString& text);

public Q_SLOTS:
    void slotRenameFinishEdit();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    QTreeWidgetItem* buildGroupItem(CustomGroup& group, bool dropMissingMembers);
    void setCheckState(QTreeWidgetItem* item, int state);
    void toast(const QString& id);
    void toastText(const QString& message);
    void enforceNameLength(QLineEdit* editor);
    QTreeWidgetItem* renameTarget() const;
    void performDrop(QTreeWidgetItem* dragged, QTreeWidgetItem* target, int position, int insertRow);

    std::shared_ptr<HalvoCustomGroupManager> manager_;
    MonitorPointsRef points_;
    std::function<bool()> isCloudLogin_;
    int mode_ = 4;
    // The row pressed, between the press and its release (or the end of the
    // drag the press started). Held as a model index so that a row deleted
    // meanwhile (a reload, a removed group) is gone here too, never dangling.
    QPersistentModelIndex gesture_;
    QTreeWidgetItem* gestureItem() const { return gesture_.isValid() ? itemFromIndex(gesture_) : nullptr; }
    void setGestureItem(QTreeWidgetItem* item) {
        gesture_ = item ? QPersistentModelIndex(indexFromItem(item)) : QPersistentModelIndex();
    }
    // The open name editor and its group. The item is found again by the id
    // so that a group taken out of the tree meanwhile leaves nothing dangling.
    QString renameGroupId_;
    QPointer<QLineEdit> renameEditor_;
    QWidget* dropIndicator_ = nullptr;        // child of the viewport
    int dropPosition_ = 1;
    QStringList expandedGroups_;
};
