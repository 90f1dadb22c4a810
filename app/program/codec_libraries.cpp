/*
 * Stands between the program and FFmpeg: each function defined here passes its arguments unchanged
 * to the function of the same name in a library loaded at run time. One list of calls is expanded
 * twice, into the ids of Call and into the entries of a LibraryTable, and a forwarder picks its id
 * by the same name. Whichever comes first, load() or a forwarded call, builds the table, and
 * everything afterwards shares it. A new call needs both a row in the list and a definition in the
 * extern "C" block.
 */
#include "app/program/codec_libraries.h"

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/crc.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "app/program/library_table.h"

namespace {

// The libraries by the names the build linked against, a dependency before
// the libraries that need it.
enum Library { kAvUtil, kSwResample, kSwScale, kAvCodec };
// The major number comes from the headers this file is compiled with, so the library asked for has
// the struct layouts and enum values assumed here. AV_STRINGIFY expands the version macro before
// quoting it: a major of N gives "libavutil.so.N", where a plain # would quote the macro's name.
const char* const kAvUtilFile = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
const char* const kSwResampleFile = "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR);
const char* const kSwScaleFile = "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);
const char* const kAvCodecFile = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);

// Every call defined below, with the library that has it.
#define HALVO_CODEC_CALLS(X) \
    X(kAvUtil, av_audio_fifo_alloc) \
    X(kAvUtil, av_audio_fifo_drain) \
    X(kAvUtil, av_audio_fifo_free) \
    X(kAvUtil, av_audio_fifo_peek) \
    X(kAvUtil, av_audio_fifo_reset) \
    X(kAvUtil, av_audio_fifo_size) \
    X(kAvUtil, av_audio_fifo_write) \
    X(kAvUtil, av_buffer_alloc) \
    X(kAvUtil, av_buffer_create) \
    X(kAvUtil, av_buffer_get_opaque) \
    X(kAvUtil, av_buffer_is_writable) \
    X(kAvUtil, av_buffer_realloc) \
    X(kAvUtil, av_buffer_ref) \
    X(kAvUtil, av_buffer_unref) \
    X(kAvUtil, av_channel_layout_compare) \
    X(kAvUtil, av_channel_layout_copy) \
    X(kAvUtil, av_channel_layout_default) \
    X(kAvUtil, av_channel_layout_uninit) \
    X(kAvUtil, av_crc) \
    X(kAvUtil, av_crc_get_table) \
    X(kAvUtil, av_dict_free) \
    X(kAvUtil, av_dict_set) \
    X(kAvUtil, av_frame_alloc) \
    X(kAvUtil, av_frame_copy_props) \
    X(kAvUtil, av_frame_free) \
    X(kAvUtil, av_frame_get_buffer) \
    X(kAvUtil, av_frame_make_writable) \
    X(kAvUtil, av_frame_move_ref) \
    X(kAvUtil, av_frame_ref) \
    X(kAvUtil, av_frame_unref) \
    X(kAvUtil, av_freep) \
    X(kAvUtil, av_get_bytes_per_sample) \
    X(kAvUtil, av_image_copy_plane) \
    X(kAvUtil, av_image_get_linesize) \
    X(kAvUtil, av_log_get_level) \
    X(kAvUtil, av_log_set_callback) \
    X(kAvUtil, av_log_set_level) \
    X(kAvUtil, av_malloc) \
    X(kAvUtil, av_pix_fmt_count_planes) \
    X(kAvUtil, av_pix_fmt_desc_get) \
    X(kAvUtil, av_rescale) \
    X(kAvUtil, av_rescale_q) \
    X(kAvUtil, av_samples_alloc_array_and_samples) \
    X(kAvUtil, av_samples_set_silence) \
    X(kSwResample, swr_alloc_set_opts2) \
    X(kSwResample, swr_close) \
    X(kSwResample, swr_convert) \
    X(kSwResample, swr_convert_frame) \
    X(kSwResample, swr_free) \
    X(kSwResample, swr_get_delay) \
    X(kSwResample, swr_get_out_samples) \
    X(kSwResample, swr_init) \
    X(kSwScale, sws_freeContext) \
    X(kSwScale, sws_getCachedContext) \
    X(kSwScale, sws_getColorspaceDetails) \
    X(kSwScale, sws_getContext) \
    X(kSwScale, sws_scale) \
    X(kSwScale, sws_setColorspaceDetails) \
    X(kAvCodec, av_packet_alloc) \
    X(kAvCodec, av_packet_free) \
    X(kAvCodec, av_packet_make_writable) \
    X(kAvCodec, av_packet_move_ref) \
    X(kAvCodec, av_packet_rescale_ts) \
    X(kAvCodec, av_packet_unref) \
    X(kAvCodec, avcodec_alloc_context3) \
    X(kAvCodec, avcodec_find_decoder) \
    X(kAvCodec, avcodec_find_decoder_by_name) \
    X(kAvCodec, avcodec_find_encoder) \
    X(kAvCodec, avcodec_flush_buffers) \
    X(kAvCodec, avcodec_free_context) \
    X(kAvCodec, avcodec_open2) \
    X(kAvCodec, avcodec_receive_frame) \
    X(kAvCodec, avcodec_receive_packet) \
    X(kAvCodec, avcodec_send_frame) \
    X(kAvCodec, avcodec_send_packet)

// Each enumerator is spelled exactly as its function, which lets HALVO_FORWARD turn one name into
// both an id and a declaration. The enum is scoped because unscoped enumerators would make a plain
// av_crc ambiguous with the function. A row entered twice does not compile.
enum class Call { HALVO_CODEC_CALLS(HALVO_LIBRARY_CALL_ID) kCount };

// Both load() and the forwarders come through here, so neither can meet an unbuilt table. Building
// it must not lead back here on the same thread: entering a static's initialisation again while it
// runs is undefined.
const LibraryTable& table() {
    // Threads that arrive during the first call wait until the constructor has returned. The table
    // is never deleted, so an FFmpeg call made by a destructor during exit still finds it. The
    // file names stand in the order of Library, which makes an enumerator's value the position of
    // its file: kAvCodec is 3, and libavcodec is the last of the four. A new library has to go
    // into the same place in both.
    static const LibraryTable* const loaded =
        new LibraryTable("CodecLibraries", {kAvUtilFile, kSwResampleFile, kSwScaleFile, kAvCodecFile},
                         {HALVO_CODEC_CALLS(HALVO_LIBRARY_CALL_ENTRY)});
    return *loaded;
}

}  // namespace

// Called ahead of any FFmpeg call, this lets the program learn of a missing library as -1 and a
// reason, where a forwarder would end the process.
int CodecLibraries::load(std::string* why) { return table().result(why); }

// The program's definitions of the calls: each the header's declaration
// (a differing parameter list is a second C function of the name, which the
// compiler refuses), forwarding to the library's.
#define HALVO_FORWARD(name) table().forwarded(static_cast<int>(Call::name), &::name)

extern "C" {
// In these definitions a parameter's letter gives only its position; the FFmpeg header holds its
// meaning. Calling the plain name inside a body would recurse into the function being defined, so
// the call has to go through the table. This works for fixed parameter lists only: a variadic
// function such as av_log could not hand on its arguments this way.
AVAudioFifo* av_audio_fifo_alloc(enum AVSampleFormat a, int b, int c) {
    return HALVO_FORWARD(av_audio_fifo_alloc)(a, b, c);
}
int av_audio_fifo_drain(AVAudioFifo* a, int b) { return HALVO_FORWARD(av_audio_fifo_drain)(a, b); }
void av_audio_fifo_free(AVAudioFifo* a) { HALVO_FORWARD(av_audio_fifo_free)(a); }
// Leaves the samples it copies in the queue, so a reader has to drain what it used or it gets the
// same samples again.
int av_audio_fifo_peek(AVAudioFifo* a, void** b, int c) { return HALVO_FORWARD(av_audio_fifo_peek)(a, b, c); }
void av_audio_fifo_reset(AVAudioFifo* a) { HALVO_FORWARD(av_audio_fifo_reset)(a); }
int av_audio_fifo_size(AVAudioFifo* a) { return HALVO_FORWARD(av_audio_fifo_size)(a); }
int av_audio_fifo_write(AVAudioFifo* a, void** b, int c) { return HALVO_FORWARD(av_audio_fifo_write)(a, b, c); }
AVBufferRef* av_buffer_alloc(size_t a) { return HALVO_FORWARD(av_buffer_alloc)(a); }
// The library calls c with d and the data once the last reference is gone, on whichever thread
// drops it. After a null result the data still belongs to the caller.
AVBufferRef* av_buffer_create(uint8_t* a, size_t b, void (*c)(void*, uint8_t*), void* d, int e) {
    return HALVO_FORWARD(av_buffer_create)(a, b, c, d, e);
}
void* av_buffer_get_opaque(const AVBufferRef* a) { return HALVO_FORWARD(av_buffer_get_opaque)(a); }
int av_buffer_is_writable(const AVBufferRef* a) { return HALVO_FORWARD(av_buffer_is_writable)(a); }
int av_buffer_realloc(AVBufferRef** a, size_t b) { return HALVO_FORWARD(av_buffer_realloc)(a, b); }
AVBufferRef* av_buffer_ref(const AVBufferRef* a) { return HALVO_FORWARD(av_buffer_ref)(a); }
void av_buffer_unref(AVBufferRef** a) { HALVO_FORWARD(av_buffer_unref)(a); }
int av_channel_layout_compare(const AVChannelLayout* a, const AVChannelLayout* b) {
    return HALVO_FORWARD(av_channel_layout_compare)(a, b);
}
int av_channel_layout_copy(AVChannelLayout* a, const AVChannelLayout* b) {
    return HALVO_FORWARD(av_channel_layout_copy)(a, b);
}
void av_channel_layout_default(AVChannelLayout* a, int b) { HALVO_FORWARD(av_channel_layout_default)(a, b); }
void av_channel_layout_uninit(AVChannelLayout* a) { HALVO_FORWARD(av_channel_layout_uninit)(a); }
uint32_t av_crc(const AVCRC* a, uint32_t b, const uint8_t* c, size_t d) { return HALVO_FORWARD(av_crc)(a, b, c, d); }
const AVCRC* av_crc_get_table(AVCRCId a) { return HALVO_FORWARD(av_crc_get_table)(a); }
void av_dict_free(AVDictionary** a) { HALVO_FORWARD(av_dict_free)(a); }
int av_dict_set(AVDictionary** a, const char* b, const char* c, int d) {
    return HALVO_FORWARD(av_dict_set)(a, b, c, d);
}
AVFrame* av_frame_alloc(void) { return HALVO_FORWARD(av_frame_alloc)(); }
int av_frame_copy_props(AVFrame* a, const AVFrame* b) { return HALVO_FORWARD(av_frame_copy_props)(a, b); }
void av_frame_free(AVFrame** a) { HALVO_FORWARD(av_frame_free)(a); }
int av_frame_get_buffer(AVFrame* a, int b) { return HALVO_FORWARD(av_frame_get_buffer)(a, b); }
int av_frame_make_writable(AVFrame* a) { return HALVO_FORWARD(av_frame_make_writable)(a); }
// The references held by b pass to a, and b is left reset. What a held before is not released, so
// it has to be blank or its buffers leak.
void av_frame_move_ref(AVFrame* a, AVFrame* b) { HALVO_FORWARD(av_frame_move_ref)(a, b); }
int av_frame_ref(AVFrame* a, const AVFrame* b) { return HALVO_FORWARD(av_frame_ref)(a, b); }
void av_frame_unref(AVFrame* a) { HALVO_FORWARD(av_frame_unref)(a); }
// Takes the address of a pointer, although void* accepts anything: the block is freed and the
// pointer set to null. Passing the pointer itself compiles, but the block's first bytes would then
// be taken for an address.
void av_freep(void* a) { HALVO_FORWARD(av_freep)(a); }
int av_get_bytes_per_sample(enum AVSampleFormat a) { return HALVO_FORWARD(av_get_bytes_per_sample)(a); }
void av_image_copy_plane(uint8_t* a, int b, const uint8_t* c, int d, int e, int f) {
    HALVO_FORWARD(av_image_copy_plane)(a, b, c, d, e, f);
}
int av_image_get_linesize(enum AVPixelFormat a, int b, int c) { return HALVO_FORWARD(av_image_get_linesize)(a, b, c); }
int av_log_get_level(void) { return HALVO_FORWARD(av_log_get_level)(); }
// Installing a callback is a forwarded call too, so it loads the libraries if nothing has yet. The
// callback has to bear being called from several threads at once.
void av_log_set_callback(void (*a)(void*, int, const char*, va_list)) { HALVO_FORWARD(av_log_set_callback)(a); }
void av_log_set_level(int a) { HALVO_FORWARD(av_log_set_level)(a); }
void* av_malloc(size_t a) { return HALVO_FORWARD(av_malloc)(a); }
int av_pix_fmt_count_planes(enum AVPixelFormat a) { return HALVO_FORWARD(av_pix_fmt_count_planes)(a); }
const AVPixFmtDescriptor* av_pix_fmt_desc_get(enum AVPixelFormat a) { return HALVO_FORWARD(av_pix_fmt_desc_get)(a); }
int64_t av_rescale(int64_t a, int64_t b, int64_t c) { return HALVO_FORWARD(av_rescale)(a, b, c); }
// Converts a count of b units into c units, rounded to the nearest: 3 units of 1/25 second become
// 120 units of 1/1000.
int64_t av_rescale_q(int64_t a, AVRational b, AVRational c) { return HALVO_FORWARD(av_rescale_q)(a, b, c); }
// Makes two allocations, the array of plane pointers and the sample block its first entry points
// to. The block has to be freed before the array, which holds the pointer to it.
int av_samples_alloc_array_and_samples(uint8_t*** a, int* b, int c, int d, enum AVSampleFormat e, int f) {
    return HALVO_FORWARD(av_samples_alloc_array_and_samples)(a, b, c, d, e, f);
}
int av_samples_set_silence(uint8_t** a, int b, int c, int d, enum AVSampleFormat e) {
    return HALVO_FORWARD(av_samples_set_silence)(a, b, c, d, e);
}
int swr_alloc_set_opts2(SwrContext** a, AVChannelLayout* b, enum AVSampleFormat c, int d, AVChannelLayout* e,
                        enum AVSampleFormat f, int g, int h, void* i) {
    return HALVO_FORWARD(swr_alloc_set_opts2)(a, b, c, d, e, f, g, h, i);
}
void swr_close(SwrContext* a) { HALVO_FORWARD(swr_close)(a); }
// Both c and e count samples per channel, not bytes. A null d drains what the resampler still
// holds.
int swr_convert(SwrContext* a, uint8_t** b, int c, const uint8_t** d, int e) {
    return HALVO_FORWARD(swr_convert)(a, b, c, d, e);
}
int swr_convert_frame(SwrContext* a, AVFrame* b, const AVFrame* c) { return HALVO_FORWARD(swr_convert_frame)(a, b, c); }
void swr_free(SwrContext** a) { HALVO_FORWARD(swr_free)(a); }
int64_t swr_get_delay(SwrContext* a, int64_t b) { return HALVO_FORWARD(swr_get_delay)(a, b); }
int swr_get_out_samples(SwrContext* a, int b) { return HALVO_FORWARD(swr_get_out_samples)(a, b); }
int swr_init(SwrContext* a) { return HALVO_FORWARD(swr_init)(a); }
void sws_freeContext(SwsContext* a) { HALVO_FORWARD(sws_freeContext)(a); }
// Returns a itself when the parameters still fit, and otherwise frees it and returns a new
// context, so the caller must replace its old pointer with the result.
SwsContext* sws_getCachedContext(SwsContext* a, int b, int c, enum AVPixelFormat d, int e, int f, enum AVPixelFormat g,
                                 int h, SwsFilter* i, SwsFilter* j, const double* k) {
    return HALVO_FORWARD(sws_getCachedContext)(a, b, c, d, e, f, g, h, i, j, k);
}
SwsContext* sws_getContext(int a, int b, enum AVPixelFormat c, int d, int e, enum AVPixelFormat f, int g, SwsFilter* h,
                           SwsFilter* i, const double* j) {
    return HALVO_FORWARD(sws_getContext)(a, b, c, d, e, f, g, h, i, j);
}
int sws_scale(SwsContext* a, const uint8_t* const* b, const int* c, int d, int e, uint8_t* const* f, const int* g) {
    return HALVO_FORWARD(sws_scale)(a, b, c, d, e, f, g);
}
int sws_getColorspaceDetails(SwsContext* a, int** b, int* c, int** d, int* e, int* f, int* g, int* h) {
    return HALVO_FORWARD(sws_getColorspaceDetails)(a, b, c, d, e, f, g, h);
}
int sws_setColorspaceDetails(SwsContext* a, const int b[4], int c, const int d[4], int e, int f, int g, int h) {
    return HALVO_FORWARD(sws_setColorspaceDetails)(a, b, c, d, e, f, g, h);
}
AVPacket* av_packet_alloc(void) { return HALVO_FORWARD(av_packet_alloc)(); }
void av_packet_free(AVPacket** a) { HALVO_FORWARD(av_packet_free)(a); }
int av_packet_make_writable(AVPacket* a) { return HALVO_FORWARD(av_packet_make_writable)(a); }
void av_packet_move_ref(AVPacket* a, AVPacket* b) { HALVO_FORWARD(av_packet_move_ref)(a, b); }
void av_packet_rescale_ts(AVPacket* a, AVRational b, AVRational c) { HALVO_FORWARD(av_packet_rescale_ts)(a, b, c); }
void av_packet_unref(AVPacket* a) { HALVO_FORWARD(av_packet_unref)(a); }
AVCodecContext* avcodec_alloc_context3(const AVCodec* a) { return HALVO_FORWARD(avcodec_alloc_context3)(a); }
const AVCodec* avcodec_find_decoder(enum AVCodecID a) { return HALVO_FORWARD(avcodec_find_decoder)(a); }
const AVCodec* avcodec_find_decoder_by_name(const char* a) { return HALVO_FORWARD(avcodec_find_decoder_by_name)(a); }
const AVCodec* avcodec_find_encoder(enum AVCodecID a) { return HALVO_FORWARD(avcodec_find_encoder)(a); }
void avcodec_flush_buffers(AVCodecContext* a) { HALVO_FORWARD(avcodec_flush_buffers)(a); }
void avcodec_free_context(AVCodecContext** a) { HALVO_FORWARD(avcodec_free_context)(a); }
int avcodec_open2(AVCodecContext* a, const AVCodec* b, AVDictionary** c) {
    return HALVO_FORWARD(avcodec_open2)(a, b, c);
}
// AVERROR(EAGAIN) is no failure here but a request for more input. One packet may yield no frame
// or several, so a caller repeats this until it is told to send.
int avcodec_receive_frame(AVCodecContext* a, AVFrame* b) { return HALVO_FORWARD(avcodec_receive_frame)(a, b); }
int avcodec_receive_packet(AVCodecContext* a, AVPacket* b) { return HALVO_FORWARD(avcodec_receive_packet)(a, b); }
int avcodec_send_frame(AVCodecContext* a, const AVFrame* b) { return HALVO_FORWARD(avcodec_send_frame)(a, b); }
// A null b starts the draining of the last frames; after that the decoder takes new packets only
// once avcodec_flush_buffers has run.
int avcodec_send_packet(AVCodecContext* a, const AVPacket* b) { return HALVO_FORWARD(avcodec_send_packet)(a, b); }
}
