#pragma once

#include <cstdint>
#include <string>

#include "media/player/play_params.h"
#include "net/npm/network_start_detect_args.h"

// Stateless helpers of the device media layer: error maps, the tests on a
// device's media protocol version, the content-type and session-category
// codes, and the copy of changed play options into a session's stored
// playback arguments. Safe on any thread.
namespace kmedia::transport {

// The media error code of a device error code that has one (-52405 to
// -52418 but -52412, -52415, -52416); every other value unchanged.
int32_t mapDeviceErrorCode(int32_t deviceError);
// 401, 404, 429, 432, 433 and 500 whatever the sub-code; 503 by its
// sub-code 1-7, else -600807; any other status -600742.
int32_t mapHttpStatusToMediaError(int32_t httpStatus, int32_t subCode);

// Version texts compare as bytes over their first three characters, the
// shorter one smaller when those are equal ("10.0" < "2.0", "1" < "1.0").
// 4 (multitrans) from "2.0" on, 1 (plain HTTP) below "1.0", else 3 (multipart).
int32_t dataHandlerTypeForVersion(const std::string& version);
// From "1.1" on and below "2.0": playback goes as "playback2".
bool isPlayback2Version(const std::string& version);
bool versionAtLeastOne(const std::string& version);

// 1 "video/mp2t" ... 9 "image/png", exact; 0 for anything else.
int32_t contentTypeCode(const std::string& contentType);
// Playback 1, talk 2, download, panorama, upload and photo 3, else 0.
int32_t sessionCategory(int32_t sessionType);

// Stores what changed in `options` in the arguments a playback request is
// sent with: a positive start or end, a speed whose two parts are non-zero,
// the event filter when one is set. Nothing without arguments.
void applyPlayControl(const kmedia::player::PlayOptions& options, knet::npm::NetworkStartDetectArgs* args);

}  // namespace kmedia::transport
