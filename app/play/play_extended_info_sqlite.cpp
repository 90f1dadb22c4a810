#include "app/play/play_extended_info_sqlite.h"

#include "business/device/json/record_io.h"
#include "util/log/log.h"

namespace {

constexpr const char* kTag = "PlayExtendedInfo";

constexpr const char* kCreateSql =
    "CREATE TABLE IF NOT EXISTS PlayExtendedInfo (DeviceID TEXT, Data TEXT, PRIMARY KEY(DeviceID));";
constexpr const char* kSelectSql = "SELECT Data FROM PlayExtendedInfo WHERE DeviceID = ?1";
constexpr const char* kReplaceSql = "REPLACE INTO PlayExtendedInfo (DeviceID, Data) VALUES (?1, ?2)";

}  // namespace

int PlayExtendedInfoSqlite::open(const std::string& folder) {
    if (folder.empty()) return kNoFolder;
    db_.close();
    const std::string path = (folder.back() == '/' ? folder : folder + "/") + kFileName;
    int rc = db_.open(path);
    if (rc != 0 && rc != kutil::sql::SQLite::kAlreadyOpen) {
        // A file we cannot read with the user's key is never written over.
        db_.close();
        kutil::Log::print(kutil::Log::Error, kTag, "playExtendedInfo.db cannot be opened: %d", rc);
        return rc;
    }
    return db_.execBound(kCreateSql, {});
}

nlohmann::json toJson(const PlayExtendedInfo& info) { return kbusiness::device::json::toJson(info); }

std::string PlayExtendedInfoSqlite::toData(const PlayExtendedInfo& info) {
    // nlohmann's object keeps its members sorted by name, the stored order.
    return toJson(info).dump(-1, ' ', false, kbusiness::device::json::Json::error_handler_t::replace);
}

PlayExtendedInfo PlayExtendedInfoSqlite::fromData(const std::string& data) {
    const auto document = kbusiness::device::json::Json::parse(data, nullptr, false);
    PlayExtendedInfo info;
    if (document.is_discarded()) return info;
    // A wrong-typed member refuses the row as a whole: half a record read
    // from a damaged text is worse than the defaults.
    if (!kbusiness::device::json::isOk(kbusiness::device::json::read(document, info))) return PlayExtendedInfo{};
    return info;
}

PlayExtendedInfo PlayExtendedInfoSqlite::read(const std::string& deviceId) {
    std::string data;
    bool found = false;
    db_.execBound(kSelectSql, {deviceId}, [&](const kutil::sql::Statement& row) {
        const int column = row.columnIndex("Data");
        if (column >= 0 && !row.isNull(column)) {
            data = row.columnText(column);
            found = true;
        }
        return false;
    });
    return found ? fromData(data) : PlayExtendedInfo{};
}

int PlayExtendedInfoSqlite::write(const std::string& deviceId, const PlayExtendedInfo& info) {
    return db_.execBound(kReplaceSql, {deviceId, toData(info)});
}

int PlayExtendedInfoSqlite::previewScaleMode(const std::string& deviceId) { return read(deviceId).previewScaleMode; }

int PlayExtendedInfoSqlite::setPreviewScaleMode(const std::string& deviceId, int mode) {
    PlayExtendedInfo info = read(deviceId);
    info.previewScaleMode = mode;
    return write(deviceId, info);
}
