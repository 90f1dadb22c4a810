/*
 * Turns a stored download row into a VideoDownloadItem, in one form for cloud clips and another
 * for device recordings. Both copy the shared columns first, then parse the row's JSON text and
 * read it into a fresh struct, whose members are copied to the item. Reading is tolerant: a
 * missing, null or wrongly typed member leaves the struct's default. Text that does not parse
 * therefore still gives an item with its columns filled.
 */
#include "app/video_download/video_download_item.h"

#include "app/video_download/video_download_data.h"
#include "business/transfer/download_list_record.h"

namespace {

using nlohmann::json;

// The value under `key` when `data` is an object that holds one; null otherwise.
const json* member(const json& data, const char* key) {
    // The pointer returned leads into `data` and is valid only as long as that lives; the readers
    // below copy the value out at once.
    if (!data.is_object()) return nullptr;
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) return nullptr;
    return &*it;
}

template <typename Int>
void readInt(const json& data, const char* key, Int& out) {
    const json* v = member(data, key);
    // Signed and unsigned integers are taken; 12.0 or the string "12" leaves `out` as it was.
    if (v && v->is_number_integer()) out = v->get<Int>();
}

void readString(const json& data, const char* key, std::string& out) {
    const json* v = member(data, key);
    if (v && v->is_string()) out = v->get<std::string>();
}

void readIntList(const json& data, const char* key, std::vector<int32_t>& out) {
    const json* v = member(data, key);
    if (!v || !v->is_array()) return;
    // Cleared only once an array is found, so a missing key keeps the old list and an empty array
    // empties it. Other elements are dropped one by one: [1, "x", 3] gives 1 and 3.
    out.clear();
    for (const json& e : *v) {
        if (e.is_number_integer()) out.push_back(e.get<int32_t>());
    }
}

// Parse errors give a value that is no object, which every reader passes over.
json parseData(const std::string& text) { return json::parse(text, nullptr, false); }

// The columns both forms share.
void fromRowColumns(const kbusiness::transfer::DownloadListRecord& row, VideoDownloadItem& item) {
    // The row's id is not copied here, because each form keeps it in a different member.
    item.downloadMode = row.downloadMode;
    item.progress = row.progress;
    item.status = row.status;
    item.channelId = row.channelId;
    item.deviceId = row.deviceId;
    item.videoType = row.videoType;
    item.path = QString::fromLocal8Bit(row.path.data(), static_cast<int>(row.path.size()));
}

}  // namespace

void readCloudClipData(const json& data, CloudClipInfo& out) {
    readString(data, "baseUrl", out.baseUrl);
    readInt(data, "duration", out.duration);
    readString(data, "encryptionKey", out.encryptionKey);
    readInt(data, "fileSize", out.fileSize);
    readString(data, "snapshotUrl", out.snapshotUrl);
    readInt(data, "timestamp", out.timestamp);
    // An "eventType" list, which older writers put here too, is passed over.
}

void readDeviceRecordingData(const json& data, DeviceRecordingData& out) {
    readInt(data, "downloadFileSize", out.downloadFileSize);
    readInt(data, "duration", out.duration);
    readInt(data, "endTimestamp", out.endTimestamp);
    readIntList(data, "eventType", out.eventType);
    readInt(data, "startTimestamp", out.startTimestamp);
    readString(data, "storageId", out.storageId);
    readInt(data, "storageType", out.storageType);
    readString(data, "tmpDownloadPath", out.tmpDownloadPath);
}

void VideoDownloadItem::fromCloudClipRow(const kbusiness::transfer::DownloadListRecord& row, VideoDownloadItem& item) {
    fromRowColumns(row, item);
    item.requestId = static_cast<uint32_t>(row.id);
    CloudClipInfo clip;
    // The parsed value is a temporary that lives until the end of this statement, long enough
    // because the reader copies what it needs.
    readCloudClipData(parseData(row.data), clip);
    item.cloudClip.timestamp = clip.timestamp;
    item.cloudClip.baseUrl = clip.baseUrl;
    item.cloudClip.snapshotUrl = clip.snapshotUrl;
    item.cloudClip.duration = clip.duration;
    item.cloudClip.encryptionKey = clip.encryptionKey;
    item.cloudClip.fileSize = clip.fileSize;
    // The size is held twice, so that downloadFileSize is filled for both forms.
    item.downloadFileSize = clip.fileSize;
}

void VideoDownloadItem::fromDeviceRecordingRow(const kbusiness::transfer::DownloadListRecord& row,
                                               VideoDownloadItem& item) {
    fromRowColumns(row, item);
    item.rowId = row.id;
    // Starts from the defaults, so members missing from the row overwrite what the item held
    // before: without a "storageType" the item gets -1.
    DeviceRecordingData recording;
    readDeviceRecordingData(parseData(row.data), recording);
    item.startTimestamp = recording.startTimestamp;
    item.endTimestamp = recording.endTimestamp;
    item.storageId = recording.storageId;
    item.duration = recording.duration;
    item.downloadFileSize = recording.downloadFileSize;
    // Kept in the system's 8-bit encoding, as the transfer reports it.
    item.tmpDownloadPath = QString::fromStdString(recording.tmpDownloadPath).toLocal8Bit().toStdString();
    item.storageType = recording.storageType;
    item.eventType = recording.eventType;
}
