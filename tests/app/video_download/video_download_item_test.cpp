/*
 * Checks how a stored download row becomes a list item, once for a cloud clip and once for a
 * device recording. Both tests walk a table of Data texts, build a record around each text with
 * row(), convert it into a fresh item and compare the members. expectColumns covers the columns
 * that both conversions treat alike, while the row's id is checked in each test because its
 * destination differs. Some members are given values before the conversion, so the checks tell
 * what it overwrites from what it leaves alone.
 */
#include "app/video_download/video_download_item.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "business/transfer/download_list_record.h"

namespace {

using kbusiness::transfer::DownloadListRecord;

// Only the video type and the Data text vary; the other columns are fixed and must agree with the
// literals in expectColumns. The id 77 is checked by the callers instead.
DownloadListRecord row(int32_t videoType, const std::string& data) {
    DownloadListRecord r;
    r.id = 77;
    r.deviceId = "DLROW0001";
    r.channelId = 3;
    r.data = data;
    r.status = 4;
    r.path = "/home/user/下载/DLROW0001_20240101.mp4";
    r.progress = 42;
    r.downloadMode = 2;
    r.videoType = videoType;
    return r;
}

// Both forms take the row's columns as they stand.
void expectColumns(const VideoDownloadItem& item, int32_t videoType) {
    EXPECT_EQ(item.deviceId, "DLROW0001");
    EXPECT_EQ(item.channelId, 3);
    EXPECT_EQ(item.status, 4);
    // The row holds the path as UTF-8 bytes and the item as a QString; the non-ASCII directory
    // name makes a conversion with another encoding fail here.
    EXPECT_EQ(item.path, QString::fromUtf8("/home/user/下载/DLROW0001_20240101.mp4"));
    EXPECT_EQ(item.progress, 42);
    EXPECT_EQ(item.downloadMode, 2);
    EXPECT_EQ(item.videoType, videoType);
}

// A cloud clip's Data gives the clip and the item's size; whatever Data
// lacks (nothing, no JSON, no object, a key missing or null) reads as zero
// or empty, not as the item's "not known" values.
TEST(VideoDownloadItemRows, ACloudClipRowFillsTheClipFromItsData) {
    struct Case {
        const char* name;
        const char* data;
        int64_t timestamp;
        int32_t duration;
        int64_t fileSize;
        const char* baseUrl;
        const char* snapshotUrl;
        const char* key;
    };
    // Broken or unsuitable Data must not be read in part: the cut-off text ends in 17 and the
    // array holds a plausible timestamp, yet both expect 0. In the last case the nulls read as
    // zero or empty while the duration beside them still arrives as 5.
    const Case cases[] = {
        {"every key",
         R"({"baseUrl":"https://cs.example/a","duration":30000,"encryptionKey":"k-1","eventType":[2,21],)"
         R"("fileSize":3145728,"snapshotUrl":"https://cs.example/a.jpg","timestamp":1700000000123})",
         1700000000123, 30000, 3145728, "https://cs.example/a", "https://cs.example/a.jpg", "k-1"},
        {"an empty object", "{}", 0, 0, 0, "", "", ""},
        {"no data", "", 0, 0, 0, "", "", ""},
        {"not JSON", "{\"timestamp\":17", 0, 0, 0, "", "", ""},
        {"no object", "[1700000000123]", 0, 0, 0, "", "", ""},
        {"null values", R"({"timestamp":null,"fileSize":null,"baseUrl":null,"duration":5})", 0, 5, 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoDownloadItem item;
        // Both values set here must survive the conversion, even when Data is empty.
        item.cloudClip.eventType = 2;
        item.rowId = 9;
        VideoDownloadItem::fromCloudClipRow(row(2, c.data), item);
        expectColumns(item, 2);
        EXPECT_EQ(item.requestId, 77u);
        EXPECT_EQ(item.rowId, 9) << "a clip's row id goes to the request id";
        EXPECT_EQ(item.cloudClip.timestamp, c.timestamp);
        EXPECT_EQ(item.cloudClip.duration, c.duration);
        EXPECT_EQ(item.cloudClip.fileSize, c.fileSize);
        // One Data key feeds two members: a fileSize of 3145728 must appear in the clip and as the
        // item's download size.
        EXPECT_EQ(item.downloadFileSize, c.fileSize);
        EXPECT_EQ(item.cloudClip.baseUrl, c.baseUrl);
        EXPECT_EQ(item.cloudClip.snapshotUrl, c.snapshotUrl);
        EXPECT_EQ(item.cloudClip.encryptionKey, c.key);
        EXPECT_EQ(item.cloudClip.eventType, 2) << "the list keeps no event type of the clip";
        // The device-recording members are not the clip's.
        EXPECT_EQ(item.startTimestamp, -1);
        EXPECT_EQ(item.storageType, -1);
    }
}

// A device recording's Data gives the range, the storage and the resume
// file; what it lacks reads as the form's starting values: timestamps,
// sizes and the duration 0, the storage type -1, no texts, no event types.
TEST(VideoDownloadItemRows, ADeviceRecordingRowFillsTheRangeFromItsData) {
    struct Case {
        const char* name;
        const char* data;
        int64_t start;
        int64_t end;
        int32_t duration;
        int64_t fetched;
        const char* storageId;
        int32_t storageType;
        const char* tmpPath;
        std::vector<int32_t> eventType;
    };
    // Nothing is derived from other keys: with startTimestamp absent, the second case expects
    // start 0 but still the end 1700000060 and the duration 60000 as given. A bare JSON string is
    // valid JSON but no object, so "sd-1" must not end up as the storage id.
    const Case cases[] = {
        {"every key",
         R"({"downloadFileSize":524288,"duration":60000,"endTimestamp":1700000060,"eventType":[1,21],)"
         R"("startTimestamp":1700000000,"storageId":"sd-1","storageType":2,"tmpDownloadPath":"/tmp/下载/a.part"})",
         1700000000, 1700000060, 60000, 524288, "sd-1", 2, "/tmp/下载/a.part", {1, 21}},
        {"no storage type or start",
         R"({"endTimestamp":1700000060,"duration":60000,"storageId":"sd-2","eventType":[]})", 0, 1700000060, 60000,
         0, "sd-2", -1, "", {}},
        {"an empty object", "{}", 0, 0, 0, 0, "", -1, "", {}},
        {"no data", "", 0, 0, 0, 0, "", -1, "", {}},
        {"not JSON", "storageType=2", 0, 0, 0, 0, "", -1, "", {}},
        {"no object", "\"sd-1\"", 0, 0, 0, 0, "", -1, "", {}},
        {"null values", R"({"storageType":null,"startTimestamp":null,"eventType":null,"storageId":null})", 0, 0, 0,
         0, "", -1, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoDownloadItem item;
        // The event types and the storage id set here must be replaced even when Data has neither,
        // so nothing of an earlier row lingers in a reused item. The request id must stay 5.
        item.eventType = {9};
        item.storageId = "before";
        item.requestId = 5;
        VideoDownloadItem::fromDeviceRecordingRow(row(0, c.data), item);
        expectColumns(item, 0);
        EXPECT_EQ(item.rowId, 77);
        EXPECT_EQ(item.requestId, 5u) << "a recording's row id goes to the row id";
        EXPECT_EQ(item.startTimestamp, c.start);
        EXPECT_EQ(item.endTimestamp, c.end);
        EXPECT_EQ(item.duration, c.duration);
        EXPECT_EQ(item.downloadFileSize, c.fetched);
        EXPECT_EQ(item.storageId, c.storageId);
        EXPECT_EQ(item.storageType, c.storageType);
        // Unlike path, this member is a byte string in the local 8-bit encoding, so the expected
        // UTF-8 text is converted through QString first. The bytes are the same where the locale
        // is UTF-8 and may differ elsewhere.
        EXPECT_EQ(item.tmpDownloadPath, QString::fromUtf8(c.tmpPath).toLocal8Bit().toStdString());
        EXPECT_EQ(item.eventType, c.eventType);
        EXPECT_EQ(item.cloudClip.timestamp, 0);
    }
}

}  // namespace
