#pragma once

// A recorder's channel table reply ("chm" / "chn_info", rows numbered
// chn_info_1...), values as recorders send them: texts and a few numbers.
// About 600 bytes a row.

#include <cstdint>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace halvo::bench {

inline std::string makeChannelTableReply(int rowCount, uint32_t seed) {
    using Json = nlohmann::json;
    std::mt19937 rng(seed);
    Json rows = Json::array();
    for (int i = 1; i <= rowCount; ++i) {
        Json row = Json::object();
        const std::string n = std::to_string(i);
        row["preview_policy"] = "auto";
        row["vender"] = std::to_string(rng() % 8);
        row["ip"] = "192.168.1." + n;
        row["passwd_strength"] = "2";
        row["motion_det"] = "on";
        row["mac"] = "48-AB-" + std::to_string(rng() % 90 + 10) + "-3C-7E-" + std::to_string(rng() % 90 + 10);
        row["connect_prot"] = "private";
        row["manufacturers"] = i % 5 ? "quorvex" : "acme";
        row["rate"] = 4096;
        row["fps"] = 25;
        row["online"] = i % 7 ? 1 : 0;
        row["name"] = "Camera%20" + n + "+lobby";
        row["resolution"] = "2560*1440";
        row["record"] = "on";
        row["id"] = n;
        row["stream"] = "main";
        row["port"] = "80";
        std::string capability(32, '0');
        for (char& c : capability) c = rng() % 2 ? '1' : '0';
        row["capability"] = capability;
        row["device_status"] = "normal";
        row["conn_status"] = "1";
        row["ciphertext"] = i % 3 ? "null" : "Q2lwaGVydGV4dCBmb3IgdGhlIGNhbWVyYSBwYXNzd29yZA==";
        row["netmask"] = "255.255.255.0";
        row["gateway"] = "192.168.1.1";
        row["uuid"] = "c2f1e8a0-" + std::to_string(100000 + rng() % 900000) + "-4d2b-9f3e";
        row["wan_type"] = "dhcp";
        row["qrcode"] = "QV" + std::to_string(10000000 + rng() % 90000000);
        row["type"] = "0";
        row["activate_support"] = "1";
        row["panorama_stitch_closeup"] = "0";
        row["main_channel"] = "0";
        row["sub_channel"] = "0";
        rows.push_back(Json::object({{"chn_info_" + n, row}}));
    }
    Json reply = Json::object();
    reply["error_code"] = 0;
    reply["chm"]["chn_info"] = rows;
    return reply.dump();
}

}  // namespace halvo::bench
