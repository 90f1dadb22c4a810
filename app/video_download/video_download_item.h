#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace kbusiness::transfer {
struct DownloadListRecord;
}

// The cloud-storage clip that a cloud-clip download fetches.
struct CloudClipInfo {
    int64_t timestamp = 0;  // clip start, ms since the epoch
    int64_t fileSize = 0;   // bytes
    int32_t duration = 0;   // ms
    int32_t eventType = 0;
    std::string baseUrl;
    std::string snapshotUrl;
    std::string encryptionKey;
};

// One download or export item, identified by its target path; carried by
// value in signals and lists.
struct VideoDownloadItem {
    // Values of `status`.
    enum Status { kStarted = 1, kRunning = 2, kFinished = 3, kFailed = 5 };

    // Fill `item` from a row of the download list: the row's columns, and
    // the members its Data text holds in the cloud-clip or the
    // device-recording form. A member that Data does not hold (Data empty,
    // not JSON, the key missing or null) takes the form's starting value;
    // the item's other fields are left as they were.
    static void fromCloudClipRow(const kbusiness::transfer::DownloadListRecord& row, VideoDownloadItem& item);
    static void fromDeviceRecordingRow(const kbusiness::transfer::DownloadListRecord& row, VideoDownloadItem& item);

    uint32_t requestId = 0;
    int32_t progress = -1;  // percent; -1 not yet known
    int32_t duration = 0;
    int32_t status = 0;
    int32_t downloadMode = 0;
    int32_t videoType = 0;
    QString thumbnailPath;
    QString path;
    QString progressText;
    QString note;
    QString timeRangeText;
    int64_t startTime = -1;
    QString sizeText;
    int64_t downloadFileSize = -1;
    QString errorText;
    QString extraText;
    CloudClipInfo cloudClip;
    int64_t startTimestamp = -1;
    int64_t endTimestamp = -1;
    std::vector<int32_t> eventType;
    int32_t queryFlags = 0;
    std::string deviceId;
    std::string storageId;
    std::string tmpDownloadPath;
    int64_t rowId = 0;
    int32_t channelId = -1;
    bool showControlButton = true;
    bool openListOnFinish = false;
    bool deleteFileOnStop = true;
    int32_t storageType = -1;
};

Q_DECLARE_METATYPE(VideoDownloadItem)
