#include "business/transfer/upload_media_formats.h"

#include "media/transport/device_session_utils.h"

namespace kbusiness::transfer {

namespace {
constexpr int32_t kGenerationMultitrans = 4;
constexpr int32_t kTypesWithNames = 4;
}  // namespace

int32_t uploadGeneration(const std::string& streamVersion) {
    return kmedia::transport::dataHandlerTypeForVersion(streamVersion);
}

int32_t uploadFormatFor(int32_t kind, int32_t generation) {
    switch (kind) {
    case 1:
    case 2:
    case 5:
        return 3;
    case 3:
    case 4:
        return generation == kGenerationMultitrans ? 0 : 6;
    case 6:
        return 5;
    default:
        return 0;
    }
}

int32_t uploadOutputKind(int32_t format, int32_t generation) {
    return generation == kGenerationMultitrans ? 2 : format;
}

void fillUploadSession(const UploadDevMediaParams& params, kmedia::transport::SessionParam& session) {
    session.sessionType = kUploadSessionType;
    session.uploadTarget = params.kind;
    session.uploadId = params.uploadId;
    session.uploadSubType = params.types;
    session.musicLength = params.length;
    session.md5 = params.md5;
    session.name = params.name;
    if (params.types == kTypesWithNames) {
        session.newId = params.newId;
        session.concernedId = params.concernedId;
        session.alias = params.alias;
    }
}

}  // namespace kbusiness::transfer
