#pragma once

#include <cstdint>

#include "net/utils/error_text_registry.h"

// The texts users are shown for the results of downloads and uploads.
namespace kbusiness::transfer {

namespace error {
// The device is offline.
constexpr int32_t kDeviceOffline = -600605;
}  // namespace error

// The category every download result code falls into.
constexpr int kDownloadErrorCategory = 6006;

// The seven codes that have a text of their own; every other code of the
// category reads "未知错误：<code>".
const knet::utils::ErrorTextTable& downloadErrorTable();

// Makes downloadErrorTable the table of category 6006. Idempotent.
void registerDownloadErrorTexts();

}  // namespace kbusiness::transfer
