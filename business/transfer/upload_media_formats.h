#pragma once

#include <cstdint>
#include <string>

#include "business/transfer/upload_dev_media_request.h"
#include "media/transport/session_param.h"

// What a device media upload plays its file as and sends it as, by the
// device's media protocol generation, and the upload part of its session.
// Stateless; safe on any thread.
namespace kbusiness::transfer {

// The session type of a device media upload.
constexpr int32_t kUploadSessionType = 7;

// 4 from protocol "2.0" on, 1 below "1.0", else 3.
int32_t uploadGeneration(const std::string& streamVersion);
// The player's format of the file when the caller left 0: kinds 1, 2 and 5
// give 3 (A-law); 3 and 4 give 0 on generation 4, else 6; 6 gives 5; any
// other kind 0.
int32_t uploadFormatFor(int32_t kind, int32_t generation);
// The output's kind: 2 on generation 4, else the format.
int32_t uploadOutputKind(int32_t format, int32_t generation);
// The upload part of the session: kind, id, types, length, md5 and name,
// and newId, concernedId and alias only when types is 4.
void fillUploadSession(const UploadDevMediaParams& params, kmedia::transport::SessionParam& session);

}  // namespace kbusiness::transfer
