#include "business/device/guarded_ptr.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "business/device/device_module_capabilities.h"

namespace {

using kbusiness::device::DeviceModuleSpec;
using kbusiness::device::GuardedPtr;
using SpecPtr = const std::shared_ptr<DeviceModuleSpec>&;

TEST(GuardedPtr, EmptySlotAnswersNothing) {
    GuardedPtr<DeviceModuleSpec> slot;
    EXPECT_FALSE(slot.testWith([](SpecPtr) { return true; }));
    EXPECT_EQ(slot.readWith([](SpecPtr) { return 7; }), 0);
    EXPECT_EQ(slot.readStringWith([](SpecPtr) { return std::string("x"); }), "");
    EXPECT_TRUE(slot.readListWith([](SpecPtr) { return std::vector<std::string>{"a"}; }).empty());
    EXPECT_TRUE(slot.readMapWith([](SpecPtr) { return std::set<int>{1}; }).empty());
    EXPECT_EQ(slot.copyShared(), nullptr);
    EXPECT_TRUE(slot.copyValue().multiUser);  // a default record
    slot.resetToDefaults();
    EXPECT_TRUE(slot.empty());
}

TEST(GuardedPtr, StoreReplacesAndHoldersKeepTheOldRecord) {
    GuardedPtr<DeviceModuleSpec> slot;
    auto first = std::make_shared<DeviceModuleSpec>();
    first->maxChannelNum = 4;
    slot.store(first);
    auto copy = slot.copyShared();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), first.get());  // a deep copy

    auto second = std::make_shared<DeviceModuleSpec>();
    second->maxChannelNum = 8;
    slot.store(second);
    EXPECT_EQ(copy->maxChannelNum, 4);
    EXPECT_EQ(first->maxChannelNum, 4);
    EXPECT_EQ(slot.readWith([](SpecPtr s) { return s->maxChannelNum; }), 8);
    EXPECT_EQ(first.use_count(), 1);  // the slot let go of it

    slot.store(nullptr);
    EXPECT_TRUE(slot.empty());
    EXPECT_EQ(slot.readWith([](SpecPtr s) { return s->maxChannelNum; }), 0);
}

TEST(GuardedPtr, ResetToDefaultsKeepsTheObject) {
    GuardedPtr<DeviceModuleSpec> slot;
    auto spec = std::make_shared<DeviceModuleSpec>();
    spec->ptz = true;
    spec->multiUser = false;
    slot.store(spec);
    slot.resetToDefaults();
    EXPECT_FALSE(spec->ptz);  // other holders of the same object see it
    EXPECT_TRUE(spec->multiUser);
    EXPECT_FALSE(slot.empty());
}

TEST(GuardedPtr, UpdateWithCreatesFirst) {
    GuardedPtr<DeviceModuleSpec> slot;
    slot.updateWith([](std::shared_ptr<DeviceModuleSpec> s) {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->alarmScheduleMaxNum, 6);
        s->network |= 1;
    });
    slot.updateWith([](std::shared_ptr<DeviceModuleSpec> s) { s->network |= 2; });
    EXPECT_EQ(slot.readWith([](SpecPtr s) { return s->network; }), 3);
}

TEST(GuardedPtr, LockIsReleasedWhenTheReaderThrows) {
    GuardedPtr<DeviceModuleSpec> slot;
    slot.store(std::make_shared<DeviceModuleSpec>());
    EXPECT_THROW(slot.testWith([](SpecPtr) -> bool { throw std::runtime_error("x"); }), std::runtime_error);
    slot.store(nullptr);  // would block forever if the shared hold were kept
    EXPECT_TRUE(slot.empty());
}

}  // namespace
