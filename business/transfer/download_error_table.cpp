#include "business/transfer/download_error_table.h"

#include "business/transfer/media_download_functions.h"
#include "business/transfer/transfer_error.h"

namespace kbusiness::transfer {

namespace {

constexpr knet::utils::ErrorTextRow kDownloadErrorRows[] = {
    {error::kCannotStart, "操作失败"},
    {error::kStorageFull, "本地存储空间不足"},
    {error::kDeviceOffline, "设备离线"},
    {error::kDeviceStorage, "设备存储错误"},
    {error::kNotFound, "录像不存在"},
    {error::kNetwork, "网络错误"},
    {error::kPasswordRefused, "密码认证失败"},
};

}  // namespace

const knet::utils::ErrorTextTable& downloadErrorTable() {
    // Never destroyed: the registry keeps a pointer to it until exit.
    static const auto* table = new knet::utils::ErrorTextTable(knet::utils::makeErrorTextTable(kDownloadErrorRows));
    return *table;
}

void registerDownloadErrorTexts() {
    knet::utils::registerErrorTexts(kDownloadErrorCategory, &downloadErrorTable());
}

}  // namespace kbusiness::transfer
