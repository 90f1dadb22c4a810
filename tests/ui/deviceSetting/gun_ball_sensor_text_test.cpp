/*
 * Checks the labels of two sensor buttons in two ways: whole strings for combinations of mode and
 * flags, then single parts traced back to the string ID that supplies them. The second test puts a
 * translator in place for one row at a time and takes it out before the next, so a replaced text
 * can't leak into another row.
 */
#include "ui/deviceSetting/gun_ball_sensor_text.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tests/support/gui/one_entry_catalogue.h"

namespace {

// What the two sensor buttons of a multi-sensor camera read, by display mode.
TEST(GunBallSensorText, NamesOfTheTwoSensorsByMode) {
    struct Case {
        int mode;
        bool flag;
        bool noPictureSuffix;
        const char* first;
        const char* second;
    };
    // The flag picks the names in mode 2: set, the pair equals mode 0's; clear, it is the fixed
    // and pan-tilt pair. In modes 0 and 1 the rows with both booleans set lose just the suffix.
    const Case cases[] = {
        {0, false, false, "全景画面", "特写画面"},
        {0, true, true, "全景", "特写"},
        {1, false, false, "变焦画面", "广角画面"},
        {1, true, true, "变焦", "广角"},
        {2, true, false, "全景画面", "特写画面"},
        {2, false, false, "固定画面", "云台画面"},
        {2, false, true, "固定", "云台"},
        // The channels of mode 3 are never called pictures.
        {3, false, false, "云台通道", "固定通道"},
        {3, true, true, "云台通道", "固定通道"},
        // A device without a multi-sensor mode: only the suffix, if any.
        {-1, false, false, "画面", "画面"},
        {-1, false, true, "", ""},
        {4, true, false, "画面", "画面"},
    };
    for (const Case& c : cases) {
        // Both checks below carry on after a mismatch, so the trace tells which row either failure
        // belongs to.
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.flag << " " << c.noPictureSuffix);
        EXPECT_EQ(getGunBallSensorText(c.mode, c.flag, c.noPictureSuffix).toStdString(), c.first);
        EXPECT_EQ(getGunBallSecondSensorText(c.mode, c.flag, c.noPictureSuffix).toStdString(), c.second);
    }
}

// Each part of a name is the catalogue's text under its string ID.
TEST(GunBallSensorText, PartsComeFromTheirCatalogues) {
    struct Case {
        const char* context;
        const char* id;
        int mode;
        bool flag;
        bool second;
        const char* shown;
    };
    // Just one part turns into T per row: in mode 1, replacing the zoom name gives "T画面",
    // replacing the suffix gives "变焦T". Mode 3 has no suffix, so T stands alone.
    const Case cases[] = {
        {"GunBallStringConstant", "GUNBALL_SENSOR_FISHEYE", 0, false, false, "T画面"},
        {"GunBallStringConstant", "GUNBALL_SENSOR_CLOSEUP", 2, true, true, "T画面"},
        {"GunBallStringConstant", "GUNBALL_SENSOR_ZOOM", 1, false, false, "T画面"},
        {"GunBallStringConstant", "GUNBALL_SENSOR_WIDE", 1, false, true, "T画面"},
        {"GunBallStringConstant", "GUNBALL_MAIN_CHANNEL", 2, false, false, "T画面"},
        {"GunBallStringConstant", "GUNBALL_MINOR_CHANNEL", 2, false, true, "T画面"},
        {"GunBallStringConstant", "GUNBALL_PLAY_PICTURE", 1, false, false, "变焦T"},
        {"SettingDeviceStringConstant", "SETTING_DEVICE_SENSOR_MOTOR_CONTROL_CHN", 3, false, false, "T"},
        {"SettingDeviceStringConstant", "SETTING_DEVICE_SENSOR_FIX_CHN", 3, false, true, "T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        halvo::test::gui::OneEntryCatalogue catalogue(c.context, c.id, QStringLiteral("T"));
        QCoreApplication::installTranslator(&catalogue);
        // The text must be fetched while the translator is installed; the suffix stays on so its
        // own row can show it.
        const QString shown = c.second ? getGunBallSecondSensorText(c.mode, c.flag, false)
                                       : getGunBallSensorText(c.mode, c.flag, false);
        QCoreApplication::removeTranslator(&catalogue);
        EXPECT_EQ(shown.toStdString(), c.shown);
    }
}

}  // namespace
