// The device tab's clicks, check boxes and batch commands on a bare model:
// the 64 previewing and 16 playback limits, the already-open answers, the
// storage of a channel and the lists handed to the pages.

#include "app/devicetree/device_tree_play_actions.h"

#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <vector>

#include "app/devicetree/halvo_device_tree_model_util.h"

namespace {

namespace act = DeviceTreePlayActions;
namespace util = HalvoDeviceTreeModelUtil;

// Every item starts unchecked and gets a storage id derived from its own id, so a test can predict
// the storage it should see. Channel -1 marks an item that is not a channel.
QStandardItem* add(QStandardItem* parent, int kind, const QString& id, int channel = -1) {
    auto* item = new QStandardItem(id);
    item->setData(kind, util::kRoleKind);
    item->setData(id, util::kRoleName);
    item->setData(id, util::kRoleDeviceId);
    item->setData(channel, util::kRoleChannel);
    item->setData(util::kUnchecked, util::kRoleCheckState);
    item->setData("storage-" + id, util::kRoleCurrentStorageId);
    parent->appendRow(item);
    return item;
}

// Gives each test a fresh model with one project. The play and check states live in the items'
// roles, so tests set up a situation by writing roles and read the effect of a command from the
// same place.
class DeviceTreePlayActionsTest : public ::testing::Test {
protected:
    // A region of `count` cameras "<prefix>-0" .. under the project.
    QStandardItem* region(const QString& prefix, int count) {
        QStandardItem* r = add(project, util::kRegion, prefix);
        // A region is not a device, so the id that add() stored is cleared again.
        r->setData(QVariant(), util::kRoleDeviceId);
        r->setData(true, util::kRoleHasChildren);
        for (int i = 0; i < count; ++i) add(r, util::kDevice, prefix + "-" + QString::number(i));
        return r;
    }
    void SetUp() override { project = add(model.invisibleRootItem(), util::kProject, "P"); }

    QStandardItemModel model;
    QStandardItem* project = nullptr;
};

TEST_F(DeviceTreePlayActionsTest, PreviewClickStopsAt64AndRepeatsForAnOpenCamera) {
    QStandardItem* busy = region("busy", 64);
    // Previewing flags are set directly, which fills the limit without going through any click.
    for (int i = 0; i < 64; ++i) busy->child(i)->setData(true, util::kRolePreviewing);
    QStandardItem* other = region("other", 1);

    // A refused click must leave the camera's flag unset, or it would count as previewing without
    // being opened.
    act::Click click = act::clickItem(&model, other->child(0)->index(), util::kModePreview, true);
    EXPECT_EQ(click.action, act::Click::kLimit);
    EXPECT_EQ(click.toast, act::Toast::kPreviewLimit);
    EXPECT_FALSE(other->child(0)->data(util::kRolePreviewing).toBool());

    // The limit applies to new previews only: a camera that is already open is reported again even
    // with all 64 in use, and newlyOpened tells the two cases apart.
    click = act::clickItem(&model, busy->child(3)->index(), util::kModePreview, true);
    EXPECT_EQ(click.action, act::Click::kPreview);
    EXPECT_EQ(click.deviceId, "busy-3");
    EXPECT_FALSE(click.newlyOpened);

    // Now 63 are previewing, so the click refused before fits and sets the flag itself.
    busy->child(0)->setData(false, util::kRolePreviewing);
    click = act::clickItem(&model, other->child(0)->index(), util::kModePreview, true);
    EXPECT_EQ(click.action, act::Click::kPreview);
    EXPECT_TRUE(click.newlyOpened);
    EXPECT_TRUE(other->child(0)->data(util::kRolePreviewing).toBool());
}

TEST_F(DeviceTreePlayActionsTest, ClickByKindModeAndOperable) {
    QStandardItem* r = region("r", 1);
    QStandardItem* dual = add(r, util::kDevice, "dual");
    dual->setData(true, util::kRoleHasChannelItems);
    QStandardItem* ch = add(dual, util::kChannel, "dual", 2);
    // Without a storage of its own the channel has to fall back on its parent device.
    ch->setData(QVariant(), util::kRoleCurrentStorageId);

    // The last argument says whether the item may be operated. A region expands even when it is
    // false, a camera does nothing then, and a project does nothing even when it is true.
    EXPECT_EQ(act::clickItem(&model, r->index(), util::kModePreview, false).action, act::Click::kToggleExpansion);
    EXPECT_EQ(act::clickItem(&model, project->index(), util::kModePreview, true).action, act::Click::kNothing);
    EXPECT_EQ(act::clickItem(&model, r->child(0)->index(), util::kModePreview, false).action, act::Click::kNothing);
    EXPECT_EQ(act::clickItem(&model, r->child(0)->index(), util::kModeSingleChoice, true).action,
              act::Click::kNothing);

    const act::Click click = act::clickItem(&model, ch->index(), util::kModeDevicePlayback, true);
    EXPECT_EQ(click.action, act::Click::kPlayback);
    EXPECT_EQ(click.channel, 2);
    EXPECT_EQ(click.storageId, "storage-dual");  // the channel plays from its device's storage
    EXPECT_TRUE(ch->data(util::kRolePlayingBack).toBool());
}

TEST_F(DeviceTreePlayActionsTest, PreviewOpenAllSendsWhatFitsUnder64) {
    // 60 previewing in all: 57 elsewhere and 3 of the ten.
    QStandardItem* busy = region("busy", 57);
    for (int i = 0; i < 57; ++i) busy->child(i)->setData(true, util::kRolePreviewing);
    QStandardItem* ten = region("ten", 10);
    for (int i : {0, 4, 7}) ten->child(i)->setData(true, util::kRolePreviewing);

    // The limit counts the whole model: 57 plus 3 makes 60, which leaves four places. The closed
    // cameras are taken in row order, so 1, 2, 3 and 5 are opened and 6 is the first one left out.
    const act::Batch batch = act::openAll(&model, ten->index(), util::kModePreview);
    EXPECT_TRUE(batch.emitSignal);
    EXPECT_EQ(batch.toast, act::Toast::kPreviewLimit);
    const act::PreviewList expected = {{"ten-1", -1}, {"ten-2", -1}, {"ten-3", -1}, {"ten-5", -1}};
    EXPECT_EQ(batch.preview, expected);
    EXPECT_EQ(batch.mirror, expected);
    EXPECT_TRUE(ten->child(5)->data(util::kRolePreviewing).toBool());
    EXPECT_FALSE(ten->child(6)->data(util::kRolePreviewing).toBool());
}

TEST_F(DeviceTreePlayActionsTest, AlreadyOpenAndAlreadyClosedEmitNothing) {
    QStandardItem* r = region("r", 2);
    for (int i = 0; i < 2; ++i) r->child(i)->setData(true, util::kRolePreviewing);
    act::Batch batch = act::openAll(&model, r->index(), util::kModePreview);
    EXPECT_FALSE(batch.emitSignal);
    EXPECT_EQ(batch.toast, act::Toast::kAlreadyOpen);

    // Closing clears the flags in the model, which is why the same call straight afterwards finds
    // nothing to close.
    batch = act::closeAll(&model, r->index(), util::kModePreview);
    EXPECT_TRUE(batch.emitSignal);
    EXPECT_EQ(batch.preview.size(), 2);
    batch = act::closeAll(&model, r->index(), util::kModePreview);
    EXPECT_FALSE(batch.emitSignal);
    EXPECT_EQ(batch.toast, act::Toast::kAlreadyClosed);

    // An empty region still emits (an empty list), and other modes do nothing.
    QStandardItem* empty = region("empty", 0);
    EXPECT_TRUE(act::openAll(&model, empty->index(), util::kModePreview).emitSignal);
    // Both cameras of this region are closed by now, so it is the mode alone that prevents the
    // command.
    EXPECT_FALSE(act::openAll(&model, r->index(), util::kModeCloudPlayback).emitSignal);
}

TEST_F(DeviceTreePlayActionsTest, PlaybackOpenAllOfAMultiSensorDeviceCarriesChannelsAndStorage) {
    QStandardItem* r = region("r", 0);
    QStandardItem* dual = add(r, util::kDevice, "dual");
    dual->setData(true, util::kRoleHasChannelItems);
    // Both channels carry the device's id, so only the channel number tells them apart in the
    // list.
    add(dual, util::kChannel, "dual", 0);
    add(dual, util::kChannel, "dual", 1);
    const act::Batch batch = act::openAll(&model, dual->index(), util::kModeDevicePlayback);
    // Checked fatally, since the lines below index into the list.
    ASSERT_EQ(batch.playback.size(), 2);
    EXPECT_EQ(batch.playback[0], std::make_tuple(QString("dual"), QString("storage-dual"), 0));
    EXPECT_EQ(batch.playback[1], std::make_tuple(QString("dual"), QString("storage-dual"), 1));
}

TEST_F(DeviceTreePlayActionsTest, CheckingStopsAt16WithOneToast) {
    QStandardItem* twenty = region("twenty", 20);
    // A true result means that the limit cut the request short: 16 of the 20 cameras are checked,
    // rows 0 to 15.
    EXPECT_TRUE(act::clickCheck(&model, twenty->index(), util::kModeDevicePlayback));
    EXPECT_EQ(act::checkedDevices(&model).size(), 16);
    EXPECT_EQ(twenty->child(15)->data(util::kRoleCheckState).toInt(), util::kChecked);
    EXPECT_EQ(twenty->child(16)->data(util::kRoleCheckState).toInt(), util::kUnchecked);

    // A partly checked region unchecks as a whole.
    EXPECT_FALSE(act::clickCheck(&model, twenty->index(), util::kModeDevicePlayback));
    EXPECT_TRUE(act::checkedDevices(&model).isEmpty());

    act::PreviewList list;
    // The pairs use channel -1, the value add() gives to cameras, so that they match the items in
    // the model.
    for (int i = 0; i < 20; ++i) list << qMakePair(QString("twenty-%1").arg(i), -1);
    EXPECT_TRUE(act::setItemsChecked(&model, list, true, util::kModeDevicePlayback));
    const auto checked = act::checkedDevices(&model);
    ASSERT_EQ(checked.size(), 16);
    // The entries pair a device id with its storage id, unlike the list passed in, which pairs it
    // with a channel.
    EXPECT_EQ(checked.first(), qMakePair(QString("twenty-0"), QString("storage-twenty-0")));
    EXPECT_FALSE(act::setItemsChecked(&model, list, false, util::kModeDevicePlayback));
    EXPECT_TRUE(act::checkedDevices(&model).isEmpty());
    // An empty request leaves nothing over, so it does not report the limit.
    EXPECT_FALSE(act::setItemsChecked(&model, {}, true, util::kModeDevicePlayback));
}

}  // namespace
