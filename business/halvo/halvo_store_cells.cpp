#include "business/halvo/halvo_store_cells.h"

#include "business/device/json/dump.h"
#include "business/device/json/record_io.h"
#include "util/log/log.h"

namespace kbusiness::HalvoBusiness {

namespace {

namespace json = device::json;
using json::Json;

const char kTag[] = "HalvoDeviceInfoSQLite";

template <class T>
void writeMember(Json& out, const char* name, const std::shared_ptr<T>& record) {
    if (record) json::write(out[name], *record);
}

template <class T>
void readMember(const Json& object, const char* name, std::shared_ptr<T>& target) {
    auto found = object.find(name);
    if (found == object.end() || found->is_null()) return;
    T record;
    if (!found->is_object() || !json::isOk(json::read(*found, record))) {
        kutil::Log::print(kutil::Log::Error, kTag, "skipped unreadable %s of an extra capability cell\n", name);
        return;
    }
    target = std::make_shared<T>(std::move(record));
}

}  // namespace

std::string writeExtraCapability(const HalvoDeviceExtraCapabilityJson& record) {
    Json out;
    writeMember(out, "chmCap", record.chmCap);
    writeMember(out, "systemCap", record.systemCap);
    writeMember(out, "harddiskCap", record.harddiskCap);
    return json::dumpCompact(out);
}

void readExtraCapability(const std::string& text, HalvoDeviceExtraCapabilityJson& record) {
    const Json value = Json::parse(text, nullptr, false);
    if (!value.is_object()) return;
    readMember(value, "chmCap", record.chmCap);
    readMember(value, "systemCap", record.systemCap);
    readMember(value, "harddiskCap", record.harddiskCap);
}

std::string writeChannelCloudIds(const std::shared_ptr<const HalvoDeviceInfo::ChannelChildren>& children) {
    if (!children) return "null";
    Json out;
    json::writeValue<json::Auto>(out["ids"], *children);
    return json::dumpCompact(out);
}

void readChannelCloudIds(const std::string& text, std::shared_ptr<HalvoDeviceInfo::ChannelChildren>& children) {
    const Json value = Json::parse(text, nullptr, false);
    if (!value.is_object()) return;
    auto ids = value.find("ids");
    if (ids == value.end() || ids->is_null()) return;
    HalvoDeviceInfo::ChannelChildren read;
    if (!json::isOk(json::readValue<json::Auto>(*ids, read))) {
        kutil::Log::print(kutil::Log::Error, kTag, "skipped unreadable channel ids cell\n");
        return;
    }
    children = std::make_shared<HalvoDeviceInfo::ChannelChildren>(std::move(read));
}

}  // namespace kbusiness::HalvoBusiness
