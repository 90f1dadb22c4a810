/*
 * Checks the feature answers that are worked out from several sources: the PTZ, motor and image
 * records, the main module spec, and a channel's brand, sub-type and capability text. Each case
 * builds a device with the fixture, stores records in the device's cache or in a channel's
 * records, and then asks by channel id, where -1 means the device itself. To change a record that
 * was already stored, the cases store another one in its place instead of editing it.
 */
#include "business/device/device_info.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/business/device/device_fixture.h"

namespace {

using namespace devicetest;

// Sets only the zoom range. Callers that need a support flag set it on the result before storing
// the record.
std::shared_ptr<PTZCapability> ptz(float zoomMin, float zoomMax) {
    auto p = std::make_shared<PTZCapability>();
    p->pfPositionZoomRange = {zoomMin, zoomMax};
    return p;
}

// A recorder with channel 0 of another maker and channel 1 of the maker's own.
std::shared_ptr<DeviceInfo> recorderWithBrands(const std::string& capability) {
    // Both channels get the same capability text, so when their answers differ the brand is the
    // cause.
    auto d = makeDevice(1);
    d->ensureChannelCount(2);
    channel(*d, 0)->updateBaseInfo([&](ChannelBaseInfo& b) {
        b.manufacturers = "acme";
        b.capability = capability;
    });
    channel(*d, 1)->updateBaseInfo([&](ChannelBaseInfo& b) {
        b.manufacturers = "Quorvex";
        b.capability = capability;
    });
    return d;
}

TEST(DeviceInfoFeatures, Zoom) {
    struct Case {
        const char* name;
        bool hasPtz;
        float zoomMin;
        float zoomMax;
        std::string capability;
        int channel;
        bool zoom;
    };
    // NaN differs from zero but is neither above nor below it. Its row expects zoom, so a range
    // test written as "greater than zero" would fail there.
    const float nan = std::nanf("");
    const Case cases[] = {
        {"range set", true, 0, 4, capabilityWith({}), 0, true},
        {"NaN range counts as set", true, nan, 0, capabilityWith({}), 0, true},
        {"other brand with ptz text", true, 0, 0, capabilityWith({8}), 0, true},
        {"other brand without", true, 0, 0, capabilityWith({}), 0, false},
        {"own brand with ptz text", true, 0, 0, capabilityWith({8}), 1, false},
        {"missing channel", true, 0, 0, capabilityWith({8}), 5, false},
        {"no ptz record", false, 0, 0, capabilityWith({8}), 0, false},
        {"recorder itself", true, 0, 0, capabilityWith({8}), -1, false},
    };
    // The rows give an order: a set range is enough by itself; with a 0 to 0 range, only a channel
    // of another brand with entry 8 in its text has zoom. Without a PTZ record that same text
    // isn't enough.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = recorderWithBrands(c.capability);
        if (c.hasPtz) {
            d->getCapabilityCache().ptzCapability.store(ptz(c.zoomMin, c.zoomMax));
            // The record goes to the device and to both channels, so a "no" for one of these comes
            // from the range, brand or text and not from an absent record.
            for (int id : {0, 1}) channel(*d, id)->records().ptzCapability.store(ptz(c.zoomMin, c.zoomMax));
        }
        EXPECT_EQ(d->supportsZoom(c.channel), c.zoom);
    }
}

TEST(DeviceInfoFeatures, CalibrateAndPreset) {
    // No motor or PTZ record is stored on this recorder, so a "yes" from a channel has to come
    // from its text.
    auto d = recorderWithBrands(capabilityWith({18, 21}));
    EXPECT_TRUE(d->supportsCalibrate(0));  // falls back to the text
    EXPECT_FALSE(d->supportsCalibrate(7));  // a missing channel has no text
    EXPECT_FALSE(d->supportsPreset(0));     // presets need the maker's brand
    EXPECT_TRUE(d->supportsPreset(1));
    EXPECT_FALSE(d->supportsPreset(7));    // missing channel
    EXPECT_FALSE(d->supportsCalibrate(-1));

    auto camera = makeDevice(0);
    EXPECT_FALSE(camera->supportsCalibrate(-1));
    // The motor record turns on calibration alone; presets stay off until a PTZ record with its
    // own flag is stored. The zoom range of that record is 0 to 0, so presets don't depend on
    // zoom.
    auto motor = std::make_shared<MotorCapability>();
    motor->supportCalibrate = true;
    camera->getCapabilityCache().motorCapability.store(motor);
    EXPECT_TRUE(camera->supportsCalibrate(-1));
    EXPECT_FALSE(camera->supportsPreset(-1));
    auto p = ptz(0, 0);
    p->supportPreset = true;
    camera->getCapabilityCache().ptzCapability.store(p);
    EXPECT_TRUE(camera->supportsPreset(-1));
}

TEST(DeviceInfoFeatures, CalibrateFallsBackOnlyWhenBothSayNo) {
    // With empty texts, channel 0 can say yes only through its motor record. Channel 1 has neither
    // source, and its "no" shows that the neighbour's record isn't used for it.
    auto d = recorderWithBrands(capabilityWith({}));
    auto motor = std::make_shared<MotorCapability>();
    motor->supportCalibrate = true;
    channel(*d, 0)->records().motorCapability.store(motor);
    EXPECT_TRUE(d->supportsCalibrate(0));
    EXPECT_FALSE(d->supportsCalibrate(1));
}

TEST(DeviceInfoFeatures, Tours) {
    auto d = makeDevice(0);
    EXPECT_FALSE(d->supportsPathTour(-1));
    EXPECT_FALSE(d->supportsParkTour(-1));
    auto p = ptz(0, 0);
    p->supportPathTour = true;
    // The flag alone isn't enough for a park tour: the answer turns to yes only after an entry of
    // piParkSupportList is set as well. A path tour needs just its flag.
    p->supportPark = true;
    d->getCapabilityCache().ptzCapability.store(p);
    EXPECT_TRUE(d->supportsPathTour(-1));
    EXPECT_FALSE(d->supportsParkTour(-1));
    // p has been published by now, so the change is made on a copy and stored as a new record;
    // editing it in place could show other holders a half-made change.
    p = std::make_shared<PTZCapability>(*p);
    p->piParkSupportList[3] = 1;
    d->getCapabilityCache().ptzCapability.store(p);
    EXPECT_TRUE(d->supportsParkTour(-1));
    p = std::make_shared<PTZCapability>(*p);
    // The list entry set above stays in the copy, so this "no" shows that the flag is needed too.
    p->supportPark = false;
    d->getCapabilityCache().ptzCapability.store(p);
    EXPECT_FALSE(d->supportsParkTour(-1));
}

TEST(DeviceInfoFeatures, ImageFlip) {
    struct Case {
        const char* name;
        int kind;
        int subType;
        int32_t modes;
        bool entrust;
        std::string capability;
        int channelSubType;
        bool sharer;
        int channel;
        bool flip;
    };
    const Case cases[] = {
        {"camera", 0, 0, 0x5, false, "", 0, false, -1, true},
        {"panorama close-up only", 0, 0, 0x1, false, "", 0, false, -1, false},
        {"sub-type 4", 0, 4, 0, false, "", 0, false, -1, false},
        {"channel sub-type 12", 1, 0, 0, true, capabilityWith({14}), 12, false, 0, false},
        {"sub-type 7 channel", 1, 7, 0, true, capabilityWith({14}), 0, false, 0, false},
        {"sub-type 3 itself", 0, 3, 0, false, "", 0, false, -1, true},
        {"sharer", 0, 0, 0, false, "", 0, true, -1, false},
        {"recorder without entrust", 1, 0, 0, false, capabilityWith({14}), 0, false, 0, false},
        {"recorder flip 14", 1, 0, 0, true, capabilityWith({14}), 0, false, 0, true},
        {"recorder flip 15", 1, 0, 0, true, capabilityWith({15}), 0, false, 0, true},
        {"recorder fisheye blocks", 1, 0, 0, true, capabilityWith({14, 15, 29}), 0, false, 0, false},
        {"recorder no flip text", 1, 0, 0, true, capabilityWith({}), 0, false, 0, false},
        {"recorder itself", 1, 0, 0, true, capabilityWith({14}), 0, false, -1, false},
    };
    // On kind 0, modes 0x5 allow the flip and 0x1 refuses it. A recorder channel needs
    // supportEntrust and text entry 14 or 15, and entry 29 overrules both. Sub-type 7, or a
    // channel sub-type of 12, refuses even when entrust and entry 14 are present.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = makeDevice(c.kind, c.subType);
        setMainSpec(*d, [&](DeviceModuleSpec& s) { s.supportEntrust = c.entrust; });
        d->setMultiSensorModes(c.modes);
        d->ensureChannelCount(1);
        channel(*d, 0)->updateBaseInfo([&](ChannelBaseInfo& b) {
            b.capability = c.capability;
            b.devSubType = c.channelSubType;
        });
        if (c.sharer) {
            d->setStatusFlag(1, 0);
            // Copies the whole record by value, so the fields other than isSharer keep their
            // values when it is set back.
            DeviceBaseInfo b = *d->getBaseInfo();
            b.isSharer = 1;
            d->setBaseInfo(b);
        }
        EXPECT_EQ(d->supportsImageFlip(0, c.channel), c.flip);
    }
}

// A camera needs three things together: the image record's flag, imageCapability in the spec, and
// bit 0x4 of imageList; 0x8 alone gives no. A recorder channel needs the record, text entry 26 and
// a supplement lamp, and the cases take one of them away at a time.
TEST(DeviceInfoFeatures, WhiteLamp) {
    auto image = std::make_shared<ImageCapability>();
    image->supportWhiteLamp = true;

    auto camera = makeDevice(0);
    EXPECT_FALSE(camera->supportsWhiteLamp(-1));  // no image record
    camera->getCapabilityCache().imageCapability.store(image);
    EXPECT_FALSE(camera->supportsWhiteLamp(-1));  // spec says nothing
    setMainSpec(*camera, [](DeviceModuleSpec& s) {
        s.imageCapability = true;
        s.imageList = 0x4;
    });
    EXPECT_TRUE(camera->supportsWhiteLamp(-1));
    setMainSpec(*camera, [](DeviceModuleSpec& s) {
        s.imageCapability = true;
        s.imageList = 0x8;
    });
    EXPECT_FALSE(camera->supportsWhiteLamp(-1));

    auto recorder = makeDevice(1);
    recorder->ensureChannelCount(2);
    channel(*recorder, 0)->records().imageCapability.store(image);
    channel(*recorder, 1)->records().imageCapability.store(image);
    channel(*recorder, 0)->updateBaseInfo([](ChannelBaseInfo& b) {
        b.capability = capabilityWith({26});
        b.supportSupplementLamp = true;
    });
    channel(*recorder, 1)->updateBaseInfo([](ChannelBaseInfo& b) { b.capability = capabilityWith({26}); });
    EXPECT_TRUE(recorder->supportsWhiteLamp(0));
    EXPECT_FALSE(recorder->supportsWhiteLamp(1));  // no supplement lamp
    auto dark = std::make_shared<ImageCapability>();
    channel(*recorder, 0)->records().imageCapability.store(dark);
    EXPECT_FALSE(recorder->supportsWhiteLamp(0));  // the record says no white lamp
}

TEST(DeviceInfoFeatures, StitchingAndSceneFlags) {
    auto d = makeDevice(0);
    EXPECT_FALSE(d->supportsDualStitching(-1));
    EXPECT_FALSE(d->getChannelCapabilityEnabled(-1));
    auto image = std::make_shared<ImageCapability>();
    image->supportDualStitching = true;
    // This field is a number and not a flag; 2 counts as enabled. Before the record is stored both
    // queries answer no.
    image->sceneParaIndependent = 2;
    d->getCapabilityCache().imageCapability.store(image);
    EXPECT_TRUE(d->supportsDualStitching(-1));
    EXPECT_TRUE(d->getChannelCapabilityEnabled(-1));
}

}  // namespace
