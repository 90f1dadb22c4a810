#pragma once

#include <QList>
#include <QPersistentModelIndex>
#include <QPair>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "app/devicetree/monitor_points_ref.h"
#include "ui/widgets/lum_base_widget.h"

namespace kbusiness::HalvoBusiness {
class HalvoDeviceInfo;
}
class HalvoConnectHelper;
class HalvoCustomGroupManager;
class HalvoCustomGroupTreeWidget;
class HalvoDeviceItemDelegate;
class HalvoDeviceTreeLoader;
class HalvoDeviceTreeReceiver;
class LumLoadingButton;
class LumTitleAbstractWidget;
class LumRadioButton;
class QAction;
class SelectStoragePositionDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QPushButton;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QTreeView;
class QTreeWidgetItem;

// The side panel of the preview and playback pages from which the operator
// picks what to watch: the device tree with its search, sort, refresh,
// check boxes, play limits and context menu. It plays nothing itself: it
// sets the item flags and reports what to play by its signals. GUI thread
// only; the loader's results arrive as queued signals.
class HalvoDeviceTreeWidget : public LumBaseWidget {
    Q_OBJECT
public:
    // The body of the add and manage dialogs: the custom group editor, made
    // by the session (the editor's library builds on this one). The dialog
    // takes the body; groupId gives a saved new group's id afterwards.
    struct GroupEditor {
        LumTitleAbstractWidget* body = nullptr;
        std::function<std::string()> groupId;
    };
    // Opens the editor over the panel's device tree model on a new group
    // (mode 0, empty id) or on the group with the id (mode 1).
    using GroupEditorFactory =
        std::function<GroupEditor(QStandardItemModel* deviceTree, int mode, const std::string& groupId)>;

    // What the panel asks of the session it runs in.
    struct Environment {
        std::function<bool()> isCloudLogin;              // public cloud rather than a management server
        std::function<bool(const QString&)> mayManage;   // the operator may open a device's settings
        std::shared_ptr<HalvoCustomGroupManager> groupManager;  // the groups of the group tab
        MonitorPointsRef points;  // the project's monitor points (empty: the process's)
        GroupEditorFactory makeGroupEditor;  // null: adding and managing groups open nothing
        // The device-information record of an id, or null (null function: the process's manager).
        std::function<std::shared_ptr<kbusiness::HalvoBusiness::HalvoDeviceInfo>(const std::string&)> findDeviceInfo;
        // Loads one device's information for its settings; `done` may run on
        // any thread (null: the registry's loader).
        std::function<void(const std::string& deviceId, std::function<void(int32_t result)> done)> loadDeviceInfo;
        // Reloads the information of the listed devices in the background (null: the registry's loader).
        std::function<void(const std::set<std::string>& deviceIds)> reloadDeviceInfos;
        // Whether the management server reports module capabilities of version 2
        // (null: the logged-in server's protocol spec).
        std::function<bool()> isServerSpecVersion2;
        // The project whose tree the loader brings, and the root of the
        // known projects (null: the device cache's).
        std::function<std::string()> currentProjectId;
        std::function<std::string()> rootProjectId;
        HalvoConnectHelper* connectHelper = nullptr;  // null: the registry's; outlives the panel
    };
    using DeviceList = QList<QPair<QString, int> >;
    using PlaybackList = QList<std::tuple<QString, QString, int> >;

    // Stacked pages.
    enum Page { kPageDevices = 0, kPageNoDevices = 1, kPageGroups = 2, kPageNoGroups = 3 };

    explicit HalvoDeviceTreeWidget(Environment environment, QWidget* parent = nullptr);
    ~HalvoDeviceTreeWidget() override;

    void loadTree(HalvoDeviceTreeLoader* loader);
    void setTreeMode(int mode);
    int treeMode() const { return mode_; }
    void setOperable(bool operable);
    void selectDevice(const QString& deviceId, int channel);
    void setDeviceName(const QString& deviceId, const QString& name, int channel);
    QString deviceStorageId(const QString& deviceId, int channel) const;
    QStandardItemModel* model() const { return model_; }
    QTreeView* treeView() const { return treeView_; }
    void clickDevice(const QString& deviceId, int channel);
    void clickRefresh();
    void showDeviceTab();
    void setPlaybackState(const DeviceList& devices, bool on);
    void setPreviewState(const DeviceList& devices, bool on);
    void setItemsChecked(const DeviceList& devices, bool checked);
    QList<QPair<QString, QString> > checkedDevices() const;
    QStringList playingDeviceIds() const;
    QString checkedRegionId() const;
    void setRefreshing(bool refreshing);
    void resetGroupView();
    int currentPage() const;
    // Rebuilds the group tree from the manager; with dropMissingMembers,
    // members the project no longer has leave the manager.
    void reloadGroupTree(bool dropMissingMembers);
    HalvoCustomGroupTreeWidget* groupTree() const { return groupTree_; }
    SelectStoragePositionDialog* storageDialog() const { return storageDialog_; }

Q_SIGNALS:
    // The pages connect to these by their argument types as written, values
    // rather than references.
    void signalClickDevice(QString deviceId);
    void signalClickDevice(QString deviceId, int channel);
    void signalClickPlaybackDevice(QPair<QString, QString> device);
    void signalClickPlaybackDevice(QPair<QString, QString> device, int channel);
    void signalPlayDeviceByBatch(QList<QPair<QString, int> > listDev);
    void signalCloseDeviceByBatch(QList<QPair<QString, int> > listStrDeviceID);
    void signalPreviewToPlayback(QString deviceId);
    void signalPreviewToPlayback(QString deviceId, int channel);
    void signalPlaybackDeviceByBatch(QList<std::tuple<QString, QString, int> > listDeviceID);
    void signalClosePlaybackDeviceByBatch(QList<std::tuple<QString, QString, int> > listDeviceID);
    void signalDevTreeRefresh();
    // The group tab was opened under a server whose custom groups live at
    // the project root: the page moves to the root project first.
    void signalSwitch2RootProject();
    // Opens the device settings dialog on (deviceId, channel, isChannel):
    // the recorder and the camera's channel for a camera of a recorder.
    // showRightNow: the device's information is loaded already; otherwise
    // the connect helper's load status follows.
    void signalShowSettingDlg(const QString& deviceId, int channel, bool isChannel, const QString& name,
                              int needShowIndex, bool showRightNow);
    // The operator chose another storage position for (device, storage); channel -1 for a whole device.
    void singalDeviceCurrentStorageChanged(QPair<QString, QString> playbackDevice, int channel);
    // The toast the panel just showed (its text), for the pages and tests.
    void signalToastShown(const QString& text);
    // The group tab was rebuilt and its members lost their playing marks:
    // the page marks again what its windows hold (setPreviewState or
    // setPlaybackState), so the marks and the group commands match them.
    void signalNeedUpdatePlaybackStatus();

public Q_SLOTS:
    void slotLoadTreeFinish(int errorCode);
    void slotSearchTextChanged(const QString& text);
    void slotBtnClearSearchClicked();
    void slotBtnSearchClicked();
    void slotBtnOrderClicked();
    void slotClickTreeItem(const QModelIndex& index);
    void slotClickDrop(const QModelIndex& index);
    void slotClickCheck(const QModelIndex& index);
    void slotClickStorage(const QModelIndex& index);
    void slotCurrentStorageChanged(const QString& deviceId, const QString& storageId);
    void slotCurrentStorageChanged(const QString& deviceId, const QString& storageId, int channel);
    void slotRightClick(const QPoint& pt);
    void slotQuickOperation();
    void slotPreviewToPlayback();
    void slotBtnTabChanged();
    void slotDevTreeRefresh();
    void slotShowDeviceSettingDlg();
    void slotGroupClickDrop(const QModelIndex& index);
    void slotGroupClickCheck(const QModelIndex& index);
    void slotGroupClickTreeItem(const QModelIndex& index);
    // The group tree's clicks, in both forms of its signals.
    void slotClickGroupDevice(QString deviceId);
    void slotClickGroupDevice(QString deviceId, int channel);
    void slotClickGroupPlaybackDevice(QPair<QString, QString> playbackDevice);
    void slotClickGroupPlaybackDevice(QPair<QString, QString> playbackDevice, int channel);
    void slotRightClickGroup(const QPoint& pt);
    void slotGroupActTriggered();
    void slotAddGroupBtnClick();
    void slotAddDeviceBtnClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLayout();
    void buildMenu();
    void applyModeFilter();
    void updateStorageCounters();
    void showDevicePage();
    void toast(const QString& id, int kind);
    bool groupTabOpen() const;
    // The groups are one set for the whole server (a management server
    // without project scopes), kept at its root project.
    bool groupsSpanServer() const;
    // The tree just loaded holds every device the groups can name.
    bool loadCoversGroups() const;
    void buildGroupTab(QWidget* page);
    void groupOpenAll(QTreeWidgetItem* group);
    void groupCloseAll(QTreeWidgetItem* group);
    void deleteGroup(QTreeWidgetItem* group);
    void manageGroup(QTreeWidgetItem* group);
    // Another user signed in: the group tab drops the groups of the user
    // before until this user's load ends and fills it anew.
    void dropGroupsOfUserBefore();
    // Runs the group editor in a dialog; the editor's result (1 saved).
    int runGroupEditor(QWidget* parent, const QString& titleId, int mode, const std::string& groupId,
                       std::string* savedGroupId);

    Environment env_;
    int mode_ = 0;
    bool operable_ = true;
    int sortState_ = 2;
    int sortRole_ = 287;
    QTreeView* treeView_ = nullptr;           // owned by the layout
    QStandardItemModel* model_ = nullptr;     // child of the tree view
    HalvoDeviceItemDelegate* deviceDelegate_ = nullptr;  // child of the panel
    std::unique_ptr<HalvoDeviceTreeReceiver> receiver_;
    QMenu* deviceMenu_ = nullptr;             // child of the panel
    QAction* openAction_ = nullptr;
    QAction* closeAction_ = nullptr;
    QAction* toPlaybackAction_ = nullptr;
    QAction* settingsAction_ = nullptr;
    SelectStoragePositionDialog* storageDialog_ = nullptr;  // child of the panel, a popup window
    QPersistentModelIndex contextItem_;  // item under the last right click
    QWidget* title_ = nullptr;
    LumRadioButton* deviceTab_ = nullptr;
    LumRadioButton* groupTab_ = nullptr;
    QPushButton* orderButton_ = nullptr;
    QPushButton* addButton_ = nullptr;
    LumLoadingButton* refreshButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* searchButton_ = nullptr;
    QLineEdit* searchEdit_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QPushButton* addGroupButton_ = nullptr;
    HalvoCustomGroupTreeWidget* groupTree_ = nullptr;    // on page 2
    HalvoDeviceItemDelegate* groupDelegate_ = nullptr;   // child of the panel
    QMenu* groupMenu_ = nullptr;
    QList<QAction*> groupActions_;  // play-all, stop-all, manage, rename, delete
    QTreeWidgetItem* contextGroupItem_ = nullptr;  // group under the last right click; owned by the tree
    int failedPages_ = 0;  // pages of the current load that ended in an error
};

Q_DECLARE_METATYPE(HalvoDeviceTreeWidget::PlaybackList)
