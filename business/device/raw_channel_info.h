#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"

namespace kbusiness::device {

// One row of a recorder's channel table ("chn_info" of "chm"), as the
// recorder sent it: every member a text, the name percent-encoded,
// "ciphertext" the text null for a camera without a password. A row names
// its channel by "id" only.
struct RawChannelInfo {
    std::string previewPolicy;
    std::string vender;
    std::string ip;
    std::string passwdStrength;
    std::string motionDet;
    std::string mac;
    std::string connectProt;
    std::string manufacturers;
    std::string rate;
    std::string fps;
    std::string online;
    std::string name;
    std::string resolution;
    std::string record;
    std::string id;
    std::string stream;
    std::string port;
    std::string capability;
    std::string deviceStatus;
    std::string connStatus;
    std::string ciphertext;
    std::string netmask;
    std::string gateway;
    std::string uuid;
    std::string wanType;
    std::string qrcode;
    std::string type;
    std::string activateSupport;
    std::string panoramaStitchCloseup;
    std::string mainChannel;
    std::string subChannel;

    static constexpr auto fields = json::fieldList(
        json::field("preview_policy", &RawChannelInfo::previewPolicy), json::field("vender", &RawChannelInfo::vender),
        json::field("ip", &RawChannelInfo::ip), json::field("passwd_strength", &RawChannelInfo::passwdStrength),
        json::field("motion_det", &RawChannelInfo::motionDet), json::field("mac", &RawChannelInfo::mac),
        json::field("connect_prot", &RawChannelInfo::connectProt),
        json::field("manufacturers", &RawChannelInfo::manufacturers), json::field("rate", &RawChannelInfo::rate),
        json::field("fps", &RawChannelInfo::fps), json::field("online", &RawChannelInfo::online),
        json::field("name", &RawChannelInfo::name), json::field("resolution", &RawChannelInfo::resolution),
        json::field("record", &RawChannelInfo::record), json::field("id", &RawChannelInfo::id),
        json::field("stream", &RawChannelInfo::stream), json::field("port", &RawChannelInfo::port),
        json::field("capability", &RawChannelInfo::capability),
        json::field("device_status", &RawChannelInfo::deviceStatus),
        json::field("conn_status", &RawChannelInfo::connStatus), json::field("ciphertext", &RawChannelInfo::ciphertext),
        json::field("netmask", &RawChannelInfo::netmask), json::field("gateway", &RawChannelInfo::gateway),
        json::field("uuid", &RawChannelInfo::uuid), json::field("wan_type", &RawChannelInfo::wanType),
        json::field("qrcode", &RawChannelInfo::qrcode), json::field("type", &RawChannelInfo::type),
        json::field("activate_support", &RawChannelInfo::activateSupport),
        json::field("panorama_stitch_closeup", &RawChannelInfo::panoramaStitchCloseup),
        json::field("main_channel", &RawChannelInfo::mainChannel),
        json::field("sub_channel", &RawChannelInfo::subChannel));
};

// The "chm" object of a channel table reply: its table "chn_info", one row
// per array element in array order (an element without "chn_info__", the
// name every numbered row gets once rewritten, gives an empty row).
template <class Row>
struct RawChmTable {
    std::vector<Row> chnInfo;

    static constexpr auto fields = json::fieldList(json::rows("chn_info", "chn_info__", &RawChmTable::chnInfo));
};

// The reply to the channel table requests (whole or by page).
struct ChmChannelInfoReply {
    int32_t errorCode = 0;
    RawChmTable<RawChannelInfo> chm;

    static constexpr auto fields = json::fieldList(json::field("error_code", &ChmChannelInfoReply::errorCode),
                                                   json::field("chm", &ChmChannelInfoReply::chm));
};

}  // namespace kbusiness::device
