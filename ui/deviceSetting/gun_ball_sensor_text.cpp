/*
 * Looks up which translated name a sensor mode gives its first or second sensor and builds the
 * label text. Both public functions are sensorText with a fixed choice of sensor: it gets the
 * table entry from sensorOf, translates it and adds the picture suffix where one applies.
 */
#include "ui/deviceSetting/gun_ball_sensor_text.h"

#include "ui/widgets/translated_text.h"

namespace {

constexpr const char* kGunBallContext = "GunBallStringConstant";
constexpr const char* kSettingContext = "SettingDeviceStringConstant";

struct SensorName {
    const char* context;
    const char* id;
    const char* chinese;
};

constexpr SensorName kFishEye{kGunBallContext, "GUNBALL_SENSOR_FISHEYE", "全景"};
constexpr SensorName kCloseup{kGunBallContext, "GUNBALL_SENSOR_CLOSEUP", "特写"};
constexpr SensorName kZoom{kGunBallContext, "GUNBALL_SENSOR_ZOOM", "变焦"};
constexpr SensorName kWide{kGunBallContext, "GUNBALL_SENSOR_WIDE", "广角"};
constexpr SensorName kFixedPicture{kGunBallContext, "GUNBALL_MAIN_CHANNEL", "固定"};
constexpr SensorName kPtzPicture{kGunBallContext, "GUNBALL_MINOR_CHANNEL", "云台"};
constexpr SensorName kPtzChannel{kSettingContext, "SETTING_DEVICE_SENSOR_MOTOR_CONTROL_CHN", "云台通道"};
constexpr SensorName kFixedChannel{kSettingContext, "SETTING_DEVICE_SENSOR_FIX_CHN", "固定通道"};

// The first and second sensor of a mode; null for a mode without sensors.
const SensorName* sensorOf(int mode, bool flag, bool second) {
    switch (mode) {
        case 0:
            return second ? &kCloseup : &kFishEye;
        case 1:
            return second ? &kWide : &kZoom;
        // The flag matters in this mode alone: set, the device shares mode 0's names; clear, it
        // gives 固定 first and 云台 second.
        case 2:
            if (flag) return second ? &kCloseup : &kFishEye;
            return second ? &kPtzPicture : &kFixedPicture;
        case 3:
            // The PTZ channel comes first here, the reverse of mode 2 without the flag.
            return second ? &kFixedChannel : &kPtzChannel;
        default:
            return nullptr;
    }
}

QString sensorText(int mode, bool flag, bool noPictureSuffix, bool second) {
    const SensorName* name = sensorOf(mode, flag, second);
    // A mode without sensors leaves the name empty, so the result is the bare suffix, or nothing
    // with noPictureSuffix.
    QString text = name ? translatedText(name->context, name->id, name->chinese) : QString();
    // Mode 3 names channels, not pictures.
    if (mode == 3 || noPictureSuffix) return text;
    // Mode 1, second sensor: 广角 + 画面 gives 广角画面.
    return text + translatedText(kGunBallContext, "GUNBALL_PLAY_PICTURE", "画面");
}

}  // namespace

QString getGunBallSensorText(int mode, bool flag, bool noPictureSuffix) {
    return sensorText(mode, flag, noPictureSuffix, false);
}

QString getGunBallSecondSensorText(int mode, bool flag, bool noPictureSuffix) {
    return sensorText(mode, flag, noPictureSuffix, true);
}
