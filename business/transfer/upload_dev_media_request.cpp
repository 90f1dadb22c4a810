#include "business/transfer/upload_dev_media_request.h"

namespace kbusiness::transfer {

std::string UploadDevMediaRequest::key() const {
    const std::string parts[] = {std::to_string(channel), std::to_string(sessionArg), deviceId,
                                 std::to_string(kind),    std::to_string(uploadId),   std::to_string(types),
                                 std::to_string(length),  std::to_string(format),     std::to_string(outputKind),
                                 md5,                     name,                       newId,
                                 concernedId,             alias,                      filePath};
    std::string text;
    for (size_t i = 0; i < sizeof(parts) / sizeof(parts[0]); ++i) {
        if (i > 0) text += '-';
        text += parts[i];
    }
    return text;
}

}  // namespace kbusiness::transfer
