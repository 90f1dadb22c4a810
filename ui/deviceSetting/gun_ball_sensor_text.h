#pragma once

#include <QString>

// The names of the two sensors (or channels) of a multi-sensor camera, for
// its sensor buttons and labels. `mode` is the device's multi-sensor display
// mode (0 to 3, -1 for none); `flag` tells a mode-2 device whose pictures are
// panorama and close-up from one with a fixed and a PTZ channel. Every mode
// but 3 ends with "画面" unless noPictureSuffix; a mode outside 0 to 3 names
// no sensor.
//
// Threads: the GUI thread (the texts are translated).
QString getGunBallSensorText(int mode, bool flag, bool noPictureSuffix);
QString getGunBallSecondSensorText(int mode, bool flag, bool noPictureSuffix);
