#pragma once

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "business/halvo/account_requests.h"

// The two calls of a device-tree refresh: ask the platform to synchronise
// the stored information of the current project's devices, then ask how far
// it has come. The device-tree loader polls the status while it reports 0
// and less than 100.
//
// Threads: any thread; each callback runs once, on the thread that
// completes the request. No state is kept.
namespace kbusiness::HalvoBusiness::deviceList {

constexpr const char* kSyncLogTag = "deviceList";
constexpr const char* kSyncDevInfoPathV1 = "/korrin/deviceManager/v1/syncDevInfo";
constexpr const char* kSyncDevInfoPathV2 = "/korrin/deviceManager/v2/syncDevInfo";
constexpr const char* kCloudSyncStatusPath = "/korrin/deviceManager/v1/getSyncDevStatus";
constexpr const char* kSyncStatusPathV1 = "/korrin/deviceManager/v1/syncDevInfoStatus";
constexpr const char* kSyncStatusPathV2 = "/korrin/deviceManager/v2/syncDevInfoStatus";

using SyncCallback = std::function<void(int code)>;
using SyncStatusCallback = std::function<void(int code, int percent)>;

// `cloudLogin`: the current login is a business-cloud login, whose paths
// are the version 1 ones whatever the platform announces.
void syncDevInfo(const std::string& projectId, SyncCallback callback, bool cloudLogin,
                 const account::Platform& platform = account::Platform::process());
// (0, percent), (-1, 0) for a reply without "result"."percent", or a
// failure's code with 0.
void getSyncDevStatus(const std::string& projectId, SyncStatusCallback callback, bool cloudLogin,
                      const account::Platform& platform = account::Platform::process());

// The status reader: 0 and the percentage, -1 without it, or
// kCloudReplyUnreadable for one that is not a number.
int readSyncStatus(nlohmann::json& document, int& percent);

}  // namespace kbusiness::HalvoBusiness::deviceList
