// A recorder's channel table: whole, or page by page.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/capability_replies.h"
#include "business/device/capability_request.h"
#include "business/device/device_reply.h"
#include "business/device/device_util.h"
#include "util/string/url_coding.h"

namespace kbusiness::device {

using namespace capability_request;

namespace {

// Sent exactly so, blanks included: devices match on the text.
constexpr const char* kChannelTableQuery = R"({"method": "get","chm": {"table": ["chn_info"]}})";
// The module code of "chn_info" among the tables a device pages.
constexpr int kPagedChannelInfo = 1;

const std::vector<std::string> kChannelRows = {"chn_info_"};

}  // namespace

int BasicInfoDevComm::getChannelInfoTable(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    const DeviceResponse reply = sendText(*request, kChannelTableQuery);
    ChmChannelInfoReply table;
    if (const int r = readReply(table, reply, *request, device, kChannelRows)) return r;
    replaceChannelTable(table, device);
    return 0;
}

int BasicInfoDevComm::getChannelInfoByPage(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    if (!device->supportsGetByPage(kPagedChannelInfo)) return getChannelInfoTable(request, device);

    // The pages are gathered first and the table replaced once, so a page
    // that fails leaves the table as it was. Each page keeps its own rows,
    // since a bad row ends only its page's copying. The channel count is
    // read again after every page, as a page may change it, but paging
    // never goes past what a table holds.
    std::vector<ChmChannelInfoReply> pages;
    for (int index = 1; index <= std::min(device->getMaxChannelNum(), kMaxTableChannels);
         index += kChannelPageSize) {
        const json::Json query = {
            {"method", "do"},
            {"chm",
             {{"get_chn_info_by_page",
               {{"count", std::to_string(kChannelPageSize)}, {"index", std::to_string(index)}}}}}};
        const DeviceResponse reply = sendQuery(*request, query);
        ChmChannelInfoReply page;
        if (const int r = readReply(page, reply, *request, device, kChannelRows)) return r;
        pages.push_back(std::move(page));
    }
    if (device->getMaxChannelNum() < 1) return 0;
    replaceChannelTable(pages, device);
    return 0;
}

int BasicInfoDevComm::getChannelInfo(Request request, Device device) const {
    if (!device) return error::kDeviceMissing;
    if (device->supportsGetByPage(kPagedChannelInfo) && device->getMaxChannelNum() > kChannelPageSize)
        return getChannelInfoByPage(request, device);
    return getChannelInfoTable(request, device);
}

int BasicInfoDevComm::getChannelNames(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    const DeviceResponse reply = sendQuery(*request, {{"method", "get"}, {"chm", {{"table", json::Json::array({"chn_info"})}}}});
    ChannelNameTableReply table;
    if (const int r = readReply(table, reply, *request, device, kChannelRows)) return r;
    const std::vector<RawChannelName>& rows = table.chm.chnInfo;
    const int count = int(std::min(rows.size(), size_t(kMaxTableChannels)));
    storeModuleSpec(device->getModuleSpecSlot(-1),
                    [count](std::shared_ptr<DeviceModuleSpec> spec) { spec->maxChannelNum = count; });
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->initChannels();
    // Rows name channels by position, not by a number of their own.
    for (int i = 0; i < count; ++i) {
        auto channel = device->getChannelTable().channelAt(i);
        if (!channel) continue;
        const std::string name = kutil::string::urlDecode(rows[size_t(i)].name);
        channel->setName(name);
        auto base = channel->baseInfo();
        channel->setNameForUI(DeviceUtil::makeChannelName(base ? base->index : i, name, channel->isActive()));
    }
    return 0;
}

int BasicInfoDevComm::getMultiSensorInfo(Request request, Device device, bool channelOnly) const {
    if (const int r = checkArguments(request, device)) return r;
    const auto param = request->getCommParam();
    if (!channelOnly) {
        const DeviceResponse reply =
            sendQuery(*request, {{"method", "get"}, {"multi_sensor", {{"name", json::Json::array({"capability"})}}}});
        MultiSensorReply capability;
        if (const int r = readReply(capability, reply, *request, device)) return r;
        applyMultiSensorCapability(capability, device);
    }
    json::Json names = json::Json::array({"common_module_spec"});
    if (device->isChannelStyleDevice() && !channelOnly) names.push_back("whole_device");
    const DeviceResponse reply = sendQuery(
        *request, {{"method", "get"}, {"multi_sensor", {{"name", names}, {"table", json::Json::array({"chn_info"})}}}});
    MultiSensorReply specs;
    if (const int r = readReply(specs, reply, *request, device, kChannelRows)) return r;
    if (channelOnly)
        applySensorModuleSpecs(specs, device, param->channel);
    else
        applyChannelModuleSpecs(specs, device);
    completeModuleSpec(device, true, param->channel);
    return 0;
}

}  // namespace kbusiness::device
