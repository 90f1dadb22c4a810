#pragma once

#include <cstdint>
#include <memory>

#include "media/player/demux.h"

namespace kmedia::player {

class DataSource;

// Stream format codes that choose a source's demultiplexer.
enum StreamFormat : int32_t {
    kFormatTs = 0,
    kFormatMp4 = 1,
    kFormatRtp = 2,
    kFormatG711 = 3,
    kFormatJpeg = 4,
    kFormatMp3 = 5,
    kFormatElementary = 6,
    kFormatRawRecord = 7,  // outputs only
    kFormatAvi = 8,        // outputs only
    kFormatWav = 9,
};

// The one demux choice by stream format: reads the source's format, codecs
// and audio description (format 4 sets its elementary codec to JPEG),
// answers null for a format without a demux. The demux reports to the
// source. This is the factory the data sources start with.
std::unique_ptr<Demux> makeStreamDemux(DataSource& source);

// Content type codes a device media session announces.
enum DeviceContentType : int32_t {
    kContentJpeg = 4,
    kContentAvc = 5,
    kContentHevc = 6,
    kContentRtp = 8,
};

// Sets the source's format (and elementary codec) from a device content
// type: 4 JPEG, 5 and 6 elementary H.264 and H.265, 8 RTP, anything else TS.
void applyDeviceContentType(DataSource& source, int32_t contentType);

// The device source's choice: sets the source's format (and elementary
// codec) from the content type, then makes the demux as above. A TS demux
// waits for the device's seek signal when `waitForSeekSignal` (devices on
// the older stream protocol, whose version compares below "1.0").
std::unique_ptr<Demux> makeDeviceStreamDemux(DataSource& source, int32_t contentType, bool waitForSeekSignal);

}  // namespace kmedia::player
