#include "business/halvo/video_record_readers.h"

namespace kbusiness::HalvoBusiness::playback {

namespace {

template <class Record>
bool readObject(const device::json::Json& value, Record& record) {
    if (!value.is_object()) return false;
    Record fresh = record;
    if (!device::json::isOk(device::json::read(value, fresh))) return false;
    record = std::move(fresh);
    return true;
}

}  // namespace

bool readVideoRecordItem(const device::json::Json& value, VideoRecordItem& record) { return readObject(value, record); }

bool readDeviceVideoRecords(const device::json::Json& value, DeviceVideoRecords& record) {
    return readObject(value, record);
}

}  // namespace kbusiness::HalvoBusiness::playback
