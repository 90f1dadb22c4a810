#pragma once

// The simulated business cloud with a set of devices behind it for the
// device-information loading tests: a camera, a 16-channel recorder (paged
// channel table) with a camera of the maker's brand on channel 1 and one of
// another maker on channel 2, a multi-sensor camera and a SIP device, each
// with details of both versions; a gateway talking to it; and a manager of
// their own whose store lies in a temporary folder.

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/halvo_device_info_manager.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "tests/net/gateway/business_cloud_peers.h"
#include "tests/net/gateway/config_recorder.h"
#include "tests/support/simulator.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace halvo::test::device_load {

inline nlohmann::json readJsonFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
}

inline nlohmann::json loadScenario(const std::string& name) {
    return readJsonFile(Simulator::simDir() + "/camera/scenarios/load/" + name + ".json");
}

// Both versions of a device's details.
inline nlohmann::json details(const std::string& model, const std::string& type, const std::string& parentId,
                              int channel, const std::string& protocol, int ipcNum,
                              const std::vector<std::pair<std::string, int>>& ipcs = {},
                              const nlohmann::json& sensors = nlohmann::json::array()) {
    nlohmann::json v1ipcs = nlohmann::json::array(), v2ipcs = nlohmann::json::array();
    for (const auto& [id, ch] : ipcs) {
        v1ipcs.push_back({{"devId", id}, {"channel", ch}});
        v2ipcs.push_back({{"deviceIndex", id}, {"channel", ch}});
    }
    nlohmann::json v1 = {{"ethernet", "9c-53-22-00-10-01"}, {"ip", "192.168.1.70"}, {"password", "sim-pw"},
                         {"protocol", protocol}, {"deviceName", model + " name"}, {"firmVersion", "1.0.0"},
                         {"hardVersion", "1.0"}, {"deviceModel", model}, {"parentId", parentId},
                         {"deviceType", type}, {"channel", channel}, {"deviceStatus", 1}, {"ipcNum", ipcNum},
                         {"ipcList", v1ipcs}};
    nlohmann::json v2 = {{"mac", "9c-53-22-00-10-01"}, {"ip", "192.168.1.70"}, {"deviceName", model + " name"},
                         {"firmwareVer", "1.0.0"}, {"hardwareVer", "1.0"}, {"deviceModel", model},
                         {"parentId", parentId}, {"deviceStatus", 1},
                         {"extendInfo", {{"ipcNum", ipcNum}, {"channel", channel}, {"password", "sim-pw"},
                                         {"protocol", protocol}, {"ipcList", v2ipcs},
                                         {"previewCapability", {{"multiSensor", sensors.empty() ? "0" : "1"},
                                                                {"linkageSupportType", nlohmann::json::array()},
                                                                {"channelInfoVos", sensors}}}}}};
    return {{"details_v1", v1}, {"details_v2", v2}};
}

class DeviceInfoLoadSim {
public:
    // The device ids of the scenarios.
    static constexpr const char* kCamera = "LDCAM0001";
    static constexpr const char* kRecorder = "LDNVR0001";
    static constexpr const char* kOwnChannel = "LDCHN0001";
    static constexpr const char* kForeignChannel = "LDCHN0002";
    static constexpr const char* kMultiSensor = "LDMSC0001";
    static constexpr const char* kSip = "LDSIP0001";

    // `cameras` more plain cameras LDCAMnnnn (2..) for the load tests of
    // many devices.
    bool start(int cameras = 1, const nlohmann::json& rules = nlohmann::json::array()) {
        nlohmann::json camera = loadScenario("camera");
        nlohmann::json recorder = loadScenario("recorder16");
        nlohmann::json multi = loadScenario("multi_sensor_camera");
        if (!camera.is_object() || !recorder.is_object() || !multi.is_object()) {
            error_ = "load scenarios";
            return false;
        }
        // Channel 1 holds a camera of the maker's brand, channel 2 one of
        // another maker whose capability text names image, PTZ and audio.
        auto& rows = recorder["modules"]["chm"]["chn_info"];
        rows[0]["manufacturers"] = "Quorvex";
        rows[1]["manufacturers"] = "OtherMaker";
        rows[1]["capability"] = "1000000110000000000000000000001";
        recorder["channels"] = {{"1", camera}, {"2", camera}};
        // The recorder pages its channel table and tells its disk abilities.
        auto& spec = recorder["modules"]["function"]["module_spec"];
        spec["support_get_by_page"] = nlohmann::json::array({"chn_info"});
        spec["harddisk_capability"] = "1";
        recorder["modules"]["harddisk_capability"]["capability"] = {{"support_disk_area", "1"},
                                                                    {"support_hd_extend", "1"},
                                                                    {"support_search_log_sub_type", "0"},
                                                                    {"storage_module_version", "2"}};
        // The second sensor answers for its own sections.
        multi["modules"]["ptz"]["chn2_capability"] = multi["modules"]["ptz"]["capability"];
        multi["modules"]["image"]["chn2_switch"] = multi["modules"]["image"]["switch"];

        nlohmann::json devices = nlohmann::json::object();
        auto inproc = [&](const std::string& id, const nlohmann::json& scenario, nlohmann::json entry) {
            const std::string path = dir_.file(id + ".json");
            std::ofstream(path) << scenario.dump();
            entry["endpoint"] = "inproc";
            entry["camera_scenario"] = path;
            devices[id] = entry;
        };
        inproc(kCamera, camera, details("SC-C100", "SMART.IPCAMERA", "", 0, "http", 0));
        for (int i = 2; i <= cameras; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "LDCAM%04d", i);
            inproc(id, camera, details("SC-C100", "SMART.IPCAMERA", "", 0, "http", 0));
        }
        inproc(kRecorder, recorder,
               details("SR-N16", "SMART.NVR", "", 0, "http", 16, {{kOwnChannel, 1}, {kForeignChannel, 2}}));
        devices[kOwnChannel] = details("SC-B100", "SMART.IPCAMERA", kRecorder, 1, "http", 0);
        devices[kForeignChannel] = details("XM-1", "SMART.IPCAMERA", kRecorder, 2, "http", 0);
        inproc(kMultiSensor, multi,
               details("SC-D200", "SMART.IPCAMERA", "", 0, "http", 0, {},
                       nlohmann::json::array({{{"channelName", "Panorama"}, {"channelId", 1},
                                               {"sensorType", "panorama"}, {"msgPush", "1"}},
                                              {{"channelName", "Close-up"}, {"channelId", 2},
                                               {"sensorType", "ptz"}, {"msgPush", "0"}}})));
        inproc(kSip, camera, details("SIP-1", "SMART.IPCAMERA", "", 0, "SIP DEV", 0));

        if (!peers_.start(nlohmann::json::object(), {{"devices", devices}, {"rules", rules}})) {
            error_ = peers_.error();
            return false;
        }
        auto endpoints = kbusiness::gateway::defaultGatewayEndpoints();
        endpoints.businessCloudUrl = "https://127.0.0.1";
        endpoints.port = 1;
        endpoints.platformCertName = gateway::kBusinessCloudPattern;
        context_ = std::make_unique<kbusiness::gateway::SMBServiceGateWayContext>(endpoints);
        barrier_ = std::make_unique<gateway::GatewayBarrier>(*context_->gateway());
        context_->setPlatformDomain("127.0.0.1", peers_.port());
        context_->setCloudToken(gateway::kGoodCookie);
        if (!barrier_->settle()) {
            error_ = "gateway";
            return false;
        }
        list_[kOwnChannel] = {kOwnChannel, kRecorder, 0, 0};
        list_[kForeignChannel] = {kForeignChannel, kRecorder, 1, 0};
        list_[kRecorder] = {kRecorder, "", -1, 1};
        manager_.setDeviceProvider([this](const std::string& id) {
            auto found = list_.find(id);
            return found != list_.end() ? found->second : kbusiness::HalvoBusiness::SimpleRegionDev{id, "", -1, 0};
        });
        return openUser("user");
    }

    // Opens the store of `user` (a folder of its own, its own key).
    bool openUser(const std::string& user) {
        folder_ = dir_.file(user);
        kutil::sql::SQLiteEncrypted::setKey(kbusiness::HalvoBusiness::HalvoDeviceInfoSQLite::databasePath(folder_),
                                            key());
        return manager_.openStore(folder_);
    }
    std::string key() const { return makeDatabaseKey(47); }
    std::string databasePath() const {
        return kbusiness::HalvoBusiness::HalvoDeviceInfoSQLite::databasePath(folder_);
    }

    // The store's rows as sqlcipher reads them: DeviceID to the named cells.
    nlohmann::json storedRows(const std::vector<std::string>& columns) {
        std::string select = "SELECT DeviceID";
        for (const auto& c : columns) select += ", " + c;
        // Cells are compact JSON, which holds no raw tab or newline.
        auto result = sqlcipher(databasePath(),
                                ".mode list\n.separator \"\\t\"\n" + select + " FROM DeviceInfoTable ORDER BY DeviceID;\n",
                                key());
        if (result.exitCode != 0) return {{"error", result.err}};
        nlohmann::json out = nlohmann::json::object();
        std::istringstream lines(result.out);
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> fields;
            size_t start = 0;
            for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
                fields.push_back(line.substr(start, tab - start));
            fields.push_back(line.substr(start));
            if (fields.size() != columns.size() + 1) return {{"error", "row " + line}};
            nlohmann::json cells = nlohmann::json::object();
            for (size_t i = 0; i < columns.size(); ++i) {
                const std::string& text = fields[i + 1];
                cells[columns[i]] = text.empty() ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
            }
            out[fields[0]] = cells;
        }
        return out;
    }

    // What the server was asked since `from` (a line count), each request
    // as its path and body.
    nlohmann::json requestsSince(size_t from) {
        nlohmann::json out = nlohmann::json::array();
        const auto lines = peers_.server().logLines();
        for (size_t i = from; i < lines.size(); ++i) {
            nlohmann::json e = nlohmann::json::parse(lines[i], nullptr, false);
            if (!e.is_object()) continue;
            nlohmann::json body = nlohmann::json::parse(e.value("body", ""), nullptr, false);
            if (body.is_discarded()) body = e.value("body", "");
            out.push_back({{"path", e.value("path", "")}, {"body", body}});
        }
        return out;
    }
    size_t logged() { return peers_.server().logLines().size(); }

    std::shared_ptr<knet::gateway::ServiceGateway> gateway() const { return context_->gateway(); }
    kbusiness::HalvoBusiness::HalvoDeviceInfoManager& manager() { return manager_; }
    const std::string& error() const { return error_; }
    gateway::BusinessCloudPeers& peers() { return peers_; }

    ~DeviceInfoLoadSim() {
        barrier_.reset();
        context_.reset();
    }

private:
    TempDir dir_;
    gateway::BusinessCloudPeers peers_;
    std::unique_ptr<kbusiness::gateway::SMBServiceGateWayContext> context_;
    std::unique_ptr<gateway::GatewayBarrier> barrier_;
    std::map<std::string, kbusiness::HalvoBusiness::SimpleRegionDev> list_;
    kbusiness::HalvoBusiness::HalvoDeviceInfoManager manager_;
    std::string folder_;
    std::string error_;
};

}  // namespace halvo::test::device_load
