// The receiver fed the loader's signals by hand, offscreen, with Qt's
// model checker attached: rows by tree mode, one row per device, paging
// rows, region chains, counts, the check rule, sorting and expansion.

#include "app/devicetree/halvo_device_tree_receiver.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/devicetree/halvo_device_item_delegate.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "business/halvo/monitor_points.h"
#include "tests/app/devicetree/item_roles.h"

namespace {

namespace dl = kbusiness::HalvoBusiness::deviceList;
namespace util = HalvoDeviceTreeModelUtil;
using kbusiness::HalvoBusiness::project::Project;

// With the defaults this makes a root project. Nothing ties level to parent, so a nested project
// has to pass both, as in project("P2", "Sub", "P1", 2).
Project project(const std::string& id, const std::string& name, const std::string& parent = "", int level = 1) {
    Project p;
    p.projectId = id;
    p.name = name;
    p.parentId = parent;
    p.level = level;
    return p;
}

// An empty name falls back to the id, so a test can look a region up without naming it. The level
// is 1 for a root and 2 for anything below, however deep: R3 under R2 under R1 gets 2 as well, so
// the shape of a chain rests on parentRegionId alone.
dl::Region region(const std::string& id, const std::string& parent, const std::string& name = "",
                  const std::string& projectId = "P1") {
    dl::Region r;
    r.regionId = id;
    r.parentRegionId = parent;
    r.projectId = projectId;
    r.name = name.empty() ? id : name;
    r.level = parent.empty() ? 1 : 2;
    return r;
}

// managePermission is 1, so these devices show in the modes tested here that list cameras. A test
// about preview or playback rights has to set it to -1 first, or the two flags would not decide.
// The project is fixed to P1, which is why the loads here all deliver a P1.
dl::MonitorInfo monitor(const std::string& id, const std::string& regionId, bool online = true) {
    dl::MonitorInfo m;
    m.deviceId = id;
    m.deviceName = "camera " + id;
    m.regionId = regionId;
    m.projectId = "P1";
    m.isOnline = online;
    m.managePermission = 1;
    return m;
}

// Builds one answer to a region's listing. start is the id of the last device of the page before,
// empty for a first page; code is 0 for success; finished tells that no further page follows. For
// example, page("R1", {C}, "B", 0, false) is a successful page after B with more to come.
dl::RegionMonitorsCallbackParams page(const std::string& regionId, std::vector<dl::MonitorInfo> monitors,
                                      const std::string& start, int code, bool finished) {
    dl::RegionMonitorsCallbackParams p;
    // An empty list adds no region entry at all, so a finished page naming nothing and a failed
    // page both reach the receiver with just regionId to say which region they speak of.
    if (!monitors.empty()) p.monitorsByRegion.emplace_back(regionId, std::move(monitors));
    p.regionId = regionId;
    p.start = start;
    p.errorCode = code;
    p.isFinished = finished;
    return p;
}

// Owns all that the receiver works on. A test calls make(mode), then plays the loader: start,
// projects, regions and pages in the order under test, then finish. points_ and mutex_ live
// through make and through slotLoadTreeStart, so records carry over from one load to the next; a
// test that loops over a table clears the points itself.
class Receiver : public testing::Test {
protected:
    // May be called again within a test. The receiver goes first because it was given plain
    // pointers to the model, view and delegate that the following lines replace.
    void make(int mode) {
        receiver_.reset();
        delegate_ = std::make_unique<HalvoDeviceItemDelegate>(mode);
        model_ = std::make_unique<QStandardItemModel>();
        // Attached before the receiver exists, so it sees the row changes from the first one on.
        // In Fatal mode a broken model rule ends the process through qFatal instead of being noted
        // as one failed expectation.
        tester_ = std::make_unique<QAbstractItemModelTester>(model_.get(),
                                                             QAbstractItemModelTester::FailureReportingMode::Fatal);
        view_ = std::make_unique<QTreeView>();
        view_->setModel(model_.get());
        view_->setItemDelegate(delegate_.get());
        // The lambda reads pagedServer_ at the moment the receiver calls it, since it captures the
        // fixture and not the value. The points are shared with the receiver, which lets a test
        // fill or clear them from outside.
        receiver_ = std::make_unique<HalvoDeviceTreeReceiver>(model_.get(), view_.get(), delegate_.get(), mode,
                                                              nullptr, MonitorPointsRef{points_, &mutex_},
                                                              [this] { return pagedServer_; });
    }
    // Receiver, view and tester go before the model they point to. The model and delegate are left
    // to the destructor, which destroys members in reverse order of declaration, so the
    // declaration order at the end of the class matters too.
    void TearDown() override {
        receiver_.reset();
        view_.reset();
        tester_.reset();
    }
    // Gives null when no row carries the value, which is how tests assert that a row is gone. The
    // pointer belongs to the model and dies with its row, so look it up again after a reload.
    QStandardItem* item(int role, const QString& value) { return util::itemByRole(model_.get(), role, value); }
    QStandardItem* regionItem(const char* id) { return item(util::kRoleRegionId, id); }
    // A label of each device row, in tree order.
    QStringList deviceRows(const std::function<QString(QStandardItem*)>& label) {
        QStringList shown;
        util::forEachItem(model_->invisibleRootItem(), [&](QStandardItem* i) {
            // Channel rows carry their device's id as well, so the kind is what keeps a device
            // with two sensors from being listed three times.
            if (i->data(util::kRoleKind).toInt() == util::kDevice) shown << label(i);
        });
        return shown;
    }
    // The kinds of the item's children, in order.
    std::vector<int> kindsBelow(QStandardItem* parent) {
        std::vector<int> kinds;
        // A null parent gives an empty list instead of a crash, so a region that was not made
        // shows up as a failed comparison.
        for (int r = 0; parent && r < parent->rowCount(); ++r) kinds.push_back(parent->child(r)->data(util::kRoleKind).toInt());
        return kinds;
    }

    // The device and storage records shared with the receiver. They outlast the model's rows, and
    // a reload shows rows from them before the fresh listing has come.
    std::shared_ptr<dl::MonitorPoints> points_ = std::make_shared<dl::MonitorPoints>();
    std::shared_mutex mutex_;
    // A root region's listing names the devices of its whole subtree, as a
    // version-2 server's paged listings do; false for an older server,
    // which lists each region's own devices on their own.
    bool pagedServer_ = true;
    // The order from here to the end is the reverse of the order of destruction: receiver, view,
    // tester, model, delegate. Moving the model below the view or the receiver would destroy it
    // while they still hold a pointer to it.
    std::unique_ptr<HalvoDeviceItemDelegate> delegate_;
    std::unique_ptr<QStandardItemModel> model_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
    std::unique_ptr<QTreeView> view_;
    std::unique_ptr<HalvoDeviceTreeReceiver> receiver_;
};

// One list of devices is loaded in five modes, and the table tells which ids remain below R1. The
// sensors of D2 must come out as child rows in the modes that show devices, without adding to the
// count.
TEST_F(Receiver, RowsByTreeMode) {
    // D1 plain; D2 two sensors; N1 a recorder; Q1..Q4 without a manage
    // answer and with each permission set.
    std::vector<dl::MonitorInfo> list;
    list.push_back(monitor("D1", "R1"));
    dl::MonitorInfo twoSensor = monitor("D2", "R1");
    // The flag together with the sensor list makes a device row with one channel row per entry.
    // The first two fields of an entry are its name and its channel number, as the checks for
    // "right" and 1 further down rely on.
    twoSensor.supportMultiSensor = true;
    twoSensor.channelInfosForMulti = {{"left", 0, "gun", ""}, {"right", 1, "ball", ""}};
    list.push_back(twoSensor);
    dl::MonitorInfo recorder = monitor("N1", "R1");
    recorder.deviceType = "NETWORKVIDEORECORDER";
    list.push_back(recorder);
    // Preview first, playback second. Index 0 becomes Q1 with neither, Q2 has preview, Q3 playback
    // and Q4 both; so mode 0 keeps Q3 and Q4, mode 1 keeps Q2 and Q4, and mode 4 drops just Q1.
    const std::vector<std::pair<bool, bool>> permissions = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (size_t i = 0; i < permissions.size(); ++i) {
        dl::MonitorInfo q = monitor("Q" + std::to_string(i + 1), "R1");
        // Takes back the 1 that monitor() sets, so that the two permission flags decide about the
        // row.
        q.managePermission = -1;
        q.hasPreviewPermission = permissions[i].first;
        q.hasPlaybackPermission = permissions[i].second;
        list.push_back(q);
    }
    struct Row {
        const char* name;
        int mode;
        QStringList rows;  // device ids below R1, in order
    };
    const std::vector<Row> rows = {
        {"mode 0: playback permission", 0, {"D1", "D2", "Q3", "Q4"}},
        {"mode 1: preview permission", 1, {"D1", "D2", "Q2", "Q4"}},
        {"mode 4: either permission", 4, {"D1", "D2", "Q2", "Q3", "Q4"}},
        {"mode 6: regions only", 6, {}},
        {"mode 7: recorders and all", 7, {"D1", "D2", "N1", "Q1", "Q2", "Q3", "Q4"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this the region pass would start from the records of the table row before,
        // because make leaves the points alone.
        points_->clear();
        make(row.mode);
        receiver_->slotLoadTreeStart();
        receiver_->slotLoadProjects({project("P1", "Project")});
        // The page comes before its region's record here, so the devices have no named region to
        // hang under yet. The tree must come out the same as when the region arrives first.
        receiver_->slotLoadMonitors(page("R1", list, "", 0, false));
        receiver_->slotLoadRegions({region("R1", "")});
        receiver_->slotLoadTreeFinish();
        QStandardItem* r1 = regionItem("R1");
        ASSERT_NE(r1, nullptr) << "a region with monitor points shows in every mode";
        QStringList ids;
        for (int r = 0; r < r1->rowCount(); ++r) ids << r1->child(r)->data(util::kRoleDeviceId).toString();
        EXPECT_EQ(ids, row.rows);
        // In mode 6 R1 stands without device rows, so there is no D2 to look at, and the delegate
        // is not marked as loaded even after slotLoadTreeFinish.
        if (row.mode != 6) {
            QStandardItem* d2 = item(util::kRoleDeviceId, "D2");
            ASSERT_NE(d2, nullptr);
            ASSERT_EQ(d2->rowCount(), 2);
            EXPECT_EQ(kindsBelow(d2), (std::vector<int>{util::kChannel, util::kChannel}));
            EXPECT_EQ(d2->child(1)->data(util::kRoleName).toString(), "right");
            EXPECT_EQ(d2->child(1)->data(util::kRoleChannel).toInt(), 1);
            EXPECT_TRUE(d2->data(util::kRoleHasChannelItems).toBool());
            // In mode 1 the rows are D1, D2, Q2 and Q4, so R1 counts 4, although six rows lie
            // below it once D2's two channels are included.
            EXPECT_EQ(r1->data(util::kRoleDeviceCount).toInt(), row.rows.size()) << "a multi-sensor device counts once";
            EXPECT_TRUE(delegate_->isLoaded());
        } else {
            EXPECT_FALSE(delegate_->isLoaded());
        }
    }
}

using halvo::test::rolesOf;

// The rows a page makes carry what the fill functions give an item, with
// the row's place, its storages and its channel marks: whatever kind of
// device, state and storages, and whether its storages came before it.
TEST_F(Receiver, DeviceAndChannelRowsCarryTheRolesTheFillFunctionsGive) {
    struct Row {
        const char* name;
        bool online;
        // -1 is a device with no channel number of its own; 2 and 3 stand for channels of a
        // recorder.
        int channelIndex;
        std::vector<int> storageTypes;  // set in the points before the page
        bool sensors;
    };
    const std::vector<Row> rows = {
        {"offline, no storages", false, -1, {}, false},
        {"online", true, -1, {}, false},
        {"a recorder's channel", true, 2, {}, false},
        {"a local storage", false, -1, {1}, false},
        {"local and cloud storages", true, -1, {1, 4}, false},
        {"the cloud only", false, 3, {4}, false},
        {"two sensors with storages", true, -1, {2, 4}, true},
        {"two sensors, offline", false, -1, {}, true},
    };
    std::vector<dl::MonitorInfo> list;
    for (size_t i = 0; i < rows.size(); ++i) {
        // The number in the id is the index into the table. Sorting the list below loses that
        // order, and the id is what leads back from a device to its table row.
        dl::MonitorInfo m = monitor("D" + std::to_string(i), "R1", rows[i].online);
        m.channelIndex = rows[i].channelIndex;
        if (rows[i].sensors) {
            m.supportMultiSensor = true;
            m.channelInfosForMulti = {{"left", 0, "gun", ""}, {"right", 1, "ball", ""}};
        }
        list.push_back(m);
    }
    // The comparison below pairs list[r] with the r-th row under R1, so the page has to be in the
    // order in which the rows are shown.
    std::sort(list.begin(), list.end(), dl::monitorOrderLess);
    points_->clear();
    for (size_t i = 0; i < rows.size(); ++i) {
        dl::StorageList storages;
        // The ids carry the device's index and the storage type: table row 4, with types 1 and 4,
        // gives D4 the storages "S4-1" and "S4-4". Distinct ids make a mix-up between two devices
        // visible.
        for (int type : rows[i].storageTypes) {
            dl::StorageInfo s;
            s.storageType = type;
            s.storageDevId = "S" + std::to_string(i) + "-" + std::to_string(type);
            s.storageDevName = "store " + s.storageDevId;
            storages.push_back(s);
        }
        // Set before make and before any page, so these storages are waiting when the device rows
        // are created. Devices without storages get no entry at all.
        if (!storages.empty()) points_->setDeviceStorages({"D" + std::to_string(i), storages});
    }
    make(1);
    receiver_->slotLoadTreeStart();
    receiver_->slotLoadProjects({project("P1", "Project")});
    receiver_->slotLoadRegions({region("R1", "")});
    receiver_->slotLoadMonitors(page("R1", list, "", 0, true));
    QStandardItem* r1 = regionItem("R1");
    ASSERT_NE(r1, nullptr);
    ASSERT_EQ(r1->rowCount(), static_cast<int>(list.size()));
    for (int r = 0; r < r1->rowCount(); ++r) {
        const dl::MonitorInfo& m = list[r];
        // Reads the table index back from the id: "D3" gives 3, the row "a local storage".
        SCOPED_TRACE(rows[std::stoi(m.deviceId.substr(1))].name);
        const QStandardItem* row = r1->child(r);
        // The expected row is built by calling the fill function directly and then adding what
        // depends on the row's place in the tree and on its storages.
        util::HalvoDeviceTreeItem expected;
        util::fillDeviceItem(&expected, m, MonitorPointsRef{points_, &mutex_});
        // Positions count from 1 while rows count from 0, so the first row carries 1.
        expected.setData(r + 1, util::kRoleListPosition);
        if (m.supportMultiSensor) {
            // These two marks describe the child rows, which the expected item does not have, so
            // they are set by hand.
            expected.setData(true, util::kRoleHasChildren);
            expected.setData(true, util::kRoleHasChannelItems);
        }
        std::vector<dl::StorageInfo> storages;
        if (points_->storageList(m.deviceId, storages) && !storages.empty()) util::setStorageRoles(&expected, storages);
        EXPECT_EQ(rolesOf(row), rolesOf(&expected));
        // For a device without sensors the list is empty, so this also checks that it got no child
        // rows.
        ASSERT_EQ(row->rowCount(), static_cast<int>(m.channelInfosForMulti.size()));
        for (int c = 0; c < row->rowCount(); ++c) {
            util::HalvoDeviceTreeItem channel;
            util::fillChannelItem(&channel, m, m.channelInfosForMulti[c], c, MonitorPointsRef{points_, &mutex_});
            EXPECT_EQ(rolesOf(row->child(c)), rolesOf(&channel)) << "channel " << c;
        }
    }
}

// Storages answered after the rows are shown: the rows take them, and the
// change reaches whoever watches the model (a proxy that keeps the devices
// with cloud storage), told in one notice per run of rows.
TEST_F(Receiver, StoragesAfterTheRowsReachTheRowsAndTheModelsWatchers) {
    make(1);
    QSortFilterProxyModel cloudOnly;
    // Project and region rows carry no cloud mark themselves. Recursive filtering keeps a parent
    // when something below it matches; without it P1 would be filtered out, and A and C along with
    // it.
    cloudOnly.setRecursiveFilteringEnabled(true);
    cloudOnly.setFilterRole(util::kRoleHasCloudStorage);
    // The filter compares text, and a bool role set to true reads as "true". A row that lacks the
    // role reads as empty text and is filtered out.
    cloudOnly.setFilterFixedString("true");
    cloudOnly.setSourceModel(model_.get());
    QAbstractItemModelTester proxyTester(&cloudOnly, QAbstractItemModelTester::FailureReportingMode::Fatal);
    receiver_->slotLoadTreeStart();
    receiver_->slotLoadProjects({project("P1", "Project")});
    receiver_->slotLoadRegions({region("R1", ""), region("R2", "")});
    receiver_->slotLoadMonitors(page("R1", {monitor("A", "R1"), monitor("B", "R1"), monitor("C", "R1")}, "", 0, true));
    receiver_->slotLoadMonitors(page("R2", {monitor("D", "R2")}, "", 0, true));
    // No device has storages yet, so not even the project passes the filter. The rows seen later
    // can therefore come only from the storage answer.
    ASSERT_EQ(cloudOnly.rowCount(), 0);
    int notices = 0;
    // Connected after the rows are in place, so that changes made while loading them are not
    // counted.
    QObject::connect(model_.get(), &QAbstractItemModel::dataChanged, [&] { ++notices; });

    auto storage = [](const char* id, int type) {
        dl::StorageInfo s;
        s.storageType = type;
        s.storageDevId = id;
        s.storageDevName = std::string("store ") + id;
        return s;
    };
    const int cloud = 4;
    // A and C take storages while B between them has none, and D lies under another region. That
    // makes two runs: A to C in one notice that spans B, and D in a second. The last id has no row
    // and must add neither a row nor a notice.
    receiver_->slotLoadStorage({{"A", dl::StorageList{storage("NVR-A", 1), storage("CS", cloud)}},
                                {"C", dl::StorageList{storage("CS", cloud)}},
                                {"D", dl::StorageList{storage("NVR-D", 1), storage("NVR-D2", 2)}},
                                {"missing", dl::StorageList{storage("CS", cloud)}}});

    EXPECT_EQ(notices, 2) << "one for the run A..C under R1, one for D under R2";
    QStandardItem* a = item(util::kRoleDeviceId, "A");
    QStandardItem* b = item(util::kRoleDeviceId, "B");
    QStandardItem* d = item(util::kRoleDeviceId, "D");
    ASSERT_TRUE(a && b && d);
    EXPECT_TRUE(a->data(util::kRoleHasCloudStorage).toBool());
    // Of A's two storages the first in the list, NVR-A, becomes the current one, although the
    // cloud storage came in the same answer.
    EXPECT_EQ(a->data(util::kRoleCurrentStorageId).toString(), "NVR-A");
    // B lies inside the range of the first notice, but its data is untouched: the role is not set
    // at all, which is different from holding an empty list.
    EXPECT_FALSE(b->data(util::kRoleStorageIds).isValid());
    EXPECT_FALSE(d->data(util::kRoleHasCloudStorage).toBool());
    EXPECT_EQ(d->data(util::kRoleStorageIds).toStringList(), QStringList({"NVR-D", "NVR-D2"}));
    EXPECT_EQ(d->data(util::kRoleStorageNames).toStringList(), QStringList({"store NVR-D", "store NVR-D2"}));

    // The proxy refiltered on the notices: A and C under R1 under P1.
    QStringList kept;
    // Walks the proxy and not the source model, starting from the invalid index as its root.
    // Projects and regions have no device id and are passed through without being listed. A
    // std::function is used because the lambda calls itself.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < cloudOnly.rowCount(parent); ++r) {
            const QModelIndex index = cloudOnly.index(r, 0, parent);
            const QString id = index.data(util::kRoleDeviceId).toString();
            if (!id.isEmpty()) kept << id;
            walk(index);
        }
    };
    walk({});
    EXPECT_EQ(kept, QStringList({"A", "C"}));
}

// The second page repeats B. No second row may appear for it, so the three rows are A, B and C.
TEST_F(Receiver, ADeviceListedTwiceGivesOneRowAndStillCounts) {
    make(1);
    receiver_->slotLoadTreeStart();
    receiver_->slotLoadProjects({project("P1", "Project")});
    receiver_->slotLoadRegions({region("R1", "")});
    receiver_->slotLoadMonitors(page("R1", {monitor("A", "R1"), monitor("B", "R1")}, "", 0, false));
    receiver_->slotLoadMonitors(page("R1", {monitor("B", "R1"), monitor("C", "R1")}, "", 0, true));
    QStandardItem* r1 = regionItem("R1");
    ASSERT_NE(r1, nullptr);
    ASSERT_EQ(r1->rowCount(), 3);
    EXPECT_EQ(r1->child(2)->data(util::kRoleDeviceId).toString(), "C");
    // Positions follow the place within the page: the first page gives A 1 and B 2, the second
    // starts again with B at 1 and C at 2. Skipping the repeated B without counting it would give
    // C 1.
    EXPECT_EQ(r1->child(2)->data(util::kRoleListPosition).toInt(), 2) << "the repeated B still advanced the position";
}

// A reload of the same user starts from the monitor points of the load
// before: the region pass shows rows of those kept records at once, and the
// fresh listing then has the last word. A device it names takes its fresh
// record (one row still); one whose fresh record no longer shows in the
// mode, or that a finished listing leaves out, keeps no row, even in a
// sub-region that arrives after its root's listing ended.
TEST_F(Receiver, AReloadShowsWhatTheFreshListingSaysNotTheKeptRecords) {
    auto renamed = [](dl::MonitorInfo m) {
        m.deviceName = "renamed " + m.deviceId;
        return m;
    };
    // With no manage answer mode 1 goes by the preview flag, so this record gets no row even
    // though playback is allowed.
    auto withoutPreviewRight = [](dl::MonitorInfo m) {
        m.managePermission = -1;
        m.hasPreviewPermission = false;
        m.hasPlaybackPermission = true;
        return m;
    };
    // Changes the region alone. The row must leave R1 and appear once under R2, after the devices
    // that were there.
    auto movedToR2 = [](dl::MonitorInfo m) {
        m.regionId = "R2";
        return m;
    };
    // Here the playback right comes from a permission list instead of from the flag. The outcome
    // in mode 1 must be the same as for the withdrawn preview right: no row.
    auto playbackOnlyOfVersion1 = [](dl::MonitorInfo m) {
        m.managePermission = -1;
        m.hasPreviewPermission = false;
        m.applyPermissionList({1});
        return m;
    };
    const dl::MonitorInfo a = monitor("A", "R1");
    const dl::MonitorInfo b = monitor("B", "R1");
    const dl::MonitorInfo c = monitor("C", "R2");
    struct Row {
        const char* name;
        std::vector<dl::MonitorInfo> fresh;  // the root's listing of R1 and R2
        int code;
        bool finished;
        QStringList rows;  // "id: name" of every device row, in tree order
    };
    // What takes a kept row away is a finished listing that leaves it out, a fresh record without
    // the needed right, or the no-rights code. An unfinished page, or a failure with another code,
    // says nothing about the devices it does not name, so their rows stay. For {b} with finished
    // false, A and C remain beside B.
    const std::vector<Row> rows = {
        {"all named again, A renamed", {renamed(a), b, c}, 0, true, {"A: renamed A", "B: camera B", "C: camera C"}},
        {"A's preview right withdrawn", {withoutPreviewRight(a), b, c}, 0, true, {"B: camera B", "C: camera C"}},
        {"A with playback rights only, as a version-1 listing gives them", {playbackOnlyOfVersion1(a), b, c}, 0, true,
         {"B: camera B", "C: camera C"}},
        {"A left out of the finished listing", {b, c}, 0, true, {"B: camera B", "C: camera C"}},
        {"A moved to R2", {b, c, movedToR2(a)}, 0, true, {"B: camera B", "C: camera C", "A: camera A"}},
        {"C left out, its region arriving after the listing ended", {a, b}, 0, true, {"A: camera A", "B: camera B"}},
        {"a page before the end leaves the kept rows", {b}, 0, false, {"A: camera A", "B: camera B", "C: camera C"}},
        {"a failed page leaves the kept rows", {}, -30001, false, {"A: camera A", "B: camera B", "C: camera C"}},
        {"refused for lack of rights", {}, HalvoDeviceTreeReceiver::kNoRightsCode, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared once per table row and not between the two loads below, since the kept records
        // are what the second load is about.
        points_->clear();
        make(1);
        // The load before, whose records the points keep.
        receiver_->slotLoadTreeStart();
        receiver_->slotLoadProjects({project("P1", "Project")});
        receiver_->slotLoadRegions({region("R1", "")});
        receiver_->slotLoadMonitors(page("R1", {a, b, c}, "", 0, true));
        receiver_->slotLoadRegions({region("R2", "R1")});
        receiver_->slotLoadTreeFinish();
        ASSERT_NE(item(util::kRoleDeviceId, "C"), nullptr);

        // The second load starts on the same points. From here to the listing, the rows come from
        // the records of the first load.
        receiver_->slotLoadTreeStart();
        receiver_->slotLoadProjects({project("P1", "Project")});
        receiver_->slotLoadRegions({region("R1", "")});
        ASSERT_NE(item(util::kRoleDeviceId, "A"), nullptr) << "the kept records show at once";
        // Begins without entries, because page() can make an entry for one region only and this
        // root listing may name devices of both R1 and R2.
        dl::RegionMonitorsCallbackParams fresh = page("R1", {}, "", row.code, row.finished);
        std::vector<dl::MonitorInfo> ofR1;
        std::vector<dl::MonitorInfo> ofR2;
        // Sorts the fresh devices by their own regionId. For the moved A this is R2, so A is
        // delivered in R2's entry after C, which is why it comes last in the expected order.
        for (const dl::MonitorInfo& m : row.fresh) (m.regionId == "R1" ? ofR1 : ofR2).push_back(m);
        if (!ofR1.empty()) fresh.monitorsByRegion.emplace_back("R1", ofR1);
        if (!ofR2.empty()) fresh.monitorsByRegion.emplace_back("R2", ofR2);
        receiver_->slotLoadMonitors(fresh);
        // R2 arrives after its root's listing was answered. Its rows must be made from what that
        // listing left standing: with {a, b} finished, the kept C must not come back here.
        receiver_->slotLoadRegions({region("R2", "R1")});
        receiver_->slotLoadTreeFinish();

        const QStringList shown = deviceRows([](QStandardItem* i) {
            return i->data(util::kRoleDeviceId).toString() + ": " + i->data(util::kRoleName).toString();
        });
        // Joined into one std::string, which gtest prints in readable form when the two differ.
        EXPECT_EQ(shown.join(", ").toStdString(), row.rows.join(", ").toStdString());
        const QStandardItem* p1 = item(util::kRoleProjectId, "P1");
        ASSERT_NE(p1, nullptr);
        // Guards the counts against drifting from the rows: a kept row that is removed has to be
        // subtracted from its project as well.
        EXPECT_EQ(p1->data(util::kRoleDeviceCount).toInt(), shown.size()) << "the counts are those of the rows shown";
    }
}

// On an older server each region is asked for its own devices, so a root
// region's finished listing says nothing of its sub-regions: their kept
// rows stay (also when their own request fails and no page comes) until
// their own listing ends. A paged server's root listing covers them.
TEST_F(Receiver, AFinishedListingTakesOutOnlyTheKeptRowsItCovers) {
    const dl::MonitorInfo d = monitor("D", "R");
    const dl::MonitorInfo c1 = monitor("C1", "R1");
    const dl::MonitorInfo c2 = monitor("C2", "R1");
    struct Row {
        const char* name;
        bool paged;
        // The two orders take different paths. With R1 known first, its kept rows already stand
        // when R's listing ends; with R1 known later, the receiver has to remember what that
        // listing covered.
        bool subRegionFirst;  // R1's record comes before R's listing ends
        bool subRegionListed;  // R1's own listing ends, naming C1 only
        QStringList rows;  // "id under region" of every device row, in tree order
    };
    // R's fresh listing names D in each case. On an older server it speaks for R alone, so C1 and
    // C2 stay until R1's own listing ends and leaves out C2. On a paged server it speaks for the
    // whole subtree, so both go at once, whichever of region and listing came first.
    const std::vector<Row> rows = {
        {"older server, R1 after R's listing, its request failed", false, false, false, {"D<R", "C1<R1", "C2<R1"}},
        {"older server, R1 before R's listing, its request failed", false, true, false, {"D<R", "C1<R1", "C2<R1"}},
        {"older server, R1's own listing leaves C2 out", false, false, true, {"D<R", "C1<R1"}},
        {"older server, R1 first, its own listing leaves C2 out", false, true, true, {"D<R", "C1<R1"}},
        {"paged server, R1 after R's listing", true, false, false, {"D<R"}},
        {"paged server, R1 before R's listing", true, true, false, {"D<R"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        points_->clear();
        // Set before any slot is called, so both loads of this table row see the same kind of
        // server.
        pagedServer_ = row.paged;
        make(1);
        // The load before, whose records the points keep.
        receiver_->slotLoadTreeStart();
        receiver_->slotLoadProjects({project("P1", "Project")});
        receiver_->slotLoadRegions({region("R", "")});
        receiver_->slotLoadMonitors(page("R", {d}, "", 0, true));
        receiver_->slotLoadRegions({region("R1", "R")});
        // The first load gives R1 its own finished listing even on a paged server, so that C1 and
        // C2 are among the kept records in all six cases.
        receiver_->slotLoadMonitors(page("R1", {c1, c2}, "", 0, true));
        receiver_->slotLoadTreeFinish();
        ASSERT_NE(item(util::kRoleDeviceId, "C2"), nullptr);

        receiver_->slotLoadTreeStart();
        receiver_->slotLoadProjects({project("P1", "Project")});
        receiver_->slotLoadRegions({region("R", "")});
        if (row.subRegionFirst) receiver_->slotLoadRegions({region("R1", "R")});
        receiver_->slotLoadMonitors(page("R", {d}, "", 0, true));
        if (!row.subRegionFirst) receiver_->slotLoadRegions({region("R1", "R")});
        // Finished, and naming C1 only: this is what removes C2. Where the flag is false no page
        // for R1 comes at all, as after a failed request.
        if (row.subRegionListed) receiver_->slotLoadMonitors(page("R1", {c1}, "", 0, true));
        receiver_->slotLoadTreeFinish();

        const QStringList shown = deviceRows([](QStandardItem* i) {
            // The devices of this test hang under a region, so parent() is not null. Naming the
            // region tells a row that stayed from one that moved.
            return i->data(util::kRoleDeviceId).toString() + "<" + i->parent()->data(util::kRoleRegionId).toString();
        });
        EXPECT_EQ(shown.join(", ").toStdString(), row.rows.join(", ").toStdString());
        const QStandardItem* p1 = item(util::kRoleProjectId, "P1");
        ASSERT_NE(p1, nullptr);
        EXPECT_EQ(p1->data(util::kRoleDeviceCount).toInt(), shown.size()) << "the counts are those of the rows shown";
    }
}

// A region shows only with something below it: one whose kept rows all go
// goes too, and so does each parent region it leaves empty. Made again by
// a later row below it, it is opened again if it was.
TEST_F(Receiver, ARegionLeftWithoutRowsGoesWithTheParentRegionsItEmpties) {
    // Without a manage answer and without the preview right the device gets no row in mode 1, so a
    // listing that does name it still empties its place.
    auto withoutPreviewRight = [](dl::MonitorInfo m) {
        m.managePermission = -1;
        m.hasPreviewPermission = false;
        return m;
    };
    const dl::MonitorInfo d = monitor("D", "R");
    const dl::MonitorInfo c = monitor("C", "R1");
    const dl::MonitorInfo e = monitor("E", "R2");
    struct Row {
        const char* name;
        bool paged;
        // The callbacks refer to the records and helpers above by reference, so they have to run
        // while this test's locals are alive. They start after the projects have been delivered
        // and end before slotLoadTreeFinish.
        std::function<void()> load;  // the fresh load after its projects
        // Brackets hold what lies below a region: "R[D, R1[C]]" is R with device D and region R1,
        // which holds device C. Empty text means the project has nothing below it.
        const char* tree;  // regions and devices below the project
    };
    const std::vector<Row> rows = {
        {"paged: the root's listing names D only", true,
         [&] {
             // With all three regions known first, D, C and E stand from the kept records. The
             // listing covers the subtree and names D only, so E and C go; R2 is then empty, and
             // after it R1. R keeps D and stays.
             receiver_->slotLoadRegions({region("R", ""), region("R1", "R"), region("R2", "R1")});
             receiver_->slotLoadMonitors(page("R", {d}, "", 0, true));
         },
         "R[D]"},
        {"paged: the root's listing names nothing", true,
         [&] {
             // The same start, but D goes as well, so the removal climbs through R and ends at the
             // project, which stays without children.
             receiver_->slotLoadRegions({region("R", ""), region("R1", "R"), region("R2", "R1")});
             receiver_->slotLoadMonitors(page("R", {}, "", 0, true));
         },
         ""},
        {"older server: R2's listing names nothing", false,
         [&] {
             receiver_->slotLoadRegions({region("R", ""), region("R1", "R"), region("R2", "R1")});
             // E goes and takes R2 with it. The climb ends at R1, which still has C; R's and R1's
             // devices are not covered by this listing.
             receiver_->slotLoadMonitors(page("R2", {}, "", 0, true));
         },
         "R[D, R1[C]]"},
        {"older server: E's preview right withdrawn, then C's", false,
         [&] {
             receiver_->slotLoadRegions({region("R", ""), region("R1", "R"), region("R2", "R1")});
             // The first page empties R2, while R1 is still held by C. Only the second page
             // empties R1, and D then holds R. The two steps check that a parent is judged by what
             // is below it at that moment.
             receiver_->slotLoadMonitors(page("R2", {withoutPreviewRight(e)}, "", 0, true));
             receiver_->slotLoadMonitors(page("R1", {withoutPreviewRight(c)}, "", 0, true));
         },
         "R[D]"},
        {"older server: R1 goes, and comes back opened with R2", false,
         [&] {
             // R2 is held back on purpose. R1 has just C below it, so its empty listing removes
             // both; when R2 arrives with its kept device E, R1 has to be made again as its
             // parent.
             receiver_->slotLoadRegions({region("R", ""), region("R1", "R")});
             receiver_->slotLoadMonitors(page("R1", {}, "", 0, true));
             EXPECT_EQ(regionItem("R1"), nullptr);
             receiver_->slotLoadRegions({region("R2", "R1")});
         },
         "R[D, R1[R2[E]]]"},
    };
    // Writes the rows below an item in the notation of the table, calling itself for regions. Rows
    // of other kinds, such as channel or loading rows, are left out of the text.
    std::function<QString(QStandardItem*)> tree = [&](QStandardItem* parent) {
        QStringList parts;
        for (int r = 0; r < parent->rowCount(); ++r) {
            QStandardItem* child = parent->child(r);
            const int kind = child->data(util::kRoleKind).toInt();
            if (kind == util::kDevice) parts << child->data(util::kRoleDeviceId).toString();
            if (kind == util::kRegion) parts << child->data(util::kRoleRegionId).toString() + "[" + tree(child) + "]";
        }
        return parts.join(", ");
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        points_->clear();
        pagedServer_ = row.paged;
        make(1);
        // The load before, whose records the points keep, with R1 opened.
        receiver_->slotLoadTreeStart();
        receiver_->slotLoadProjects({project("P1", "Project")});
        receiver_->slotLoadRegions({region("R", ""), region("R1", "R"), region("R2", "R1")});
        receiver_->slotLoadMonitors(page("R", {d}, "", 0, true));
        receiver_->slotLoadMonitors(page("R1", {c}, "", 0, true));
        receiver_->slotLoadMonitors(page("R2", {e}, "", 0, true));
        receiver_->slotLoadTreeFinish();
        ASSERT_NE(regionItem("R1"), nullptr);
        // Only R1 is opened, which is the state that the reload, and a later re-creation of R1's
        // row, must bring back.
        view_->expand(regionItem("R1")->index());

        receiver_->slotLoadTreeStart();
        receiver_->slotLoadProjects({project("P1", "Project")});
        row.load();
        receiver_->slotLoadTreeFinish();
        QStandardItem* p1 = item(util::kRoleProjectId, "P1");
        ASSERT_NE(p1, nullptr) << "the project stays";
        EXPECT_EQ(tree(p1).toStdString(), row.tree);
        // R1 is left in two of the cases, the one where R2 alone goes and the one where R1 comes
        // back. In the others there is no row whose state could be asked.
        if (QStandardItem* r1 = regionItem("R1")) {
            EXPECT_TRUE(view_->isExpanded(r1->index()));
        }
    }
}

// The channel rows of a kept device with several sensors show the fresh
// record's sensors too: in place when there are as many, anew otherwise.
TEST_F(Receiver, TheChannelRowsOfAKeptDeviceShowItsFreshSensors) {
    // Makes the device S with one sensor per name, numbered by place: {"north", "south"} gives
    // channels 0 and 1.
    auto withSensors = [](const std::vector<std::string>& names) {
        dl::MonitorInfo m = monitor("S", "R1");
        m.supportMultiSensor = true;
        for (size_t j = 0; j < names.size(); ++j) {
            m.channelInfosForMulti.push_back({names[j], static_cast<int>(j), "", ""});
        }
        return m;
    };
    struct Row {
        const char* name;
        std::vector<std::string> fresh;
        // True when the device's row must be the same one as before the fresh page, false when it
        // must have been replaced by a new row.
        bool sameRow;
    };
    // The kept record has two sensors. Two fresh names fit the two existing channel rows, so the
    // row stays; three do not, so the device row is made anew with three channels.
    const std::vector<Row> rows = {
        {"renamed sensors", {"north", "south"}, true},
        {"a third sensor", {"left", "right", "top"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        points_->clear();
        make(1);
        // Both loads bring projects and regions, but only the first brings a listing. After the
        // loop S is shown from its kept record, and the page sent further down is the second
        // load's listing.
        for (int load = 0; load < 2; ++load) {
            receiver_->slotLoadTreeStart();
            receiver_->slotLoadProjects({project("P1", "Project")});
            receiver_->slotLoadRegions({region("R1", "")});
            if (load == 0) receiver_->slotLoadMonitors(page("R1", {withSensors({"left", "right"})}, "", 0, true));
        }
        QStandardItem* kept = item(util::kRoleDeviceId, "S");
        ASSERT_NE(kept, nullptr);
        const int marked = Qt::UserRole + 100;  // tells the kept row from a new one
        // A mark the receiver does not know of: it stays as long as the row does and is lacking on
        // a new row.
        kept->setData(true, marked);
        receiver_->slotLoadMonitors(page("R1", {withSensors(row.fresh)}, "", 0, true));
        QStandardItem* r1 = regionItem("R1");
        ASSERT_NE(r1, nullptr);
        ASSERT_EQ(r1->rowCount(), 1);
        // Fetched again because the pointer from before the page dangles when the row was
        // replaced.
        QStandardItem* s = r1->child(0);
        EXPECT_EQ(s->data(marked).toBool(), row.sameRow);
        QStringList names;
        for (int r = 0; r < s->rowCount(); ++r) names << s->child(r)->data(util::kRoleName).toString();
        QStringList expected;
        for (const std::string& n : row.fresh) expected << QString::fromStdString(n);
        EXPECT_EQ(names.join(",").toStdString(), expected.join(",").toStdString());
    }
}

// A kept row that goes takes its share of its region's check state along.
TEST_F(Receiver, AKeptRowThatGoesLeavesItsRegionCheckedAsTheRowsLeft) {
    make(1);
    // The same two loads as in the sensor test: after the loop A and B stand as kept rows and the
    // second load's listing is still to come.
    for (int load = 0; load < 2; ++load) {
        receiver_->slotLoadTreeStart();
        receiver_->slotLoadProjects({project("P1", "Project")});
        receiver_->slotLoadRegions({region("R1", "")});
        if (load == 0) receiver_->slotLoadMonitors(page("R1", {monitor("A", "R1"), monitor("B", "R1")}, "", 0, true));
    }
    QStandardItem* r1 = regionItem("R1");
    ASSERT_NE(r1, nullptr);
    ASSERT_EQ(r1->rowCount(), 2);
    // Checking one of the two devices leaves R1 partly checked. The next listing takes away the
    // unchecked one.
    util::setItemCheckStateRecursive(model_.get(), 1, util::kChecked, item(util::kRoleDeviceId, "B")->index());
    ASSERT_EQ(r1->data(util::kRoleCheckState).toInt(), util::kPartlyChecked);

    // Finished and naming B only, so A goes. What is left below R1 is checked throughout, and the
    // change has to climb: R1 turns from partly to fully checked, and P1 follows.
    receiver_->slotLoadMonitors(page("R1", {monitor("B", "R1")}, "", 0, true));
    EXPECT_EQ(item(util::kRoleDeviceId, "A"), nullptr);
    ASSERT_EQ(r1->rowCount(), 1);
    EXPECT_EQ(r1->child(0)->data(util::kRoleCheckState).toInt(), util::kChecked) << "B stays the row it was";
    EXPECT_EQ(r1->data(util::kRoleCheckState).toInt(), util::kChecked);
    EXPECT_EQ(item(util::kRoleProjectId, "P1")->data(util::kRoleCheckState).toInt(), util::kChecked);
}

// Follows R1 through four pages and one failure: devices, then a loading row, a load-more row, a
// loading row again and finally neither. The loading row count and the repaint timer must agree
// with the rows at each stage.
TEST_F(Receiver, PagingRowsFollowThePagesOfARegion) {
    make(1);
    receiver_->slotLoadTreeStart();
    receiver_->slotLoadProjects({project("P1", "Project")});
    receiver_->slotLoadRegions({region("R1", ""), region("R2", "")});
    receiver_->slotLoadMonitors(page("R1", {monitor("A", "R1")}, "", 0, false));
    receiver_->slotLoadMonitors(page("R1", {monitor("B", "R1")}, "A", 0, false));
    QStandardItem* r1 = regionItem("R1");
    ASSERT_NE(r1, nullptr);
    // The region's row was made by its first page, so only the second one
    // shows the loading row; the page's devices sort above it.
    EXPECT_EQ(kindsBelow(r1), (std::vector<int>{util::kDevice, util::kDevice, util::kLoading}));
    EXPECT_EQ(receiver_->loadingRowCount(), 1);
    EXPECT_TRUE(receiver_->isRepaintTimerRunning());
    // The third page adds C above the loading row, which has to stay the last row.
    receiver_->slotLoadMonitors(page("R1", {monitor("C", "R1")}, "B", 0, false));
    EXPECT_EQ(kindsBelow(r1).back(), util::kLoading);

    // Page 2 fails: the loading row gives way to a load-more row.
    receiver_->slotLoadMonitors(page("R1", {}, "C", -30001, false));
    EXPECT_EQ(kindsBelow(r1).back(), util::kLoadMore);
    EXPECT_EQ(receiver_->loadingRowCount(), 0);
    // Checking every device leaves the region partly checked while the row shows.
    for (int r = 0; r < r1->rowCount(); ++r) {
        if (r1->child(r)->data(util::kRoleKind).toInt() == util::kDevice) {
            util::setItemCheckStateRecursive(model_.get(), 1, util::kChecked, r1->child(r)->index());
        }
    }
    // All three devices are checked, yet the load-more row stands for devices that are not loaded,
    // so R1 may not claim to be fully checked.
    EXPECT_EQ(r1->data(util::kRoleCheckState).toInt(), util::kPartlyChecked);

    // A release on the load-more row: it turns into a loading row.
    QStandardItem* more = r1->child(r1->rowCount() - 1);
    // Emits the delegate's signal directly, in place of a mouse release in the view.
    Q_EMIT delegate_->signalGroupItemLoadMore(more->index());
    EXPECT_EQ(kindsBelow(r1).back(), util::kLoading);
    EXPECT_EQ(receiver_->loadingRowCount(), 1);
    // The retried page is the last: the row goes.
    receiver_->slotLoadMonitors(page("R1", {monitor("D", "R1")}, "C", 0, true));
    EXPECT_EQ(kindsBelow(r1), (std::vector<int>{util::kDevice, util::kDevice, util::kDevice, util::kDevice}));
    EXPECT_EQ(receiver_->loadingRowCount(), 0);
    // The timer runs for the loading rows only, so it stops when the last of them goes.
    EXPECT_FALSE(receiver_->isRepaintTimerRunning());

    // Refused for lack of rights: no load-more row.
    receiver_->slotLoadMonitors(page("R2", {monitor("E", "R2")}, "", 0, false));
    // The other failure code above brought a load-more row; this one does not. E, listed by the
    // fresh page before, keeps its row, unlike the kept rows in the reload test, which go on this
    // code.
    receiver_->slotLoadMonitors(page("R2", {}, "E", HalvoDeviceTreeReceiver::kNoRightsCode, false));
    QStandardItem* r2 = regionItem("R2");
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(kindsBelow(r2), (std::vector<int>{util::kDevice}));
}

// Releases on a load-more row that come before its page is answered (a
// double click, or a release on a row the view has not repainted yet) ask
// once: one loading row is counted, and when the page comes the spinner's
// repaint stops with it.
TEST_F(Receiver, RepeatedLoadMoreReleasesAskOnceAndTheSpinnerStopsWithThePage) {
    make(1);
    receiver_->slotLoadTreeStart();
    receiver_->slotLoadProjects({project("P1", "Project")});
    receiver_->slotLoadRegions({region("R1", "")});
    receiver_->slotLoadMonitors(page("R1", {monitor("A", "R1")}, "", 0, false));
    // The second page fails before any loading row was made, so the load-more row appears directly
    // below A.
    receiver_->slotLoadMonitors(page("R1", {}, "A", -30001, false));
    QStandardItem* r1 = regionItem("R1");
    ASSERT_NE(r1, nullptr);
    ASSERT_EQ(kindsBelow(r1), (std::vector<int>{util::kDevice, util::kLoadMore}));
    // The first release changes this row. A persistent index follows a row that stays and turns
    // invalid if it is removed, where a plain index could point at something stale by the second
    // release.
    const QPersistentModelIndex more = r1->child(1)->index();

    // Counting each release would bring the number of loading rows to 3. The one page that answers
    // takes away one, so 2 would remain and the timer would run on with nothing to draw.
    for (int release = 0; release < 3; ++release) Q_EMIT delegate_->signalGroupItemLoadMore(more);
    EXPECT_EQ(kindsBelow(r1), (std::vector<int>{util::kDevice, util::kLoading}));
    EXPECT_EQ(receiver_->loadingRowCount(), 1);
    EXPECT_TRUE(receiver_->isRepaintTimerRunning());

    receiver_->slotLoadMonitors(page("R1", {monitor("B", "R1")}, "A", 0, true));
    receiver_->slotLoadTreeFinish();
    EXPECT_EQ(kindsBelow(r1), (std::vector<int>{util::kDevice, util::kDevice}));
    EXPECT_EQ(receiver_->loadingRowCount(), 0);
    EXPECT_FALSE(receiver_->isRepaintTimerRunning());
}

// A reload takes the loading rows of the load before it away with the
// model: their spinner's repaint stops, and the new load's own paging rows
// start and stop it as if they were the first.
TEST_F(Receiver, AReloadDuringAPageEndsThatPagesSpinner) {
    make(1);
    receiver_->slotLoadTreeStart();
    receiver_->slotLoadProjects({project("P1", "Project")});
    receiver_->slotLoadRegions({region("R1", "")});
    receiver_->slotLoadMonitors(page("R1", {monitor("A", "R1")}, "", 0, false));
    receiver_->slotLoadMonitors(page("R1", {monitor("B", "R1")}, "A", 0, false));
    ASSERT_EQ(receiver_->loadingRowCount(), 1);
    ASSERT_TRUE(receiver_->isRepaintTimerRunning());

    // Checked right after the start and before any other signal, since the start alone has to
    // reset count and timer. With the old count left at 1, the new load would reach 2, its last
    // page would bring it back to 1, and the timer would not stop.
    receiver_->slotLoadTreeStart();
    EXPECT_EQ(receiver_->loadingRowCount(), 0);
    EXPECT_FALSE(receiver_->isRepaintTimerRunning());
    receiver_->slotLoadProjects({project("P1", "Project")});
    receiver_->slotLoadRegions({region("R1", "")});
    receiver_->slotLoadMonitors(page("R1", {monitor("A", "R1")}, "", 0, false));
    receiver_->slotLoadMonitors(page("R1", {monitor("B", "R1")}, "A", 0, false));
    EXPECT_EQ(receiver_->loadingRowCount(), 1);
    EXPECT_TRUE(receiver_->isRepaintTimerRunning());
    receiver_->slotLoadMonitors(page("R1", {monitor("C", "R1")}, "B", 0, true));
    // A and B are known from the load before and named again by the new pages. They must stand
    // once each beside C.
    EXPECT_EQ(kindsBelow(regionItem("R1")), (std::vector<int>{util::kDevice, util::kDevice, util::kDevice}));
    EXPECT_EQ(receiver_->loadingRowCount(), 0);
    EXPECT_FALSE(receiver_->isRepaintTimerRunning());
}

TEST_F(Receiver, RegionChainsAreMadeTopDownAndALoopEndsUnderTheProject) {
    make(1);
    receiver_->slotLoadTreeStart();
    receiver_->slotLoadProjects({project("P1", "Project")});
    // R3 below R2 below R1; L1 and L2 name each other as parents.
    receiver_->slotLoadRegions({region("R1", ""), region("R2", "R1"), region("L1", "L2"), region("L2", "L1")});
    // R3 comes in a later batch than its parents and has no devices yet, so its place in the chain
    // is settled when its page arrives.
    receiver_->slotLoadRegions({region("R3", "R2")});
    // R1 and R2 have no devices of their own here. Their rows have to be made on the way to R3,
    // from the project downwards.
    receiver_->slotLoadMonitors(page("R3", {monitor("A", "R3")}, "", 0, true));
    receiver_->slotLoadMonitors(page("L1", {monitor("B", "L1")}, "", 0, true));
    QStandardItem* r3 = regionItem("R3");
    ASSERT_NE(r3, nullptr);
    ASSERT_NE(r3->parent(), nullptr);
    EXPECT_EQ(r3->parent()->data(util::kRoleRegionId).toString(), "R2");
    EXPECT_EQ(r3->parent()->parent()->data(util::kRoleRegionId).toString(), "R1");
    EXPECT_EQ(r3->parent()->parent()->parent()->data(util::kRoleProjectId).toString(), "P1");
    QStandardItem* l1 = regionItem("L1");
    ASSERT_NE(l1, nullptr);
    int depth = 0;
    // Counts L1 and the rows above it; parent() of a top-level item is null, so the project is the
    // last one counted. L1, L2 and P1 make 3 at most. Following the parents of the loop without a
    // stop would not end.
    for (QStandardItem* p = l1; p; p = p->parent()) ++depth;
    EXPECT_LE(depth, 3) << "the loop hangs under the project";
    receiver_->slotLoadTreeFinish();
    QStandardItem* p1 = item(util::kRoleProjectId, "P1");
    // A below R3 and B below the loop. Devices at any depth count towards the project, and the
    // broken chain does not lose its device.
    EXPECT_EQ(p1->data(util::kRoleDeviceCount).toInt(), 2);
}

// Checks the counts, then the check states down and up the tree, then the order in which checked
// items are collected, and last the single choice of mode 3. The later parts build on the check
// states the earlier ones leave.
TEST_F(Receiver, CountsCheckRuleAndCollection) {
    make(1);
    receiver_->slotLoadTreeStart();
    receiver_->slotLoadProjects({project("P1", "Project")});
    receiver_->slotLoadRegions({region("R1", ""), region("R2", "R1")});
    dl::MonitorInfo twoSensor = monitor("S", "R1");
    twoSensor.supportMultiSensor = true;
    twoSensor.channelInfosForMulti = {{"a", 0, "", ""}, {"b", 1, "", ""}};
    // R1 gets A and S online and B offline; R2 adds C offline. The project therefore counts 2
    // online of 4, with S as one device despite its two sensors.
    receiver_->slotLoadMonitors(page("R1", {monitor("A", "R1"), monitor("B", "R1", false), twoSensor}, "", 0, true));
    receiver_->slotLoadMonitors(page("R2", {monitor("C", "R2", false)}, "", 0, true));
    receiver_->slotLoadTreeFinish();
    QStandardItem* p1 = item(util::kRoleProjectId, "P1");
    QStandardItem* r1 = regionItem("R1");
    QStandardItem* r2 = regionItem("R2");
    EXPECT_EQ(p1->data(util::kRoleOnlineCount).toInt(), 2);
    EXPECT_EQ(p1->data(util::kRoleDeviceCount).toInt(), 4);
    EXPECT_EQ(r2->data(util::kRoleOnlineCount).toInt(), 0);
    EXPECT_EQ(r2->data(util::kRoleDeviceCount).toInt(), 1);

    // Checking a region goes down to C and up to R1, which is only partly checked because A, B and
    // S are not.
    util::setItemCheckStateRecursive(model_.get(), 1, util::kChecked, r2->index());
    EXPECT_EQ(item(util::kRoleDeviceId, "C")->data(util::kRoleCheckState).toInt(), util::kChecked);
    EXPECT_EQ(r1->data(util::kRoleCheckState).toInt(), util::kPartlyChecked);
    // The rest of R1 joins, so the state reaches the project and, downwards, the channel rows of
    // S.
    util::setItemCheckStateRecursive(model_.get(), 1, util::kChecked, r1->index());
    EXPECT_EQ(p1->data(util::kRoleCheckState).toInt(), util::kChecked);
    EXPECT_EQ(item(util::kRoleDeviceId, "S")->child(1)->data(util::kRoleCheckState).toInt(), util::kChecked);

    QStringList collected;
    // A device with sensors is represented by its channels and not by its own row, hence S twice
    // with kind 4, where plain devices have kind 3.
    for (QStandardItem* i : util::collectCheckedItems(model_.get(), p1->index(), true)) {
        collected << i->data(util::kRoleDeviceId).toString() + "/" + i->data(util::kRoleKind).toString();
    }
    // R1's own devices, the channels of S, then R2's device (R2's row was
    // made by its page, after R1's).
    EXPECT_EQ(collected, (QStringList{"A/3", "B/3", "S/4", "S/4", "C/3"}));
    EXPECT_TRUE(util::collectCheckedItems(model_.get(), p1->index(), false).isEmpty());

    // Mode 3: one checked device at a time; unchecking leaves the others.
    util::setItemCheckStateRecursive(model_.get(), 3, util::kUnchecked, p1->index());
    util::setItemCheckStateRecursive(model_.get(), 3, util::kChecked, item(util::kRoleDeviceId, "A")->index());
    // Checking B unchecks A, which is the difference from mode 1, where both would stay checked.
    util::setItemCheckStateRecursive(model_.get(), 3, util::kChecked, item(util::kRoleDeviceId, "B")->index());
    EXPECT_EQ(item(util::kRoleDeviceId, "A")->data(util::kRoleCheckState).toInt(), util::kUnchecked);
    EXPECT_EQ(item(util::kRoleDeviceId, "B")->data(util::kRoleCheckState).toInt(), util::kChecked);
    // C was not checked. Unchecking it must not be taken for a new choice that clears B.
    util::setItemCheckStateRecursive(model_.get(), 3, util::kUnchecked, item(util::kRoleDeviceId, "C")->index());
    EXPECT_EQ(item(util::kRoleDeviceId, "B")->data(util::kRoleCheckState).toInt(), util::kChecked);
}

// The lookup behind selecting, renaming and clicking a tree row: the row of
// the asked channel wins over the device row above it, and the pages' -1
// ("the device, whatever its channel") still finds a recorder's channel row.
TEST_F(Receiver, FindByIdPrefersTheChannelAndFallsBackOnlyForMinusOne) {
    // Runs before make, so the model pointer is null; the lookup has to answer that with an
    // invalid index.
    EXPECT_FALSE(util::findModelIndexById(model_.get(), "A", -1).isValid()) << "no model yet";
    make(1);
    EXPECT_FALSE(util::findModelIndexById(model_.get(), "A", -1).isValid()) << "an empty model";
    dl::MonitorInfo onRecorder = monitor("N3", "R1");
    onRecorder.channelIndex = 3;
    dl::MonitorInfo sensors = monitor("S", "R2");
    // The device's own number, 2, differs from its sensors' 0 and 1, so the table can tell whether
    // the device row or a channel row was found.
    sensors.channelIndex = 2;
    sensors.supportMultiSensor = true;
    sensors.channelInfosForMulti = {{"a", 0, "", ""}, {"b", 1, "", ""}};
    receiver_->slotLoadTreeStart();
    receiver_->slotLoadProjects({project("P1", "Project")});
    receiver_->slotLoadRegions({region("R1", ""), region("R2", "R1")});
    receiver_->slotLoadMonitors(page("R1", {monitor("A", "R1"), onRecorder}, "", 0, true));
    receiver_->slotLoadMonitors(page("R2", {sensors}, "", 0, true));
    receiver_->slotLoadTreeFinish();

    struct Row {
        const char* name;
        const char* deviceId;
        int channel;
        int kind;         // 0: no row found
        int foundChannel; // role 288 of the row found
    };
    // An exact channel match comes first: S with 1 gives the sensor, S with 2 the device row. The
    // fallback is for -1 alone: N3 with -1 finds the row that carries 3, while N3 with 4 finds
    // nothing. A carries -1 itself, so -1 matches and 0 does not.
    const std::vector<Row> rows = {
        {"a plain camera", "A", -1, util::kDevice, -1},
        {"a plain camera has no channel 0", "A", 0, 0, 0},
        {"a recorder's channel by its number", "N3", 3, util::kDevice, 3},
        {"a recorder's channel by -1", "N3", -1, util::kDevice, 3},
        {"another number of the recorder", "N3", 4, 0, 0},
        {"a sensor below its device, in a sub-region", "S", 1, util::kChannel, 1},
        {"the first sensor", "S", 0, util::kChannel, 0},
        {"the device row by its own number", "S", 2, util::kDevice, 2},
        {"-1 gives the first row, the device", "S", -1, util::kDevice, 2},
        {"an unknown id", "Z", -1, 0, 0},
        {"an empty id", "", -1, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QModelIndex found = util::findModelIndexById(model_.get(), QString::fromUtf8(row.deviceId), row.channel);
        // There is nothing to read from an invalid index, so the remaining checks are skipped for
        // these rows.
        if (row.kind == 0) {
            EXPECT_FALSE(found.isValid());
            continue;
        }
        ASSERT_TRUE(found.isValid());
        EXPECT_EQ(found.data(util::kRoleDeviceId).toString(), QString::fromUtf8(row.deviceId));
        EXPECT_EQ(found.data(util::kRoleKind).toInt(), row.kind);
        EXPECT_EQ(found.data(util::kRoleChannel).toInt(), row.foundChannel);
    }
}

TEST_F(Receiver, SortingByNameFollowsChineseCollationWithThePlaceholderLast) {
    make(1);
    receiver_->slotLoadTreeStart();
    receiver_->slotLoadProjects({project("P1", "Project")});
    receiver_->slotLoadRegions({region("R1", "")});
    // By code point 上海 would come before 北京. By pinyin the order is Beijing, Shanghai, Shenzhen,
    // so the expected result tells the two rules apart.
    dl::MonitorInfo a = monitor("A", "R1");
    a.deviceName = "深圳";
    dl::MonitorInfo b = monitor("B", "R1");
    b.deviceName = "北京";
    dl::MonitorInfo c = monitor("C", "R1");
    c.deviceName = "上海";
    dl::MonitorInfo d = monitor("D", "R1");
    d.deviceName = "广州";
    receiver_->slotLoadMonitors(page("R1", {a, b}, "", 0, false));
    receiver_->slotLoadMonitors(page("R1", {c}, "B", 0, false));
    QStandardItem* r1 = regionItem("R1");
    ASSERT_EQ(kindsBelow(r1).back(), util::kLoading);
    model_->setSortRole(util::kRoleName);
    // Sorts the children at every level by the name role. The loading row has an empty name, which
    // a plain comparison would put first; it has to stay last all the same.
    model_->sort(0);
    QStringList names;
    for (int r = 0; r < r1->rowCount(); ++r) names << r1->child(r)->data(util::kRoleName).toString();
    EXPECT_EQ(names, (QStringList{"北京", "上海", "深圳", ""}));
    EXPECT_EQ(kindsBelow(r1).back(), util::kLoading);
    // A page appended after the sort keeps the row last as well.
    receiver_->slotLoadMonitors(page("R1", {d}, "C", 0, false));
    EXPECT_EQ(kindsBelow(r1).back(), util::kLoading);
}

// Loads the same tree twice. P1 and R2 are opened in between while R1 is left closed, so the state
// has to be kept row by row, even for R2 inside a closed parent.
TEST_F(Receiver, ExpandedProjectsAndRegionsAreExpandedAgainAfterAReload) {
    make(1);
    auto load = [&] {
        receiver_->slotLoadTreeStart();
        receiver_->slotLoadProjects({project("P1", "Project"), project("P2", "Sub", "P1", 2)});
        receiver_->slotLoadRegions({region("R1", ""), region("R2", "R1")});
        // R2's page comes before R1's, so R1's row is first made as the parent of R2 and not by
        // its own devices.
        receiver_->slotLoadMonitors(page("R2", {monitor("A", "R2")}, "", 0, true));
        receiver_->slotLoadMonitors(page("R1", {monitor("B", "R1")}, "", 0, true));
        receiver_->slotLoadTreeFinish();
    };
    load();
    view_->expand(item(util::kRoleProjectId, "P1")->index());
    view_->expand(regionItem("R2")->index());
    load();
    // The rows are looked up again by id, because the second load has made new ones and the
    // indexes taken before it no longer count.
    EXPECT_TRUE(view_->isExpanded(item(util::kRoleProjectId, "P1")->index()));
    EXPECT_TRUE(view_->isExpanded(regionItem("R2")->index()));
    // Rows that were closed before must stay closed, so opening everything after a reload would
    // fail here. P2 has no devices and still has a row below P1.
    EXPECT_FALSE(view_->isExpanded(regionItem("R1")->index()));
    EXPECT_FALSE(view_->isExpanded(item(util::kRoleProjectId, "P2")->index()));
}

}  // namespace
