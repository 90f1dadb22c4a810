/*
 * Turns the format and codec fields of a data source into a new demultiplexer. makeByFormat picks
 * the class and for some formats writes a codec back into the source, makeStreamDemux then
 * registers the source as listener, and the device variant first translates a content type into
 * those same fields. The fields must therefore be set before the demux is made.
 */
#include "media/player/stream_demux_factory.h"

#include "media/codec/media_codec_type.h"
#include "media/player/data_source.h"
#include "media/player/es_stream_demux.h"
#include "media/player/mp3_stream_demux.h"
#include "media/player/mp4_stream_demux.h"
#include "media/player/rtp_stream_demux.h"
#include "media/player/simple_stream_demux.h"
#include "media/player/ts_stream_demux.h"
#include "media/player/wav_stream_demux.h"

namespace kmedia::player {

namespace {

std::unique_ptr<Demux> makeG711Demux(DataSource& source) {
    // With no codec given, A-law is assumed and stored in the source, so later readers of the
    // source see the codec the demux uses. The audio description is passed over here even when it
    // is filled in.
    if (source.audioCodec == -1) {
        source.audioCodec = kmedia::kCodecG711A;
        return std::make_unique<SimpleStreamDemux>(source.audioCodec);
    }
    // The description counts only as a whole: 8000 Hz, 0 channels and 16 bits leads to a demux
    // that knows the codec alone.
    if (source.sampleRate >= 1 && source.channels >= 1 && source.bitsPerSample >= 1) {
        const SimpleStreamDemux::AudioDescription d{source.audioCodec, source.sampleRate, source.channels,
                                                    source.bitsPerSample};
        return std::make_unique<SimpleStreamDemux>(source.audioCodec, &d);
    }
    return std::make_unique<SimpleStreamDemux>(source.audioCodec);
}

std::unique_ptr<Demux> makeByFormat(DataSource& source) {
    switch (source.containerFormat) {
    case kFormatTs:
        return std::make_unique<TSStreamDemux>();
    case kFormatG711:
        return makeG711Demux(source);
    case kFormatJpeg:
        source.esCodec = kmedia::kCodecMjpeg;
        return std::make_unique<ESStreamDemux>(source.esCodec);
    case kFormatElementary:
        // An elementary stream may also be audio, so audioCodec stands in when esCodec is -1. Both
        // may be -1, and the demux is still made.
        return std::make_unique<ESStreamDemux>(source.esCodec != -1 ? source.esCodec : source.audioCodec);
    case kFormatMp4:
        return std::make_unique<MP4StreamDemux>();
    case kFormatMp3:
        // Stamped frames and seeks, where raw chunks would give neither.
        return std::make_unique<MP3StreamDemux>();
    case kFormatWav:
        return std::make_unique<WAVStreamDemux>();
    case kFormatRtp:
        return std::make_unique<RTPStreamDemux>();
    default:
        // Reached by the output-only formats 7 and 8 and by any unknown number.
        return nullptr;
    }
}

}  // namespace

std::unique_ptr<Demux> makeStreamDemux(DataSource& source) {
    std::unique_ptr<Demux> demux = makeByFormat(source);
    if (demux) demux->setListener(&source);
    return demux;
}

void applyDeviceContentType(DataSource& source, int32_t contentType) {
    switch (contentType) {
    case kContentJpeg:
        source.containerFormat = kFormatJpeg;
        break;
    case kContentAvc:
        source.containerFormat = kFormatElementary;
        source.esCodec = kmedia::kCodecH264;
        break;
    case kContentHevc:
        source.containerFormat = kFormatElementary;
        source.esCodec = kmedia::kCodecH265;
        break;
    case kContentRtp:
        source.containerFormat = kFormatRtp;
        break;
    default:
        // esCodec keeps its earlier value here, as the TS branch of makeByFormat does not read it.
        source.containerFormat = kFormatTs;
        break;
    }
}

std::unique_ptr<Demux> makeDeviceStreamDemux(DataSource& source, int32_t contentType, bool waitForSeekSignal) {
    applyDeviceContentType(source, contentType);
    std::unique_ptr<Demux> demux = makeStreamDemux(source);
    // The cast gives null for another kind of demux and for a null one alike, so neither needs its
    // own check.
    if (auto* ts = dynamic_cast<TSStreamDemux*>(demux.get())) ts->setWaitForSeekSignal(waitForSeekSignal);
    return demux;
}

}  // namespace kmedia::player
