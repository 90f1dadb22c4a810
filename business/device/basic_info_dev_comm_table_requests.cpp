// A recorder's channel table: whole, or page by page.
#include <algorithm>
#include <string>
#include <utility>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/capability_replies.h"
#include "business/device/capability_request.h"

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
    // that fails leaves the table as it was. The channel count is read
    // again after every page, as a page may change it, but paging never
    // goes past what a table holds.
    ChmChannelInfoReply table;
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
        auto& rows = table.chm.chnInfo;
        rows.insert(rows.end(), std::make_move_iterator(page.chm.chnInfo.begin()),
                    std::make_move_iterator(page.chm.chnInfo.end()));
    }
    if (device->getMaxChannelNum() < 1) return 0;
    replaceChannelTable(table, device);
    return 0;
}

int BasicInfoDevComm::getChannelInfo(Request request, Device device) const {
    if (!device) return error::kDeviceMissing;
    if (device->supportsGetByPage(kPagedChannelInfo) && device->getMaxChannelNum() > kChannelPageSize)
        return getChannelInfoByPage(request, device);
    return getChannelInfoTable(request, device);
}

}  // namespace kbusiness::device
