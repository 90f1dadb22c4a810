// The device tree panel over a hand-built project: its pages, the search
// field, the selection, the sort button, the 64 preview and 16 check
// limits, open-all from the context menu, the cloud-storage filter and the
// menus by mode.

#include "app/devicetree/halvo_device_tree_widget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include "app/devicetree/halvo_custom_group_tree_widget.h"
#include "app/devicetree/halvo_device_tree_model_util.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;
using DeviceList = HalvoDeviceTreeWidget::DeviceList;

// Builds one row with its roles set and appends it to `parent`, which owns it from then on; the
// returned pointer lasts only as long as the row stays in the model. The name doubles as the
// device id, so a test can address a row as "gate" or "cam-3" directly.
QStandardItem* add(QStandardItem* parent, int kind, const QString& name, int position) {
    auto* item = new util::HalvoDeviceTreeItem;
    item->setData(kind, util::kRoleKind);
    item->setData(name, util::kRoleName);
    item->setData(name, util::kRoleDeviceId);
    // No channel: the row stands for a whole device. The group-tab test overwrites this with 2 on
    // its channel row.
    item->setData(-1, util::kRoleChannel);
    item->setData(util::kUnchecked, util::kRoleCheckState);
    item->setData(position, util::kRoleListPosition);
    // Devices share rank 0, so the sort button may reorder them among themselves. Any other kind
    // takes its position as its rank, so Lobby, Abc and Cams get 1, 2 and 3 and cannot change
    // places.
    item->setData(kind == util::kDevice ? 0 : position, util::kRoleOrder);
    item->setData(true, util::kRoleHasChildren);
    // Counts as having cloud storage; the cloud filter test sets this to 0 on the one camera it
    // expects to lose.
    item->setData(1, util::kRoleCloudStorageState);
    parent->appendRow(item);
    return item;
}

// Gives each test a shown panel with an empty model and a spy on its toasts. A test picks the
// mode, calls fill() to play a finished load, then drives the panel through its slots, child
// widgets or menu. Tests with several cases either clear the model between fills or run TearDown()
// and SetUp() again by hand, because fill() appends and never empties.
class DeviceTreeWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        HalvoDeviceTreeWidget::Environment env;
        // Reads the member at each call, so a test can switch to a cloud login after SetUp() has
        // already built the panel.
        env.isCloudLogin = [this] { return cloud_; };
        env.mayManage = [](const QString&) { return true; };
        panel_ = std::make_unique<HalvoDeviceTreeWidget>(env);
        panel_->show();
        model_ = panel_->model();
        // Attached before any rows exist, so toasts() also holds whatever fill() or a mode change
        // raises.
        spyToast_ = std::make_unique<QSignalSpy>(panel_.get(), &HalvoDeviceTreeWidget::signalToastShown);
    }
    void TearDown() override {
        // The spy goes before the panel it listens to. After the panel is gone, `model_` and the
        // row pointers are stale until SetUp() and fill() set them again.
        spyToast_.reset();
        panel_.reset();
    }

    // Project > "Lobby" (ABC-door, gate), "Abc" (north, south), "Cams" (count cameras).
    void fill(int cams = 0) {
        project_ = add(model_->invisibleRootItem(), util::kProject, "Project", 0);
        lobby_ = add(project_, util::kRegion, "Lobby", 1);
        // Added before "ABC-door" on purpose of order: loaded order is gate, ABC-door, while
        // ascending name order is the reverse, so the two can be told apart.
        add(lobby_, util::kDevice, "gate", 0);
        add(lobby_, util::kDevice, "ABC-door", 1);
        abc_ = add(project_, util::kRegion, "Abc", 2);
        add(abc_, util::kDevice, "north", 0);
        add(abc_, util::kDevice, "south", 1);
        cams_ = add(project_, util::kRegion, "Cams", 3);
        for (int i = 0; i < cams; ++i) add(cams_, util::kDevice, QString("cam-%1").arg(i), i);
        // Stands in for the loader's end with result 0. The panel picks its page, enables its
        // buttons and applies the typed text here, so rows must be in the model before this call.
        panel_->slotLoadTreeFinish(0);
        panel_->treeView()->expandAll();
    }
    template <typename T>
    T* child(const char* name) const {
        // Looks through the whole widget tree by object name and type. It uses EXPECT rather than
        // ASSERT because a fatal assertion cannot be used in a function that returns a value.
        T* w = panel_->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    bool hidden(QStandardItem* item) const {
        // Asks for the row's own hidden flag under its parent; a top-level row has the invalid
        // index as parent. A row inside a folded or hidden region still reports false unless it
        // was hidden itself.
        return panel_->treeView()->isRowHidden(item->row(), item->parent() ? item->parent()->index() : QModelIndex());
    }
    // Every toast since SetUp(), oldest first. Comparing it with a one-entry list therefore also
    // proves that no second toast came.
    QStringList toasts() const {
        QStringList out;
        for (const QList<QVariant>& args : *spyToast_) out << args.at(0).toString();
        return out;
    }
    QMenu* openMenuOn(QStandardItem* item) {
        // Made current before its rectangle is read, so the point below matches where the row
        // stands if the view scrolled to it.
        panel_->treeView()->setCurrentIndex(item->index());
        const QPoint pt = panel_->treeView()->visualRect(item->index()).center();
        // Calls the slot directly with a point in viewport coordinates, the system visualRect()
        // answers in; no mouse event is involved.
        panel_->slotRightClick(pt);
        QMenu* menu = panel_->findChild<QMenu*>();
        // A menu object may exist without being open, so only a visible one counts. Callers hide
        // the menu when done with it.
        return menu && menu->isVisible() ? menu : nullptr;
    }
    QStringList texts(QMenu* menu) const {
        QStringList out;
        for (QAction* a : menu->actions()) out << a->text();
        return out;
    }

    bool cloud_ = false;
    std::unique_ptr<HalvoDeviceTreeWidget> panel_;
    QStandardItemModel* model_ = nullptr;
    std::unique_ptr<QSignalSpy> spyToast_;
    // Borrowed from the model: `model_->clear()` deletes the rows, and the next fill() points
    // these at new ones.
    QStandardItem *project_ = nullptr, *lobby_ = nullptr, *abc_ = nullptr, *cams_ = nullptr;
};

TEST_F(DeviceTreeWidgetTest, EmptyProjectAndNoGroupPages) {
    // A load that succeeds but brings no rows must lead to the empty page, not to an empty tree.
    panel_->slotLoadTreeFinish(0);
    EXPECT_EQ(panel_->currentPage(), HalvoDeviceTreeWidget::kPageNoDevices);
    EXPECT_EQ(child<QLabel>("label")->text(), QString::fromUtf8("暂无监控区域"));
    child<QRadioButton>("btnGroupTab")->click();
    EXPECT_EQ(panel_->currentPage(), HalvoDeviceTreeWidget::kPageNoGroups);
    EXPECT_EQ(child<QLabel>("groupLabel")->text(), QString::fromUtf8("暂无分组"));
    EXPECT_EQ(child<QPushButton>("btnAddGroup")->text(), QString::fromUtf8("添加分组"));
    // isVisibleTo() tells whether the button would show with the panel, independent of whether the
    // panel itself is on screen. The button belongs to the group tab: switching back to the device
    // tab hides it again.
    EXPECT_TRUE(child<QPushButton>("btnAddDev")->isVisibleTo(panel_.get()));
    panel_->showDeviceTab();
    EXPECT_FALSE(child<QPushButton>("btnAddDev")->isVisibleTo(panel_.get()));
}

TEST_F(DeviceTreeWidgetTest, TypingFiltersAndClearingShowsEverything) {
    fill();
    EXPECT_EQ(panel_->currentPage(), HalvoDeviceTreeWidget::kPageDevices);
    QLineEdit* edit = child<QLineEdit>("searchLineEdit");
    QPushButton* cancel = child<QPushButton>("btnCancel");
    EXPECT_FALSE(cancel->isVisibleTo(panel_.get()));
    // Lower case matches both "ABC-door", a device, and "Abc", a region, which covers the two ways
    // a row can survive the filter.
    QTest::keyClicks(edit, "abc");
    EXPECT_TRUE(cancel->isVisibleTo(panel_.get()));
    EXPECT_FALSE(hidden(lobby_->child(1)));  // ABC-door
    EXPECT_TRUE(hidden(lobby_->child(0)));   // gate
    // "north" does not contain "abc"; it stays because its region's own name matches. The region
    // is folded instead, so the match shows as a single row.
    EXPECT_FALSE(hidden(abc_->child(0)));    // Abc's devices, folded under it
    EXPECT_FALSE(panel_->treeView()->isExpanded(abc_->index()));
    // Neither its name nor any device in it matches; here it has no devices at all.
    EXPECT_TRUE(hidden(cams_));
    cancel->click();
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_FALSE(cancel->isVisibleTo(panel_.get()));
    for (QStandardItem* item : {lobby_->child(0), lobby_->child(1), cams_}) EXPECT_FALSE(hidden(item));
}

// Rows that arrive after the text was typed are filtered when the search
// button runs the search again; the clear button shows every row.
TEST_F(DeviceTreeWidgetTest, SearchButtonFiltersRowsAddedSinceAndClearShowsAll) {
    fill();
    QTest::keyClicks(child<QLineEdit>("searchLineEdit"), "abc");
    ASSERT_TRUE(hidden(cams_));
    // Goes into a region the filter has already hidden, so the next search must bring back the
    // parent as well as keep the new row.
    QStandardItem* late = add(cams_, util::kDevice, "abc-late", 0);
    // The counterpart: a row that does not match, in a region that stays visible because of
    // "ABC-door".
    QStandardItem* other = add(lobby_, util::kDevice, "zzz", 2);
    // Adding rows does not change the text, so the search has to be run again explicitly to cover
    // them.
    panel_->slotBtnSearchClicked();
    EXPECT_FALSE(hidden(cams_)) << "the region of a matching row stays hidden";
    EXPECT_FALSE(hidden(late));
    EXPECT_TRUE(hidden(other));
    panel_->slotBtnClearSearchClicked();
    EXPECT_TRUE(child<QLineEdit>("searchLineEdit")->text().isEmpty());
    EXPECT_FALSE(child<QPushButton>("btnCancel")->isVisibleTo(panel_.get()));
    for (QStandardItem* item : {cams_, late, other, lobby_->child(0)}) EXPECT_FALSE(hidden(item));
}

// The refresh cleared the field at its start; what the operator typed while
// the load ran still filters the rows the load brought.
TEST_F(DeviceTreeWidgetTest, TextTypedDuringALoadFiltersTheReloadedRows) {
    const struct {
        const char* name;
        const char* typed;
        bool gateHidden;
        bool camsHidden;
    } rows[] = {
        {"a text matching ABC-door and Abc", "abc", true, true},
        {"no text", "", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fill();
        // Starts the refresh and empties the field; the typing must come after this call or it
        // would be wiped.
        panel_->resetGroupView();
        QLineEdit* edit = child<QLineEdit>("searchLineEdit");
        ASSERT_TRUE(edit->text().isEmpty());
        QTest::keyClicks(edit, row.typed);
        // The receiver empties the model as the load starts and fills it again.
        model_->clear();
        fill();
        EXPECT_EQ(edit->text(), QString(row.typed));
        EXPECT_EQ(child<QPushButton>("btnCancel")->isVisibleTo(panel_.get()), !QString(row.typed).isEmpty());
        // With "abc" typed, gate and the empty Cams are hidden; with nothing typed, both show. The
        // rows checked here are the new ones, as fill() has replaced the pointers.
        EXPECT_EQ(hidden(lobby_->child(0)), row.gateHidden);  // gate
        EXPECT_FALSE(hidden(lobby_->child(1)));               // ABC-door
        EXPECT_FALSE(hidden(abc_->child(0)));                 // Abc's devices
        EXPECT_EQ(hidden(cams_), row.camsHidden);
        // Both cases share one panel, so text and rows are removed; otherwise the next fill()
        // would add a second project beside the first.
        edit->clear();
        model_->clear();
    }
}

// While the tree reloads its refresh button and its sort button wait;
// the end of the load gives both back.
TEST_F(DeviceTreeWidgetTest, AReloadHoldsTheSortAndRefreshButtonsUntilItEnds) {
    fill();
    QPushButton* refresh = child<QPushButton>("btnRefresh");
    QPushButton* order = child<QPushButton>("btnOrder");
    ASSERT_TRUE(refresh->isEnabled());
    ASSERT_TRUE(order->isEnabled());
    // Typed only so that the reset has something to clear.
    QTest::keyClicks(child<QLineEdit>("searchLineEdit"), "abc");
    panel_->resetGroupView();
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_FALSE(order->isEnabled());
    EXPECT_TRUE(child<QLineEdit>("searchLineEdit")->text().isEmpty());
    // The device page stays up during the reload, rather than giving way to the empty page.
    EXPECT_EQ(panel_->currentPage(), HalvoDeviceTreeWidget::kPageDevices);
    panel_->slotLoadTreeFinish(0);
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_TRUE(order->isEnabled());
}

// Closing a playing window or choosing an empty one passes no device: no
// row stays highlighted. An id the tree does not list changes nothing.
TEST_F(DeviceTreeWidgetTest, SelectingNoDeviceClearsTheHighlight) {
    const struct {
        const char* name;
        const char* deviceId;
        bool gateStaysCurrent;
    } rows[] = {
        {"no device", "", false},
        {"a device the tree does not list", "nobody", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fill();
        QTreeView* view = panel_->treeView();
        QStandardItem* gate = lobby_->child(0);
        // The -1 asks for the device itself, not one of its channels.
        panel_->selectDevice("gate", -1);
        ASSERT_EQ(view->currentIndex(), gate->index());
        ASSERT_TRUE(view->selectionModel()->isSelected(gate->index()));
        panel_->selectDevice(QString::fromUtf8(row.deviceId), -1);
        // Qt keeps the current index and the selection separately, so clearing one alone would
        // leave a highlight; both are checked. The empty id must also leave no other row current.
        EXPECT_EQ(view->currentIndex() == gate->index(), row.gateStaysCurrent);
        EXPECT_EQ(view->selectionModel()->isSelected(gate->index()), row.gateStaysCurrent);
        EXPECT_EQ(view->currentIndex().isValid(), row.gateStaysCurrent);
        // Otherwise the next case would have two rows with the id "gate".
        model_->clear();
    }
}

TEST_F(DeviceTreeWidgetTest, OrderButtonCyclesThroughNameUpNameDownAndInsertion) {
    fill();
    QPushButton* order = child<QPushButton>("btnOrder");
    // Click 1 sorts by name upwards, click 2 downwards, click 3 returns to the loaded positions
    // (gate 0, ABC-door 1). With these two names the last two orders read the same.
    const QList<QStringList> expected = {{"ABC-door", "gate"}, {"gate", "ABC-door"}, {"gate", "ABC-door"}};
    // By name, Abc would come before Lobby. The list stays put at each click because rank is
    // compared ahead of the name.
    const QList<QStringList> regions = {{"Lobby", "Abc", "Cams"}, {"Lobby", "Abc", "Cams"}, {"Lobby", "Abc", "Cams"}};
    for (int i = 0; i < 3; ++i) {
        order->click();
        QStringList got;
        for (int r = 0; r < lobby_->rowCount(); ++r) got << lobby_->child(r)->data(util::kRoleName).toString();
        EXPECT_EQ(got, expected[i]) << "click " << i + 1;
        QStringList top;
        for (int r = 0; r < project_->rowCount(); ++r) top << project_->child(r)->data(util::kRoleName).toString();
        EXPECT_EQ(top, regions[i]) << "regions keep their rank, click " << i + 1;
    }
}

TEST_F(DeviceTreeWidgetTest, PreviewClickStopsAt64) {
    panel_->setTreeMode(util::kModePreview);
    fill(65);
    // Sets the flag on cam-0 to cam-63, exactly 64 rows, leaving cam-64 as the one that would be
    // the 65th.
    for (int i = 0; i < 64; ++i) cams_->child(i)->setData(true, util::kRolePreviewing);
    QSignalSpy clicks(panel_.get(), qOverload<QString>(&HalvoDeviceTreeWidget::signalClickDevice));
    panel_->clickDevice("cam-64", -1);
    EXPECT_EQ(clicks.count(), 0);
    // The toast says that at most 64 pictures can be previewed. It is checked before the next
    // click, and that click is let through since it adds no new picture.
    EXPECT_EQ(toasts(), QStringList{QString::fromUtf8("最多预览64个画面")});
    panel_->clickDevice("cam-3", -1);  // already previewing: asked again
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toString(), "cam-3");
}

TEST_F(DeviceTreeWidgetTest, OpenAllFromTheMenuSendsWhatFits) {
    panel_->setTreeMode(util::kModePreview);
    fill(10);
    QStandardItem* busy = add(project_, util::kRegion, "Busy", 4);
    // 57 here plus 3 in Cams make 60 previews, leaving room for 64 - 60 = 4. The limit counts the
    // whole tree, not just the region whose menu is opened.
    for (int i = 0; i < 57; ++i) add(busy, util::kDevice, QString("busy-%1").arg(i), i)->setData(true, util::kRolePreviewing);
    for (int i : {0, 1, 2}) cams_->child(i)->setData(true, util::kRolePreviewing);
    QSignalSpy batches(panel_.get(), &HalvoDeviceTreeWidget::signalPlayDeviceByBatch);
    QMenu* menu = openMenuOn(cams_);
    ASSERT_NE(menu, nullptr);
    // The entries open and close all previews of the region, in that order. The extra parentheses
    // keep the macro from splitting the list at its comma.
    ASSERT_EQ(texts(menu), (QStringList{QString::fromUtf8("打开监控区域全部预览"), QString::fromUtf8("关闭监控区域全部预览")}));
    menu->actions().at(0)->trigger();
    menu->hide();
    ASSERT_EQ(batches.count(), 1);
    // Seven cameras in Cams are still closed, but only four fit. The batch is cut to size and sent
    // with the toast, not refused as a whole.
    EXPECT_EQ(batches.at(0).at(0).value<DeviceList>().size(), 4);
    EXPECT_EQ(toasts(), QStringList{QString::fromUtf8("最多预览64个画面")});
}

// Opening a region whose cameras all play already, or closing one where
// none plays, sends nothing and tells the operator so.
TEST_F(DeviceTreeWidgetTest, AnOpenOrCloseAllWithNothingToDoSaysSo) {
    struct Case {
        const char* name;
        int mode;
        // The flag that means "playing" in this mode: preview and playback each keep their own.
        int playingRole;
        bool playing;
        int entry;  // 0 open all, 1 close all
        const char* toast;
    };
    // The expected toasts read "already opened" and "already closed". Each mode is tried with
    // every camera playing and with none.
    const Case cases[] = {
        {"preview, all open", util::kModePreview, util::kRolePreviewing, true, 0, "已经打开了"},
        {"preview, none open", util::kModePreview, util::kRolePreviewing, false, 1, "已经关闭了"},
        {"playback, all open", util::kModeDevicePlayback, util::kRolePlayingBack, true, 0, "已经打开了"},
        {"playback, none open", util::kModeDevicePlayback, util::kRolePlayingBack, false, 1, "已经关闭了"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new panel and a new spy for each case, so an earlier toast cannot be counted in the
        // next one.
        TearDown();
        SetUp();
        panel_->setTreeMode(c.mode);
        fill(3);
        for (int i = 0; i < 3; ++i) cams_->child(i)->setData(c.playing, c.playingRole);
        QMenu* menu = openMenuOn(cams_);
        ASSERT_NE(menu, nullptr);
        menu->actions().at(c.entry)->trigger();
        menu->hide();
        EXPECT_EQ(toasts(), QStringList{QString::fromUtf8(c.toast)});
    }
}

TEST_F(DeviceTreeWidgetTest, CheckingARegionOf20ChecksSixteenWithOneToast) {
    panel_->setTreeMode(util::kModeDevicePlayback);
    fill(20);
    // Checking the region's box reaches its cameras. Of the 20, 16 are checked and the other 4
    // share a single toast, which says that at most 16 channels can be played back.
    panel_->slotClickCheck(cams_->index());
    EXPECT_EQ(panel_->checkedDevices().size(), 16);
    EXPECT_EQ(toasts(), QStringList{QString::fromUtf8("最多回放16个监控通道")});
}

TEST_F(DeviceTreeWidgetTest, PlaybackMenusByKind) {
    panel_->setTreeMode(util::kModeDevicePlayback);
    fill(2);
    // A single device has no menu in this mode. It is asked first, before any menu has been opened
    // that could be found instead.
    EXPECT_EQ(openMenuOn(cams_->child(0)), nullptr);
    QMenu* menu = openMenuOn(cams_);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(texts(menu), (QStringList{QString::fromUtf8("打开监控区域全部回放"), QString::fromUtf8("关闭监控区域全部回放")}));
    menu->hide();
}

// A click in the group tab reaches the page in the form it came in (with
// or without a channel, for preview or playback), and the device tab marks
// the same device or channel as playing, so its own clicks and open-all
// count it.
TEST_F(DeviceTreeWidgetTest, GroupTreeClicksReachThePageInTheirOwnForm) {
    using Pair = QPair<QString, QString>;
    // The values index `spies` below, so both must keep the same order.
    enum Form { kById, kByIdAndChannel, kByPair, kByPairAndChannel };
    const struct {
        const char* name;
        Form form;
        int role;         // the flag the click sets in the device tab
        bool onChannel;   // the channel item of "dual" rather than the device "gate"
        QStringList sent;  // the page's arguments, a pair as "device/storage"
    } rows[] = {
        {"preview, device", kById, util::kRolePreviewing, false, {"gate"}},
        {"preview, channel", kByIdAndChannel, util::kRolePreviewing, true, {"dual", "2"}},
        {"playback, device", kByPair, util::kRolePlayingBack, false, {"gate/s1"}},
        {"playback, channel", kByPairAndChannel, util::kRolePlayingBack, true, {"dual/s1", "2"}},
    };
    // Turns a signal's arguments into comparable text: the pair ("dual", "s1") followed by channel
    // 2 becomes {"dual/s1", "2"}.
    const auto shown = [](const QVariantList& args) {
        QStringList out;
        for (const QVariant& a : args) {
            if (a.userType() == qMetaTypeId<Pair>()) {
                const Pair pair = a.value<Pair>();
                out << pair.first + "/" + pair.second;
            } else {
                out << a.toString();
            }
        }
        return out;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        fill();
        QStandardItem* dual = add(lobby_, util::kDevice, "dual", 2);
        dual->setData(true, util::kRoleHasChannelItems);
        // The channel row carries the same device id as its parent, "dual"; only the channel
        // number set next separates the two, so a lookup by id alone could mark the wrong row.
        QStandardItem* channel = add(dual, util::kChannel, "dual", 0);
        channel->setData(2, util::kRoleChannel);
        QStandardItem* gate = lobby_->child(0);
        ASSERT_EQ(gate->data(util::kRoleName).toString(), "gate");

        using Tree = HalvoDeviceTreeWidget;
        QSignalSpy byId(panel_.get(), qOverload<QString>(&Tree::signalClickDevice));
        QSignalSpy byIdAndChannel(panel_.get(), qOverload<QString, int>(&Tree::signalClickDevice));
        QSignalSpy byPair(panel_.get(), qOverload<Pair>(&Tree::signalClickPlaybackDevice));
        QSignalSpy byPairAndChannel(panel_.get(), qOverload<Pair, int>(&Tree::signalClickPlaybackDevice));
        QSignalSpy* spies[] = {&byId, &byIdAndChannel, &byPair, &byPairAndChannel};

        // The group tree's own signals are emitted directly, so the test covers how the panel
        // passes them on without needing any rows in the group tab.
        HalvoCustomGroupTreeWidget* tree = panel_->groupTree();
        switch (row.form) {
            case kById:
                Q_EMIT tree->signalClickDevice(QString("gate"));
                break;
            case kByIdAndChannel:
                Q_EMIT tree->signalClickDevice(QString("dual"), 2);
                break;
            case kByPair:
                Q_EMIT tree->signalClickPlaybackDevice(Pair("gate", "s1"));
                break;
            case kByPairAndChannel:
                Q_EMIT tree->signalClickPlaybackDevice(Pair("dual", "s1"), 2);
                break;
        }
        // Checks all four overloads, since a click forwarded in two forms would reach the page
        // twice.
        for (int form = 0; form < 4; ++form) {
            SCOPED_TRACE(form);
            if (form != row.form) {
                EXPECT_EQ(spies[form]->count(), 0) << "the page heard another form of the click";
                continue;
            }
            ASSERT_EQ(spies[form]->count(), 1) << "the click did not reach the page";
            EXPECT_EQ(shown(spies[form]->at(0)), row.sent);
        }
        QStandardItem* clicked = row.onChannel ? channel : gate;
        // The row the click was not about: it must keep its flag unset, which rules out marking
        // too much.
        QStandardItem* other = row.onChannel ? gate : channel;
        EXPECT_TRUE(clicked->data(row.role).toBool()) << "the device tab does not show it playing";
        EXPECT_FALSE(other->data(row.role).toBool());
        EXPECT_FALSE(dual->data(row.role).toBool()) << "a channel's click marked its whole device";
    }
}

TEST_F(DeviceTreeWidgetTest, CloudModeHidesDevicesWithoutCloudStorage) {
    // Set before the mode changes, so the panel sees a cloud login from the moment it enters cloud
    // playback.
    cloud_ = true;
    panel_->setTreeMode(util::kModeCloudPlayback);
    fill(2);
    QStandardItem* bare = cams_->child(1);
    bare->setData(0, util::kRoleCloudStorageState);
    // fill() already finished one load while this camera still had storage; ending a load again
    // applies the filter to its new state.
    panel_->slotLoadTreeFinish(0);
    EXPECT_TRUE(hidden(bare));
    EXPECT_FALSE(hidden(cams_->child(0)));
    // Matches the names of both cameras and of the region "Cams", yet a match must not bring back
    // a row the storage filter hides.
    QTest::keyClicks(child<QLineEdit>("searchLineEdit"), "cam");
    EXPECT_TRUE(hidden(bare));
    EXPECT_FALSE(hidden(cams_->child(0)));
    child<QLineEdit>("searchLineEdit")->clear();
    // Clearing the search shows every row only within the storage filter, which keeps hiding this
    // one until the mode changes.
    EXPECT_TRUE(hidden(bare));
    panel_->setTreeMode(util::kModeDevicePlayback);
    // The filter belongs to the cloud playback mode: leaving it shows the row again, even though
    // the login is still a cloud one and no load has run.
    EXPECT_FALSE(hidden(bare));
}

}  // namespace
