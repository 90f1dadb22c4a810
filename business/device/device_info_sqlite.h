#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/sql/sqlite_encrypted.h"

namespace kbusiness::device {

class ChannelInfo;
class DeviceInfo;
struct AlarmAudioTypeCapability;
struct DeviceModuleSpec;
struct FishEyeCapability;
struct ImageCapability;
struct IPCAudioCapability;
struct MotorCapability;
struct PTZCapability;
struct SmartDetectionCapability;
struct SpeedScale;

// The capability cells of one DeviceInfoTable row (columns 3 to 12); empty
// text stands for an empty or NULL cell.
struct DeviceCapabilityCells {
    std::string moduleSpec;
    std::string motorCap;
    std::string audioCap;
    std::string ptzCap;
    std::string imageCap;
    std::string fishEyeCap;
    std::string smartDetCap;
    std::string scaleCap;
    std::string audioAlarmCap;
    std::string extraCapability;
};

// The cells of one DeviceInfoTable row (columns 2 to 13); the key is not
// part of it.
struct DeviceInfoRow {
    std::string basicInfo;
    DeviceCapabilityCells capabilities;
    std::string extraValue;
};

// One ChannelInfoTable row of a recorder's channel.
struct ChannelInfoRow {
    int32_t channelId = -1;
    std::string channelBaseInfo;
    std::string extraValue;
    std::string moduleSpec;
    std::string motorCap;
    std::string ptzCap;
    std::string imageCap;
    std::string fishEyeCap;
    std::string smartDetCap;
    std::string audioAlarmCap;
};

// One device of a batch save.
struct DeviceSaveRecord {
    std::string deviceId;
    DeviceInfoRow row;
    std::vector<ChannelInfoRow> channels;
};

// The columns of DeviceInfoTable after the key, in table order. Column
// updates name them by this enumeration, so no text from outside ever
// becomes part of a statement.
enum class DeviceColumn : int {
    BasicInfo,
    ModuleSpec,
    MotorCap,
    AudioCap,
    PTZCap,
    ImageCap,
    FishEyeCap,
    SmartDetCap,
    ScaleCap,
    AudioAlarmCap,
    ExtraCapability,
    ExtraValue,
};

// A column update: the column and the text to set (owned by the caller for
// the duration of the call).
// The column of an update is given by its enumerator or by its name
// ("MotorCap", ...); a name that is none of the device table's text
// columns is not `known`.
struct ColumnKey {
    ColumnKey(DeviceColumn c) : column(c), known(true) {}
    ColumnKey(const std::string& name);
    ColumnKey(const char* name) : ColumnKey(std::string(name)) {}
    DeviceColumn column = DeviceColumn::BasicInfo;
    bool known = false;
};
using ColumnList = std::vector<std::pair<ColumnKey, const std::string*>>;

// The device-information store: the encrypted database "deviceInfo.db" in
// the signed-in user's folder, with one DeviceInfoTable row per device and
// one ChannelInfoTable row per recorder channel, each cell a record's
// camelCase JSON text. Rows are keyed by substituteDeviceId of the device id.
//
// The file is opened through SQLiteEncrypted with the key registered for its
// path (KeyRegistry), so the passwords and tokens in the base records are
// encrypted at rest.
//
// Threads: any thread. Every call runs under the connection's own lock; the
// operations that run several statements (column updates, saves, deletes)
// run them as one transaction under that lock, so no statement of another
// thread lands inside it. open, close and the destructor belong to the owner
// while no other thread uses the store.
class DeviceInfoSQLite {
public:
    DeviceInfoSQLite();
    virtual ~DeviceInfoSQLite();
    DeviceInfoSQLite(const DeviceInfoSQLite&) = delete;
    DeviceInfoSQLite& operator=(const DeviceInfoSQLite&) = delete;

    // Results of open besides 0 and the database's codes.
    enum OpenResult : int {
        kFolderFailed = -1,  // the folder could not be created
    };

    // Creates the folder when needed, opens "deviceInfo.db" in it and makes
    // the tables when missing. 0 on success; kFolderFailed; otherwise the
    // code of the keyed open or of the table creation (a wrong key or a file
    // that is not a database gives SQLite::kKeyRefused), in which case the
    // store stays closed and the file is left as it was. An open of an open store
    // keeps its file and only makes the tables again.
    int open(const std::string& folder);
    // 0 also when nothing was open.
    int close();
    bool isOpen() const { return db_.isOpen(); }
    static std::string databasePath(const std::string& folder);

    // Reads. A query that matches no row succeeds and leaves the outputs.
    bool readAllDevices(std::vector<DeviceInfoRow>& rows);
    bool readBasicInfoList(std::vector<std::string>& texts);
    // The device's row, and with `withChannels` its channel rows (ChannelID
    // 0 or more) appended to `channels`; the channel query runs even when the
    // device query failed.
    bool readDevice(const std::string& deviceId, bool withChannels, DeviceInfoRow& row,
                    std::vector<ChannelInfoRow>& channels);
    bool readChannels(const std::string& deviceId, std::vector<ChannelInfoRow>& channels);
    bool readBasicInfo(const std::string& deviceId, std::string& text);
    bool readExtraCapability(const std::string& deviceId, std::string& text);
    bool readCapabilities(const std::string& deviceId, DeviceCapabilityCells& cells);

    // Writes. The device row is created when missing (insert-or-ignore, then
    // update). An empty column list creates the row and gives false.
    // A column named by a text that is none of the table's refuses the
    // whole update: false, and nothing runs.
    bool updateColumns(const std::string& deviceId, const ColumnList& columns);
    bool updateBasicInfo(const std::string& deviceId, const std::string& text);
    // All twelve cells of the device, then each given channel row whole;
    // channel rows not given stay. One transaction: a failing statement rolls
    // back what this save wrote, and the result is false.
    bool saveDevice(const std::string& deviceId, const DeviceInfoRow& row,
                    const std::vector<ChannelInfoRow>& channels);
    // Every record in one transaction. When any record fails to save the
    // whole batch rolls back and the result is false.
    bool saveDevices(const std::vector<std::shared_ptr<DeviceSaveRecord>>& records);
    bool deleteDevices(const std::vector<std::string>& deviceIds);

    // Writes one capability record into its column: T is one of the nine
    // capability types (DeviceModuleSpec, MotorCapability, IPCAudioCapability,
    // PTZCapability, ImageCapability, FishEyeCapability,
    // SmartDetectionCapability, std::vector<SpeedScale>,
    // AlarmAudioTypeCapability); any other type does not compile. A null
    // record writes nothing and gives true.
    template <class T>
    bool updateCapability(const std::string& deviceId, const std::shared_ptr<T>& record);

    // The capability cells of a row turned back into records of the device
    // (channel -1) or of the channel (readCapabilityCell): each non-empty
    // cell stores a new record made from its starting values. Keys whose
    // values do not convert count as missing; a cell that is not JSON of its
    // shape gives the starting values, except a speed-scale cell that is not
    // an array, which counts as empty. Either is logged once per cell. Empty
    // cells leave the member as it was. Callers hold the device's operation
    // mutex, or own a device no other thread can reach yet.
    static void applyDeviceCapabilityCells(const std::shared_ptr<DeviceInfo>& device,
                                           const DeviceCapabilityCells& cells);
    static void applyChannelCapabilityCells(const std::shared_ptr<ChannelInfo>& channel,
                                            const ChannelInfoRow& row);

    static const char* columnName(DeviceColumn column);

protected:
    kutil::sql::SQLiteEncrypted& database() { return db_; }

private:
    int createTables();
    bool readDeviceRow(const std::string& key, DeviceInfoRow& row);
    bool readChannelRows(const std::string& key, std::vector<ChannelInfoRow>& channels);
    bool updateCapabilityText(const std::string& deviceId, DeviceColumn column, const std::string& text);

    kutil::sql::SQLiteEncrypted db_;
};

// The DeviceInfoTable column of each capability type; a type without an
// entry has no column and does not compile in updateCapability.
template <class T>
struct CapabilityColumn;
template <>
struct CapabilityColumn<DeviceModuleSpec> {
    static constexpr DeviceColumn value = DeviceColumn::ModuleSpec;
};
template <>
struct CapabilityColumn<MotorCapability> {
    static constexpr DeviceColumn value = DeviceColumn::MotorCap;
};
template <>
struct CapabilityColumn<IPCAudioCapability> {
    static constexpr DeviceColumn value = DeviceColumn::AudioCap;
};
template <>
struct CapabilityColumn<PTZCapability> {
    static constexpr DeviceColumn value = DeviceColumn::PTZCap;
};
template <>
struct CapabilityColumn<ImageCapability> {
    static constexpr DeviceColumn value = DeviceColumn::ImageCap;
};
template <>
struct CapabilityColumn<FishEyeCapability> {
    static constexpr DeviceColumn value = DeviceColumn::FishEyeCap;
};
template <>
struct CapabilityColumn<SmartDetectionCapability> {
    static constexpr DeviceColumn value = DeviceColumn::SmartDetCap;
};
template <>
struct CapabilityColumn<std::vector<SpeedScale>> {
    static constexpr DeviceColumn value = DeviceColumn::ScaleCap;
};
template <>
struct CapabilityColumn<AlarmAudioTypeCapability> {
    static constexpr DeviceColumn value = DeviceColumn::AudioAlarmCap;
};

template <class T>
constexpr DeviceColumn capabilityColumn = CapabilityColumn<T>::value;

}  // namespace kbusiness::device

#include "business/device/device_store_cells.h"

namespace kbusiness::device {

template <class T>
bool DeviceInfoSQLite::updateCapability(const std::string& deviceId, const std::shared_ptr<T>& record) {
    constexpr DeviceColumn column = capabilityColumn<T>;
    if (!record) return true;
    return updateCapabilityText(deviceId, column, cellText(record));
}

}  // namespace kbusiness::device
