// Paths, token queries and client description of the biz API service.

#include "net/gateway/biz_cloud_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/gateway/basic_cloud_client_info_msg.h"
#include "net/gateway/basic_cloud_token_msg.h"
#include "net/gateway/biz_token_msg.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/http_request.h"

namespace {

using knet::gateway::BasicCloudClientInfoMsg;
using knet::gateway::BasicCloudTokenMsg;
using knet::gateway::BizCloudRequest;
using knet::gateway::BizCloudService;
using knet::gateway::BizTokenMsg;
using knet::gateway::Error;
using knet::gateway::QueuedRequest;

TEST(BizCloudServiceTest, PathFromWords) {
    struct Case {
        int32_t serviceType;
        int32_t version;
        const char* path;
    };
    const Case cases[] = {
        {0, 1, "/biz/m/v1/x"}, {1, 2, "/ovcs/m/v2/x"}, {2, 3, "/oplx/m/v3/x"},
        {7, 0, "/biz/m/v0/x"}, {-1, 4, "/biz/m/v0/x"},
    };
    for (const Case& c : cases) {
        BizCloudRequest request;
        request.serviceType = c.serviceType;
        request.version = c.version;
        request.module = "m";
        request.api = "x";
        EXPECT_EQ(BizCloudService::buildPath(request), c.path) << c.serviceType << "/" << c.version;
    }
}

TEST(BizCloudServiceTest, TokenQueries) {
    struct Case {
        const char* name;
        std::string token;
        std::string bizToken;
        std::string path;  // empty: built from module "device" and the api
        std::string api;
        bool trustee;
        std::string shareId;
        std::string expected;
    };
    const Case cases[] = {
        {"account-token API", "T", "B", "", "relayLocation", false, "", "/biz/device/v1/relayLocation?token=T"},
        {"account-token API ignores trustee", "T", "B", "", "relayLocation", true, "",
         "/biz/device/v1/relayLocation?token=T"},
        {"account-token API with a share", "T", "B", "/x/ipcservice/y", "", false, "s 1",
         "/x/ipcservice/y?shareId=s%201&sharerToken=T"},
        {"getBizToken without account token falls to the biz token", "", "B", "", "getBizToken",
         false, "", "/biz/device/v1/getBizToken?bizToken=B"},
        {"getTemporaryToken", "T", "", "", "getTemporaryToken", false, "",
         "/biz/device/v1/getTemporaryToken?token=T"},
        {"relay server key as trustee", "T", "B", "", "getRelayServerKey", true, "",
         "/biz/device/v1/getRelayServerKey?trusteeAppToken=T"},
        {"relay server key with a share", "T", "B", "", "getRelayServerKey", false, "s1",
         "/biz/device/v1/getRelayServerKey?shareId=s1&sharerToken=T"},
        {"relay server key plain", "T", "B", "", "getRelayServerKey", false, "",
         "/biz/device/v1/getRelayServerKey?token=T"},
        {"biz token as trustee", "T", "B", "", "getDeviceList", true, "s1",
         "/biz/device/v1/getDeviceList?trusteeBizToken=B"},
        {"biz token with a share", "T", "B", "", "getDeviceList", false, "s1",
         "/biz/device/v1/getDeviceList?shareId=s1&sharerBizToken=B"},
        {"biz token", "T", "B+/", "", "getDeviceList", false, "",
         "/biz/device/v1/getDeviceList?bizToken=B%2b%2f"},
        {"trustee without any token: no query", "", "", "", "getDeviceList", true, "",
         "/biz/device/v1/getDeviceList"},
        {"caller's query gets the token after &", "T", "B", "/biz/a/v1/b?page=1", "", false, "",
         "/biz/a/v1/b?page=1&bizToken=B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BizCloudService service("https://biz.example", 443);
        service.handleConfig(std::make_shared<BasicCloudTokenMsg>(c.token));
        service.handleConfig(std::make_shared<BizTokenMsg>(c.bizToken));
        BizCloudRequest request;
        request.path = c.path;
        request.module = "device";
        request.api = c.api;
        request.trustee = c.trustee;
        request.shareId = c.shareId;
        service.prepareRequest(request);
        EXPECT_EQ(request.path, c.expected);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.getHeader("Content-Type"), "application/json; charset=UTF-8");
        EXPECT_EQ(request.getHeader("Connection"), "keep-alive");
        EXPECT_EQ(request.getHeader("User-Agent"), "Quorvex_APP");
        EXPECT_EQ(request.getHeader("X-Authorization"), "") << "no signature";
    }
}

TEST(BizCloudServiceTest, ClientDescription) {
    BizCloudService service("https://biz.example", 443);
    auto info = std::make_shared<BasicCloudClientInfoMsg>();
    info->appType = "";
    info->termId = "T 1";
    info->ospf = "Linux";
    info->appVer = "2.0";
    info->netType = "wifi";
    info->locale = "zh_CN";  // not part of this service's query
    info->model = "PC";
    service.handleConfig(info);
    EXPECT_EQ(service.clientInfoQuery(), "termID=T%201&ospf=Linux&appVer=2.0&netType=wifi&model=PC");

    service.handleConfig(std::make_shared<BizTokenMsg>("B"));
    BizCloudRequest request;
    request.path = "";
    request.module = "m";
    request.api = "a";
    service.prepareRequest(request);
    EXPECT_EQ(request.path, "/biz/m/v1/a?bizToken=B&" + service.clientInfoQuery());
    // Prepared again (a retry): the same path, nothing appended twice.
    service.prepareRequest(request);
    EXPECT_EQ(request.path, "/biz/m/v1/a?bizToken=B&" + service.clientInfoQuery());

    BizCloudRequest holding;
    holding.path = "/biz/m/v1/a?" + service.clientInfoQuery();
    service.prepareRequest(holding);
    EXPECT_EQ(holding.path, "/biz/m/v1/a?" + service.clientInfoQuery() + "&bizToken=B");
}

TEST(BizCloudServiceTest, OtherRequestsAreRefused) {
    BizCloudService service("https://biz.example", 443);
    for (auto request : std::vector<std::shared_ptr<knet::gateway::Request>>{
             nullptr, std::make_shared<knet::gateway::HTTPRequest>()}) {
        int32_t code = 0;
        QueuedRequest entry;
        entry.id = 0x04000001;
        entry.request = request;
        entry.delegate.handler = [&code](uint32_t, Error e, auto, auto) { code = e.code; };
        service.handleRequest(entry);
        EXPECT_EQ(code, knet::gateway::error::kWrongRequest);
    }
}

}  // namespace
