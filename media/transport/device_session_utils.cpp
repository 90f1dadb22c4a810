/*
 * Translates the numbers and texts of device sessions into the codes the media layer works with,
 * through constant tables, version comparisons and a switch. The functions share no changeable
 * state and need no order of calls; applyPlayControl alone writes to an object of its caller.
 */
#include "media/transport/device_session_utils.h"

#include <array>
#include <string_view>
#include <utility>

#include "media/transport/media_error_codes.h"

namespace kmedia::transport {

namespace {

// Two device codes may share one media code, as -52417 and -52410 do, so the mapping cannot be
// reversed.
constexpr std::array<std::pair<int32_t, int32_t>, 11> kDeviceErrors = {{
    {-52407, mediaerror::kUnavailable1},
    {-52408, mediaerror::kUnavailable2},
    {-52409, mediaerror::kUnavailable3},
    {-52414, mediaerror::kUnavailable4},
    {-52413, mediaerror::kUnavailable5},
    {-52417, mediaerror::kUnavailable6},
    {-52410, mediaerror::kUnavailable6},
    {-52418, mediaerror::kUnavailable7},
    {-52411, mediaerror::kTooManyRequests},
    {-52405, mediaerror::kTooManyRequests},
    {-52406, mediaerror::kDeviceInternalError},
}};

constexpr std::array<std::pair<int32_t, int32_t>, 6> kHttpStatuses = {{
    {401, mediaerror::kUnauthorised},
    {404, mediaerror::kNotFound},
    {429, mediaerror::kTooManyRequests},
    {432, mediaerror::kHttp432},
    {433, mediaerror::kHttp433},
    {500, mediaerror::kDeviceInternalError},
}};

// By 503 sub-code 1 to 7.
constexpr std::array<int32_t, 7> kUnavailableBySubCode = {
    mediaerror::kUnavailable1, mediaerror::kUnavailable2,   mediaerror::kUnavailable3,
    mediaerror::kUnavailable4,    mediaerror::kUnavailable5, mediaerror::kUnavailable6,
    mediaerror::kUnavailable7};

// The position plus one is the code contentTypeCode returns, so a new type belongs at the end;
// inserting it earlier would renumber those after it.
constexpr std::array<std::string_view, 9> kContentTypes = {
    "video/mp2t", "audio/mp2t",       "audio/alaw", "image/jpeg", "image/avc",
    "image/hevc", "text/http-header", "video/rtp",  "image/png"};

// std::string::compare(0, 3, constant): the first min(size, 3) bytes
// against the constant, the shorter one smaller when they are equal.
int compareVersion(const std::string& version, const char* constant) {
    return version.compare(0, 3, constant);
}

}  // namespace

int32_t mapDeviceErrorCode(int32_t deviceError) {
    for (const auto& [device, media] : kDeviceErrors) {
        if (device == deviceError) return media;
    }
    // A code without an entry comes back unchanged, so callers may receive a device code here.
    return deviceError;
}

int32_t mapHttpStatusToMediaError(int32_t httpStatus, int32_t subCode) {
    for (const auto& [status, media] : kHttpStatuses) {
        if (status == httpStatus) return media;
    }
    if (httpStatus == 503) {
        // Sub-code 3 reads index 2; values outside 1 to 7, such as 0 or 8, give the general
        // kServiceUnavailable.
        if (subCode >= 1 && subCode <= 7) return kUnavailableBySubCode[static_cast<size_t>(subCode - 1)];
        return mediaerror::kServiceUnavailable;
    }
    return mediaerror::kHttpOther;
}

int32_t dataHandlerTypeForVersion(const std::string& version) {
    // Version 2.1 gives 4, 1.5 gives 3 and 0.9 gives 1. An empty text sorts before 1.0 and also
    // gives 1.
    if (compareVersion(version, "2.0") >= 0) return 4;
    if (compareVersion(version, "1.0") < 0) return 1;
    return 3;
}

bool isPlayback2Version(const std::string& version) {
    // Version 1.9.3 is compared as 1.9 and accepted; 1.0 and 2.0 are not.
    return compareVersion(version, "1.1") >= 0 && compareVersion(version, "2.0") < 0;
}

bool versionAtLeastOne(const std::string& version) { return compareVersion(version, "1.0") >= 0; }

int32_t contentTypeCode(const std::string& contentType) {
    for (size_t i = 0; i < kContentTypes.size(); ++i) {
        // The match is exact, including case, so image/jpeg gives 4 but the same type followed by
        // parameters gives 0.
        if (kContentTypes[i] == contentType) return static_cast<int32_t>(i + 1);
    }
    return 0;
}

int32_t sessionCategory(int32_t sessionType) {
    switch (sessionType) {
        case 2:
            return 1;
        case 3:
            return 2;
        case 4:
        case 6:
        case 7:
        case 8:
            return 3;
        // Type 5 lands here too and gets 0.
        default:
            return 0;
    }
}

void applyPlayControl(const kmedia::player::PlayOptions& options, knet::npm::NetworkStartDetectArgs* args) {
    if (!args) return;
    // Options that are not set leave the value args already holds; a time of zero or less counts
    // as not set.
    if (options.startTime > 0) args->startTime = options.startTime;
    if (options.endTime > 0) args->endTime = options.endTime;
    if (options.hasSpeed()) {
        args->scale = std::to_string(options.speedNum) + "/" + std::to_string(options.speedDen);
    }
    if (options.hasEventFilter) {
        args->typeExclude = options.excludeEvents;
        args->eventTypes = options.eventTypes;
    }
}

}  // namespace kmedia::transport
