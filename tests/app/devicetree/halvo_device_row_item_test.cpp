// A row that reads its roles from the device's shared record, set beside a
// plain item given every role the fill functions give, each in a model of
// its own: after every step of a sequence (sets, clears, storage answers,
// a chosen storage) both show the same roles, the row's model is told
// whenever they changed and never for a set of what is shown already; a
// copy and a stream round trip of the row carry the same roles too.

#include "app/devicetree/halvo_device_row_item.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QStandardItemModel>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/devicetree/halvo_device_tree_model_util.h"
#include "tests/app/devicetree/item_roles.h"

namespace {

namespace dl = kbusiness::HalvoBusiness::deviceList;
namespace util = HalvoDeviceTreeModelUtil;

using halvo::test::rolesOf;

// The name is derived from the id, so storage("S1", 1) is named "store S1" and a mixed-up id and
// name would show as different texts. The rows described as the cloud pass type 4; the recorders
// pass 1, 2 or 3.
dl::StorageInfo storage(const std::string& id, int type) {
    dl::StorageInfo s;
    s.storageType = type;
    s.storageDevId = id;
    s.storageDevName = "store " + id;
    return s;
}

void storages(QStandardItem* item, const dl::StorageList& list) { util::setStorageRoles(item, list); }

// One change, run once on the plain item and once on the row. It gets only a QStandardItem
// pointer, so both go through the same calls, and a step that depends on the current value, such
// as the online flip, must read it from the item it was handed.
struct Step {
    const char* name;
    std::function<void(QStandardItem*)> apply;
    // Left false, a step that happens to change nothing still passes, whatever the model was told;
    // only true demands silence.
    bool quiet = false;  // changes nothing shown: the model is told nothing
};

// Sets every role shown to the value it shows.
const Step kSetWhatIsShown{"every role set to what it shows", [](QStandardItem* item) {
                               for (const auto& [role, value] : rolesOf(item)) item->setData(value, role);
                           },
                           true};

// Steps build on each other within a sequence, so their order matters: "renamed the same" is quiet
// only because "renamed" ran just before it. Nothing carries over between sequences, as each one
// starts from newly made items for every kind.
const struct Sequence {
    const char* name;
    std::vector<Step> steps;
} kSequences[] = {
    {"as made", {kSetWhatIsShown}},
    {"renamed, renamed the same, cleared",
     {{"renamed", [](QStandardItem* i) { i->setData(QStringLiteral("renamed"), util::kRoleName); }},
      {"renamed the same", [](QStandardItem* i) { i->setData(QStringLiteral("renamed"), util::kRoleName); }, true},
      {"name cleared", [](QStandardItem* i) { i->setData(QVariant(), util::kRoleName); }},
      {"id cleared", [](QStandardItem* i) { i->setData(QVariant(), util::kRoleDeviceId); }}}},
    {"online flipped and back",
     {{"flipped", [](QStandardItem* i) { i->setData(!i->data(util::kRoleOnline).toBool(), util::kRoleOnline); }},
      {"back", [](QStandardItem* i) { i->setData(!i->data(util::kRoleOnline).toBool(), util::kRoleOnline); }},
      kSetWhatIsShown}},
    {"storages, the cloud alone, then others",
     {{"a recorder and the cloud", [](QStandardItem* i) { storages(i, {storage("S1", 1), storage("CS", 4)}); }},
      kSetWhatIsShown,
      {"the cloud alone", [](QStandardItem* i) { storages(i, {storage("CS", 4)}); }},
      {"two recorders", [](QStandardItem* i) { storages(i, {storage("S2", 2), storage("S3", 1)}); }},
      kSetWhatIsShown}},
    {"a chosen storage, reset, chosen again, then a new list",
     {{"two recorders", [](QStandardItem* i) { storages(i, {storage("S1", 1), storage("S2", 1)}); }},
      {"the second chosen", [](QStandardItem* i) { i->setData(QStringLiteral("S2"), util::kRoleCurrentStorageId); }},
      {"reset to the first", [](QStandardItem* i) { util::resetCurrentStorage(i); }},
      {"reset again", [](QStandardItem* i) { util::resetCurrentStorage(i); }, true},
      {"the second chosen again",
       [](QStandardItem* i) { i->setData(QStringLiteral("S2"), util::kRoleCurrentStorageId); }},
      {"a new list", [](QStandardItem* i) { storages(i, {storage("S3", 2)}); }},
      kSetWhatIsShown}},
    {"storage roles set by hand before a list",
     {{"ids by hand", [](QStandardItem* i) { i->setData(QStringList{"X"}, util::kRoleStorageIds); }},
      {"current by hand", [](QStandardItem* i) { i->setData(QStringLiteral("X"), util::kRoleCurrentStorageId); }},
      kSetWhatIsShown,
      {"a list", [](QStandardItem* i) { storages(i, {storage("S1", 1)}); }},
      {"current by hand again",
       [](QStandardItem* i) { i->setData(QStringLiteral("X"), util::kRoleCurrentStorageId); }},
      {"names cleared", [](QStandardItem* i) { i->setData(QVariant(), util::kRoleStorageNames); }},
      {"another list", [](QStandardItem* i) { storages(i, {storage("S4", 1), storage("S5", 3)}); }}}},
    {"place, channel and cloud flag set, then a list",
     {{"place", [](QStandardItem* i) { i->setData(9, util::kRoleListPosition); }},
      {"channel", [](QStandardItem* i) { i->setData(5, util::kRoleChannel); }},
      {"cloud flag", [](QStandardItem* i) { i->setData(true, util::kRoleHasCloudStorage); }},
      {"a recorder", [](QStandardItem* i) { storages(i, {storage("S1", 1)}); }},
      {"the cloud", [](QStandardItem* i) { storages(i, {storage("CS", 4)}); }}}},
};

// The sensor number does double duty: below zero it picks the device's own row, otherwise it is
// the index of the channel the row stands for and makes the device a multi-sensor one.
const struct Kind {
    const char* name;
    bool online;
    int channelIndex;
    int sensor;  // -1: the device's own row
} kKinds[] = {
    {"an offline camera", false, -1, -1},
    {"an online recorder channel", true, 3, -1},
    {"the second sensor of an online camera", true, -1, 1},
    {"the first sensor of an offline camera", false, -1, 0},
};

dl::MonitorInfo deviceOf(const Kind& kind) {
    dl::MonitorInfo m;
    m.deviceId = "D1";
    m.deviceName = "camera one";
    m.isOnline = kind.online;
    m.channelIndex = kind.channelIndex;
    m.supportMultiSensor = kind.sensor >= 0;
    // Two channels, so a kind's sensor may be 0 or 1: sensor 1 gives the "right" channel. A kind
    // with a higher number would index past the end of this list in filledItem.
    if (m.supportMultiSensor) m.channelInfosForMulti = {{"left", 0, "gun", ""}, {"right", 1, "ball", ""}};
    return m;
}

// Both builders use this for a device's own row; if they differed, the comparison before the first
// step would fail.
constexpr int kPosition = 4;

// The plain item the fill functions make for the row.
std::unique_ptr<util::HalvoDeviceTreeItem> filledItem(const dl::MonitorInfo& m, int sensor) {
    auto item = std::make_unique<util::HalvoDeviceTreeItem>();
    if (sensor < 0) {
        util::fillDeviceItem(item.get(), m, MonitorPointsRef{});
        // The device fill is not given a position, so it is set here. A channel's fill gets the
        // sensor number instead, which is also what rowItem passes as the position of a channel
        // row.
        item->setData(kPosition, util::kRoleListPosition);
    } else {
        util::fillChannelItem(item.get(), m, m.channelInfosForMulti[static_cast<size_t>(sensor)], sensor,
                              MonitorPointsRef{});
    }
    return item;
}

// The two prototypes are static, built once and shared by every row made here, so they must hold
// nothing of a particular device: they are filled from default records, and the real one comes in
// through the constructor. The caller owns the returned row until a model takes it.
util::HalvoDeviceRowItem* rowItem(const dl::MonitorInfo& m, int sensor) {
    // The prototype: a filled row of the kind, less what a row reads itself.
    static const util::HalvoDeviceTreeItem devicePrototype = [] {
        util::HalvoDeviceTreeItem p;
        util::fillDeviceItem(&p, dl::MonitorInfo(), MonitorPointsRef{});
        // Must come after the fill, which is what puts these roles on the prototype.
        util::HalvoDeviceRowItem::dropSourceRoles(p);
        return p;
    }();
    static const util::HalvoDeviceTreeItem channelPrototype = [] {
        util::HalvoDeviceTreeItem p;
        util::fillChannelItem(&p, dl::MonitorInfo(), dl::SensorChannelInfo(), 0, MonitorPointsRef{});
        util::HalvoDeviceRowItem::dropSourceRoles(p);
        return p;
    }();
    return new util::HalvoDeviceRowItem(sensor < 0 ? devicePrototype : channelPrototype, dl::SharedMonitor(m),
                                        sensor, sensor < 0 ? kPosition : sensor, false);
}

QByteArray streamed(const QStandardItem& item) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    item.write(out);
    return bytes;
}

// Both streams keep QDataStream's default version, so the bytes are read in the format they were
// written in.
void readInto(QStandardItem& item, const QByteArray& bytes) {
    QDataStream in(bytes);
    item.read(in);
}

TEST(HalvoDeviceRowItem, ShowsWhatAFilledItemShowsThroughEverySequence) {
    for (const Kind& kind : kKinds) {
        for (const Sequence& sequence : kSequences) {
            SCOPED_TRACE(std::string(kind.name) + ", " + sequence.name);
            const dl::MonitorInfo m = deviceOf(kind);
            QStandardItemModel plainModel;
            QStandardItemModel rowModel;
            // The model takes ownership of the item, hence the release; the pointer is fetched
            // back from the model below.
            plainModel.appendRow(filledItem(m, kind.sensor).release());
            util::HalvoDeviceRowItem* row = rowItem(m, kind.sensor);
            rowModel.appendRow(row);
            QStandardItem* plain = plainModel.item(0);
            int notices = 0;
            // Only the row's model is listened to, so changes to the plain item never add to the
            // count.
            QObject::connect(&rowModel, &QAbstractItemModel::dataChanged, [&] { ++notices; });
            // An assertion that ends the whole test: if the two differ before any step, later
            // comparisons say nothing about the steps.
            ASSERT_EQ(rolesOf(row), rolesOf(plain)) << "as made";

            for (const Step& step : sequence.steps) {
                SCOPED_TRACE(step.name);
                const std::map<int, QVariant> before = rolesOf(row);
                // Reset for each step, so a notice from an earlier one cannot pass for this one's.
                notices = 0;
                step.apply(plain);
                step.apply(row);
                const std::map<int, QVariant> after = rolesOf(row);
                EXPECT_EQ(after, rolesOf(plain));
                if (after != before) {
                    // At least one notice, not an exact number, since a single step such as a new
                    // storage list can change several roles.
                    EXPECT_GT(notices, 0) << "a change nobody was told of";
                }
                if (step.quiet) {
                    EXPECT_EQ(after, before);
                    EXPECT_EQ(notices, 0) << "told of a change of nothing";
                }
            }

            // Taken after the last step, so the copy has to carry what the steps set or cleared as
            // well as what the record gives. No model owns it, so the pointer here does.
            const std::unique_ptr<QStandardItem> copy(row->clone());
            EXPECT_EQ(rolesOf(copy.get()), rolesOf(plain)) << "the copy";
            // A stream carries the flags too, as a role of their own.
            QStandardItem plainRead;
            readInto(plainRead, streamed(*plain));
            QStandardItem rowRead;
            readInto(rowRead, streamed(*row));
            EXPECT_EQ(rolesOf(&rowRead), rolesOf(&plainRead)) << "read back into a plain item";
            // What a row reads from a stream is its own from then on, over
            // its record's texts and its storages.
            dl::MonitorInfo other = m;
            // The id, name and online state all differ from the streamed row's, so a role still
            // read from this record would stand out. After the sequence that ends with the id
            // cleared, for example, the reader must match the plain item and not show "D2".
            other.deviceId = "D2";
            other.deviceName = "another camera";
            other.isOnline = !m.isOnline;
            const std::unique_ptr<util::HalvoDeviceRowItem> reader(rowItem(other, kind.sensor));
            // Set before the read, so that the streamed roles have storages of the reader's own to
            // override.
            reader->setStorages(dl::StorageList{storage("S9", 1)});
            readInto(*reader, streamed(*row));
            EXPECT_EQ(rolesOf(reader.get()), rolesOf(&plainRead)) << "read back into another row";
        }
    }
}

}  // namespace
