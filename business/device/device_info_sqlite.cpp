#include "business/device/device_info_sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>

#include "business/device/alarm_audio_type_capability.h"
#include "business/device/channel_info.h"
#include "business/device/device_info.h"
#include "business/device/device_module_capabilities.h"
#include "business/device/fish_eye_capability.h"
#include "business/device/image_capability.h"
#include "business/device/ipc_audio_capability.h"
#include "business/device/motor_capability.h"
#include "business/device/ptz_capability.h"
#include "business/device/smart_detection_capability.h"
#include "business/device/speed_scale.h"
#include "business/device/substitute_device_id.h"
#include "util/log/log.h"
#include "util/sql/statement.h"
#include "util/string/directories.h"

namespace kbusiness::device {

namespace {

using kutil::sql::SqlValue;
using kutil::sql::Statement;

const char kTag[] = "HalvoDeviceInfoSQLite";

constexpr const char* kDeviceColumns[] = {"BasicInfo",   "ModuleSpec",   "MotorCap",      "AudioCap",
                                          "PTZCap",      "ImageCap",     "FishEyeCap",    "SmartDetCap",
                                          "ScaleCap",    "AudioAlarmCap", "ExtraCapability", "ExtraValue"};
constexpr size_t kDeviceColumnCount = sizeof(kDeviceColumns) / sizeof(kDeviceColumns[0]);

constexpr const char* kChannelColumns[] = {"ChannelBaseInfo", "ModuleSpec", "MotorCap",      "PTZCap",    "ImageCap",
                                           "FishEyeCap",      "SmartDetCap", "AudioAlarmCap", "ExtraValue"};

const char kSelectAllDevices[] = "SELECT * FROM DeviceInfoTable;";
const char kSelectDevice[] = "SELECT * FROM DeviceInfoTable WHERE DeviceID = ?1;";
const char kSelectChannels[] = "SELECT * FROM ChannelInfoTable WHERE DeviceID = ?1;";
const char kInsertDevice[] = "INSERT OR IGNORE INTO DeviceInfoTable (DeviceID) VALUES (?1);";
const char kReplaceChannel[] =
    "INSERT OR REPLACE INTO ChannelInfoTable (DeviceID, ChannelID, ChannelBaseInfo, ModuleSpec, MotorCap, "
    "PTZCap, ImageCap, FishEyeCap, SmartDetCap, AudioAlarmCap, ExtraValue) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11);";

std::string createTablesSql() {
    std::string sql = "CREATE TABLE IF NOT EXISTS DeviceInfoTable (DeviceID TEXT PRIMARY KEY, ";
    for (size_t i = 0; i < kDeviceColumnCount; ++i) {
        sql += kDeviceColumns[i];
        sql += i + 1 < kDeviceColumnCount ? " TEXT," : " TEXT);";
    }
    sql += "\nCREATE TABLE IF NOT EXISTS ChannelInfoTable ( DeviceID TEXT, ChannelID INTEGER,";
    for (const char* column : kChannelColumns) {
        sql += column;
        sql += " TEXT,";
    }
    sql += "PRIMARY KEY(DeviceID, ChannelID));";
    return sql;
}

// "UPDATE DeviceInfoTable SET A = ?2, B = ?3 WHERE DeviceID = ?1;" for the
// listed columns, whose names come from the fixed table only.
std::string updateSql(const ColumnList& columns) {
    std::string sql = "UPDATE DeviceInfoTable SET ";
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i) sql += ", ";
        sql += DeviceInfoSQLite::columnName(columns[i].first.column);
        sql += " = ?" + std::to_string(i + 2);
    }
    sql += " WHERE DeviceID = ?1;";
    return sql;
}

// The cells of a row record by their column names; the key column and
// columns the record does not name have none.
std::string* deviceCell(DeviceInfoRow& r, const char* name) {
    DeviceCapabilityCells& c = r.capabilities;
    const std::pair<const char*, std::string*> cells[] = {
        {"BasicInfo", &r.basicInfo},       {"ModuleSpec", &c.moduleSpec},     {"MotorCap", &c.motorCap},
        {"AudioCap", &c.audioCap},         {"PTZCap", &c.ptzCap},             {"ImageCap", &c.imageCap},
        {"FishEyeCap", &c.fishEyeCap},     {"SmartDetCap", &c.smartDetCap},   {"ScaleCap", &c.scaleCap},
        {"AudioAlarmCap", &c.audioAlarmCap}, {"ExtraCapability", &c.extraCapability}, {"ExtraValue", &r.extraValue},
    };
    for (const auto& [column, cell] : cells)
        if (std::strcmp(name, column) == 0) return cell;
    return nullptr;
}

std::string* channelCell(ChannelInfoRow& r, const char* name) {
    const std::pair<const char*, std::string*> cells[] = {
        {"ChannelBaseInfo", &r.channelBaseInfo}, {"ExtraValue", &r.extraValue},   {"ModuleSpec", &r.moduleSpec},
        {"MotorCap", &r.motorCap},               {"PTZCap", &r.ptzCap},           {"ImageCap", &r.imageCap},
        {"FishEyeCap", &r.fishEyeCap},           {"SmartDetCap", &r.smartDetCap}, {"AudioAlarmCap", &r.audioAlarmCap},
    };
    for (const auto& [column, cell] : cells)
        if (std::strcmp(name, column) == 0) return cell;
    return nullptr;
}

// Where each result column of a query goes in a row record, worked out from
// the column names on the first row: every row of one statement has the
// same columns. Each entry is the offset of the cell inside the record, or
// -1 for a column the record does not name.
template <class Row>
class RowLayout {
public:
    using Locate = std::string* (*)(Row&, const char*);
    explicit RowLayout(Locate locate, const char* special = nullptr) : locate_(locate), special_(special) {}

    // The cell of column `c`; null when the record does not name it. -2
    // marks the special column (ChannelID).
    std::string* cell(const Statement& row, int c, Row& out) {
        if (offsets_.empty()) build(row);
        const ptrdiff_t at = offsets_[static_cast<size_t>(c)];
        return at < 0 ? nullptr : reinterpret_cast<std::string*>(reinterpret_cast<char*>(&out) + at);
    }
    bool isSpecial(int c) const { return offsets_[static_cast<size_t>(c)] == -2; }

private:
    void build(const Statement& row) {
        Row probe;
        for (int c = 0; c < row.columnCount(); ++c) {
            const char* name = row.columnName(c);
            if (special_ && std::strcmp(name, special_) == 0) {
                offsets_.push_back(-2);
            } else if (std::string* cell = locate_(probe, name)) {
                offsets_.push_back(reinterpret_cast<char*>(cell) - reinterpret_cast<char*>(&probe));
            } else {
                offsets_.push_back(-1);
            }
        }
    }
    Locate locate_;
    const char* special_;
    std::vector<ptrdiff_t> offsets_;
};

// The text of a non-NULL column, or nothing for NULL (the field keeps its value).
void takeText(const Statement& row, int column, std::string& field) {
    if (row.isNull(column)) return;
    field = row.columnText(column);
}

// A DeviceInfoTable result row into `out`.
void fillDeviceRow(const Statement& row, RowLayout<DeviceInfoRow>& layout, DeviceInfoRow& out) {
    for (int c = 0; c < row.columnCount(); ++c)
        if (std::string* cell = layout.cell(row, c, out)) takeText(row, c, *cell);
}

// The ChannelID of a row from its decimal text; -1 for NULL or other text.
int32_t channelIdOf(const Statement& row, int column) {
    if (row.isNull(column)) return -1;
    const std::string text = row.columnText(column);
    int32_t id = -1;
    auto res = std::from_chars(text.data(), text.data() + text.size(), id);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return -1;
    return id;
}

void fillChannelRow(const Statement& row, RowLayout<ChannelInfoRow>& layout, ChannelInfoRow& out) {
    for (int c = 0; c < row.columnCount(); ++c) {
        if (std::string* cell = layout.cell(row, c, out)) {
            takeText(row, c, *cell);
        } else if (layout.isSpecial(c)) {
            out.channelId = channelIdOf(row, c);
        }
    }
}

// Parses one non-empty cell and stores the record it gives; what the read
// passed over is logged once for the cell.
//
// The channels of a recorder mostly hold the same capability texts, so the
// last text read of each record type and what it gave are kept per thread:
// the same text again is copied instead of parsed again. Every device gets
// a record of its own.
template <class T, class Store>
void applyCell(const std::string& text, const char* column, const std::string& owner, const T& start,
               Store&& store) {
    if (text.empty()) return;
    struct Last {
        std::string text;
        T record;
        bool use = false;
        CellReadNote note;
        bool valid = false;
    };
    thread_local Last last;
    if (!(last.valid && last.text == text)) {
        last.valid = false;
        last.record = start;
        last.use = readCapabilityCell(text, last.record, &last.note);
        last.text = text;
        last.valid = true;
    }
    if (last.note.unreadable) {
        kutil::Log::print(kutil::Log::Error, kTag, "unreadable %s cell of [%s]: not a %s, %s\n", column, owner.c_str(),
                          json::detail::IsVector<T>::value ? "JSON array" : "JSON object",
                          last.use ? "starting values stored" : "taken as empty");
    } else if (last.note.dropped.count) {
        kutil::Log::print(kutil::Log::Error, kTag, "unreadable keys in %s cell of [%s] taken as missing: %zu, first \"%s\"\n",
                          column, owner.c_str(), last.note.dropped.count, last.note.dropped.first.c_str());
    }
    if (last.use) store(std::make_shared<T>(last.record));
}

}  // namespace

DeviceInfoSQLite::DeviceInfoSQLite() = default;

DeviceInfoSQLite::~DeviceInfoSQLite() { db_.close(); }

ColumnKey::ColumnKey(const std::string& name) {
    for (size_t i = 0; i < kDeviceColumnCount; ++i) {
        if (name == kDeviceColumns[i]) {
            column = static_cast<DeviceColumn>(i);
            known = true;
            return;
        }
    }
}

const char* DeviceInfoSQLite::columnName(DeviceColumn column) {
    return kDeviceColumns[static_cast<size_t>(column)];
}

std::string DeviceInfoSQLite::databasePath(const std::string& folder) { return folder + "/deviceInfo.db"; }

int DeviceInfoSQLite::open(const std::string& folder) {
    if (kutil::string::ensureDirectories(folder) != 0) return kFolderFailed;
    const bool wasOpen = db_.isOpen();
    int rc = db_.open(databasePath(folder));
    if (rc != 0 && rc != kutil::sql::SQLite::kAlreadyOpen) {
        // A wrong key or a file that is not a database: nothing was written,
        // and no half-open connection stays behind.
        db_.close();
        return rc;
    }
    if (!wasOpen) db_.execDb("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr);
    rc = createTables();
    if (rc != 0 && !wasOpen) db_.close();
    return rc;
}

int DeviceInfoSQLite::close() { return db_.close(); }

int DeviceInfoSQLite::createTables() { return db_.exec(createTablesSql(), nullptr, nullptr); }

bool DeviceInfoSQLite::readAllDevices(std::vector<DeviceInfoRow>& rows) {
    RowLayout<DeviceInfoRow> layout(&deviceCell);
    return db_.execBound(kSelectAllDevices, {}, [&](const Statement& row) {
        rows.emplace_back();
        fillDeviceRow(row, layout, rows.back());
        return true;
    }) == 0;
}

bool DeviceInfoSQLite::readBasicInfoList(std::vector<std::string>& texts) {
    std::vector<DeviceInfoRow> rows;
    if (!readAllDevices(rows)) return false;
    for (auto& row : rows)
        if (!row.basicInfo.empty()) texts.push_back(std::move(row.basicInfo));
    return true;
}

bool DeviceInfoSQLite::readDeviceRow(const std::string& key, DeviceInfoRow& row) {
    RowLayout<DeviceInfoRow> layout(&deviceCell);
    return db_.execBound(kSelectDevice, {SqlValue(key)}, [&](const Statement& result) {
        fillDeviceRow(result, layout, row);
        return true;
    }) == 0;
}

bool DeviceInfoSQLite::readChannelRows(const std::string& key, std::vector<ChannelInfoRow>& channels) {
    RowLayout<ChannelInfoRow> layout(&channelCell, "ChannelID");
    return db_.execBound(kSelectChannels, {SqlValue(key)}, [&](const Statement& result) {
        ChannelInfoRow row;
        fillChannelRow(result, layout, row);
        if (row.channelId >= 0) channels.push_back(std::move(row));
        return true;
    }) == 0;
}

bool DeviceInfoSQLite::readDevice(const std::string& deviceId, bool withChannels, DeviceInfoRow& row,
                                  std::vector<ChannelInfoRow>& channels) {
    const std::string key = substituteDeviceId(deviceId);
    const bool device = readDeviceRow(key, row);
    const bool channelsRead = !withChannels || readChannelRows(key, channels);
    return device && channelsRead;
}

bool DeviceInfoSQLite::readChannels(const std::string& deviceId, std::vector<ChannelInfoRow>& channels) {
    return readChannelRows(substituteDeviceId(deviceId), channels);
}

bool DeviceInfoSQLite::readBasicInfo(const std::string& deviceId, std::string& text) {
    DeviceInfoRow row;
    row.basicInfo = text;
    if (!readDeviceRow(substituteDeviceId(deviceId), row)) return false;
    text = std::move(row.basicInfo);
    return true;
}

bool DeviceInfoSQLite::readExtraCapability(const std::string& deviceId, std::string& text) {
    DeviceInfoRow row;
    row.capabilities.extraCapability = text;
    if (!readDeviceRow(substituteDeviceId(deviceId), row)) return false;
    text = std::move(row.capabilities.extraCapability);
    return true;
}

bool DeviceInfoSQLite::readCapabilities(const std::string& deviceId, DeviceCapabilityCells& cells) {
    DeviceInfoRow row;
    row.capabilities = cells;
    if (!readDeviceRow(substituteDeviceId(deviceId), row)) return false;
    cells = std::move(row.capabilities);
    return true;
}

namespace {

using kutil::sql::SQLite;

// The row of `key`, created when missing, then the listed columns set, in
// one statement with every text bound. An empty list only creates the row.
bool updateColumnsIn(SQLite::Transaction& t, const std::string& key, const ColumnList& columns) {
    if (t.execBound(kInsertDevice, {SqlValue(key)}) != 0) return false;
    if (columns.empty()) return true;
    std::vector<SqlValue> params;
    params.reserve(columns.size() + 1);
    params.emplace_back(key);
    static const std::string kEmpty;
    // Bound values point at the texts: they must outlive the statement.
    for (const auto& column : columns) params.emplace_back(column.second ? *column.second : kEmpty);
    return t.execBound(updateSql(columns), params) == 0;
}

bool saveDeviceIn(SQLite::Transaction& t, const std::string& deviceId, const DeviceInfoRow& row,
                  const std::vector<ChannelInfoRow>& channels) {
    const std::string key = substituteDeviceId(deviceId);
    const DeviceCapabilityCells& c = row.capabilities;
    const ColumnList cells = {
        {DeviceColumn::BasicInfo, &row.basicInfo},         {DeviceColumn::ModuleSpec, &c.moduleSpec},
        {DeviceColumn::MotorCap, &c.motorCap},             {DeviceColumn::AudioCap, &c.audioCap},
        {DeviceColumn::PTZCap, &c.ptzCap},                 {DeviceColumn::ImageCap, &c.imageCap},
        {DeviceColumn::FishEyeCap, &c.fishEyeCap},         {DeviceColumn::SmartDetCap, &c.smartDetCap},
        {DeviceColumn::ScaleCap, &c.scaleCap},             {DeviceColumn::AudioAlarmCap, &c.audioAlarmCap},
        {DeviceColumn::ExtraCapability, &c.extraCapability}, {DeviceColumn::ExtraValue, &row.extraValue},
    };
    if (!updateColumnsIn(t, key, cells)) return false;
    for (const ChannelInfoRow& ch : channels) {
        if (t.execBound(kReplaceChannel, {SqlValue(key), SqlValue(ch.channelId), SqlValue(ch.channelBaseInfo),
                                          SqlValue(ch.moduleSpec), SqlValue(ch.motorCap), SqlValue(ch.ptzCap),
                                          SqlValue(ch.imageCap), SqlValue(ch.fishEyeCap), SqlValue(ch.smartDetCap),
                                          SqlValue(ch.audioAlarmCap), SqlValue(ch.extraValue)}) != 0)
            return false;
    }
    return true;
}

}  // namespace

bool DeviceInfoSQLite::updateColumns(const std::string& deviceId, const ColumnList& columns) {
    for (const auto& entry : columns)
        if (!entry.first.known) return false;
    const std::string key = substituteDeviceId(deviceId);
    const int rc = db_.transaction([&](SQLite::Transaction& t) { return updateColumnsIn(t, key, columns); });
    // The row is made even for an empty list, which still gives false.
    return rc == 0 && !columns.empty();
}

bool DeviceInfoSQLite::updateBasicInfo(const std::string& deviceId, const std::string& text) {
    return updateColumns(deviceId, {{DeviceColumn::BasicInfo, &text}});
}

bool DeviceInfoSQLite::updateCapabilityText(const std::string& deviceId, DeviceColumn column,
                                            const std::string& text) {
    if (text.empty()) return true;
    return updateColumns(deviceId, {{column, &text}});
}

bool DeviceInfoSQLite::saveDevice(const std::string& deviceId, const DeviceInfoRow& row,
                                  const std::vector<ChannelInfoRow>& channels) {
    return db_.transaction([&](SQLite::Transaction& t) { return saveDeviceIn(t, deviceId, row, channels); }) == 0;
}

bool DeviceInfoSQLite::saveDevices(const std::vector<std::shared_ptr<DeviceSaveRecord>>& records) {
    return db_.transaction([&](SQLite::Transaction& t) {
               for (const auto& record : records) {
                   if (record && !saveDeviceIn(t, record->deviceId, record->row, record->channels)) return false;
               }
               return true;
           }) == 0;
}

bool DeviceInfoSQLite::deleteDevices(const std::vector<std::string>& deviceIds) {
    if (deviceIds.empty()) return false;
    std::vector<std::string> keys;
    keys.reserve(deviceIds.size());
    for (const std::string& id : deviceIds) keys.push_back(substituteDeviceId(id));
    // A statement binds at most variableLimit() ids, so a longer list goes
    // in parts, all inside the one transaction.
    const size_t part = db_.variableLimit();
    bool devices = true;
    bool channels = true;
    // The channel rows go even when the device rows could not.
    const int rc = db_.transaction([&](SQLite::Transaction& t) {
        for (size_t from = 0; from < keys.size(); from += part) {
            const size_t count = std::min(part, keys.size() - from);
            const std::vector<SqlValue> params(keys.begin() + static_cast<std::ptrdiff_t>(from),
                                               keys.begin() + static_cast<std::ptrdiff_t>(from + count));
            const std::string marks = SQLite::placeholders(count);
            devices = t.execBound("DELETE FROM DeviceInfoTable WHERE DeviceID IN (" + marks + ");", params) == 0 &&
                      devices;
            channels = t.execBound("DELETE FROM ChannelInfoTable WHERE DeviceID IN (" + marks + ");", params) == 0 &&
                       channels;
        }
        return true;
    });
    return rc == 0 && devices && channels;
}

void DeviceInfoSQLite::applyDeviceCapabilityCells(const std::shared_ptr<DeviceInfo>& device,
                                                  const DeviceCapabilityCells& cells) {
    if (!device) return;
    DeviceInfo& d = *device;
    DeviceCapabilityCache& cache = d.getCapabilityCache();
    const std::string& id = d.getDeviceId();
    applyCell(cells.moduleSpec, "ModuleSpec", id, DeviceModuleSpec(),
              [&](auto r) { d.setMainModuleSpec(std::move(r)); });
    applyCell(cells.motorCap, "MotorCap", id, MotorCapability(),
              [&](auto r) { cache.motorCapability.store(std::move(r)); });
    applyCell(cells.audioCap, "AudioCap", id, IPCAudioCapability(),
              [&](auto r) { d.setAudioCapabilityObject(std::move(r), -1); });
    applyCell(cells.ptzCap, "PTZCap", id, PTZCapability(), [&](auto r) { cache.ptzCapability.store(std::move(r)); });
    applyCell(cells.imageCap, "ImageCap", id, ImageCapability(),
              [&](auto r) { cache.imageCapability.store(std::move(r)); });
    applyCell(cells.fishEyeCap, "FishEyeCap", id, FishEyeCapability(),
              [&](auto r) { d.setFishEyeCapability(std::move(r), -1); });
    applyCell(cells.smartDetCap, "SmartDetCap", id, SmartDetectionCapability(),
              [&](auto r) { cache.smartDetectionCapability.store(std::move(r)); });
    applyCell(cells.scaleCap, "ScaleCap", id, std::vector<SpeedScale>(),
              [&](auto r) { d.setSpeedScaleList(std::move(r)); });
    applyCell(cells.audioAlarmCap, "AudioAlarmCap", id, AlarmAudioTypeCapability(),
              [&](auto r) { cache.alarmAudioTypeCapability.store(std::move(r)); });
}

void DeviceInfoSQLite::applyChannelCapabilityCells(const std::shared_ptr<ChannelInfo>& channel,
                                                   const ChannelInfoRow& row) {
    if (!channel) return;
    ChannelInfo& ch = *channel;
    ChannelRecords& records = ch.records();
    const std::string owner = "channel " + std::to_string(row.channelId);
    applyCell(row.moduleSpec, "ModuleSpec", owner, DeviceModuleSpec(),
              [&](auto r) { ch.setModuleSpec(std::move(r)); });
    applyCell(row.motorCap, "MotorCap", owner, MotorCapability(),
              [&](auto r) { records.motorCapability.store(std::move(r)); });
    applyCell(row.ptzCap, "PTZCap", owner, PTZCapability(),
              [&](auto r) { records.ptzCapability.store(std::move(r)); });
    applyCell(row.imageCap, "ImageCap", owner, ImageCapability(),
              [&](auto r) { records.imageCapability.store(std::move(r)); });
    applyCell(row.fishEyeCap, "FishEyeCap", owner, FishEyeCapability(),
              [&](auto r) { ch.setFishEyeCapability(std::move(r)); });
    applyCell(row.smartDetCap, "SmartDetCap", owner, SmartDetectionCapability(),
              [&](auto r) { records.smartDetectionCapability.store(std::move(r)); });
    applyCell(row.audioAlarmCap, "AudioAlarmCap", owner, AlarmAudioTypeCapability(),
              [&](auto r) { records.alarmAudioTypeCapability.store(std::move(r)); });
}

}  // namespace kbusiness::device
