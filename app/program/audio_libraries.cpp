#include "app/program/audio_libraries.h"

#include <pulse/pulseaudio.h>
#include <sonic.h>

#include "app/program/library_table.h"

namespace {

// The libraries by the names the build linked against (the build reads them
// from the libraries it links: neither header gives one).
enum Library { kPulse, kSonic };

#define HALVO_AUDIO_CALLS(X) \
    X(kPulse, pa_channel_map_init_auto) \
    X(kPulse, pa_context_connect) \
    X(kPulse, pa_context_disconnect) \
    X(kPulse, pa_context_errno) \
    X(kPulse, pa_context_get_server_info) \
    X(kPulse, pa_context_get_sink_info_by_name) \
    X(kPulse, pa_context_get_source_info_by_name) \
    X(kPulse, pa_context_get_state) \
    X(kPulse, pa_context_new) \
    X(kPulse, pa_context_set_state_callback) \
    X(kPulse, pa_context_unref) \
    X(kPulse, pa_mainloop_dispatch) \
    X(kPulse, pa_mainloop_free) \
    X(kPulse, pa_mainloop_get_api) \
    X(kPulse, pa_mainloop_new) \
    X(kPulse, pa_mainloop_poll) \
    X(kPulse, pa_mainloop_prepare) \
    X(kPulse, pa_mainloop_wakeup) \
    X(kPulse, pa_operation_cancel) \
    X(kPulse, pa_operation_unref) \
    X(kPulse, pa_sample_size) \
    X(kPulse, pa_sample_spec_valid) \
    X(kPulse, pa_stream_connect_playback) \
    X(kPulse, pa_stream_connect_record) \
    X(kPulse, pa_stream_cork) \
    X(kPulse, pa_stream_disconnect) \
    X(kPulse, pa_stream_drain) \
    X(kPulse, pa_stream_drop) \
    X(kPulse, pa_stream_get_latency) \
    X(kPulse, pa_stream_get_state) \
    X(kPulse, pa_stream_new) \
    X(kPulse, pa_stream_peek) \
    X(kPulse, pa_stream_readable_size) \
    X(kPulse, pa_stream_set_latency_update_callback) \
    X(kPulse, pa_stream_set_overflow_callback) \
    X(kPulse, pa_stream_set_state_callback) \
    X(kPulse, pa_stream_set_write_callback) \
    X(kPulse, pa_stream_unref) \
    X(kPulse, pa_stream_update_timing_info) \
    X(kPulse, pa_stream_writable_size) \
    X(kPulse, pa_stream_write) \
    X(kPulse, pa_strerror) \
    X(kPulse, pa_threaded_mainloop_free) \
    X(kPulse, pa_threaded_mainloop_get_api) \
    X(kPulse, pa_threaded_mainloop_lock) \
    X(kPulse, pa_threaded_mainloop_new) \
    X(kPulse, pa_threaded_mainloop_set_name) \
    X(kPulse, pa_threaded_mainloop_start) \
    X(kPulse, pa_threaded_mainloop_stop) \
    X(kPulse, pa_threaded_mainloop_unlock) \
    X(kSonic, sonicCreateStream) \
    X(kSonic, sonicDestroyStream) \
    X(kSonic, sonicReadShortFromStream) \
    X(kSonic, sonicReadUnsignedCharFromStream) \
    X(kSonic, sonicSamplesAvailable) \
    X(kSonic, sonicSetSpeed) \
    X(kSonic, sonicWriteShortToStream) \
    X(kSonic, sonicWriteUnsignedCharToStream)

enum class Call { HALVO_AUDIO_CALLS(HALVO_LIBRARY_CALL_ID) kCount };

const LibraryTable& table() {
    static const LibraryTable* const loaded =
        new LibraryTable("AudioLibraries", {HALVO_LIBPULSE_FILE, HALVO_LIBSONIC_FILE},
                         {HALVO_AUDIO_CALLS(HALVO_LIBRARY_CALL_ENTRY)});
    return *loaded;
}

}  // namespace

int AudioLibraries::load(std::string* why) { return table().result(why); }

// Each the header's declaration (a differing parameter list is a second C
// function of the name, which the compiler refuses), forwarding to the
// library's.
#define HALVO_FORWARD(name) table().forwarded(static_cast<int>(Call::name), &::name)

extern "C" {
pa_channel_map* pa_channel_map_init_auto(pa_channel_map* a, unsigned b, pa_channel_map_def_t c) {
    return HALVO_FORWARD(pa_channel_map_init_auto)(a, b, c);
}
int pa_context_connect(pa_context* a, const char* b, pa_context_flags_t c, const pa_spawn_api* d) {
    return HALVO_FORWARD(pa_context_connect)(a, b, c, d);
}
void pa_context_disconnect(pa_context* a) { HALVO_FORWARD(pa_context_disconnect)(a); }
int pa_context_errno(const pa_context* a) { return HALVO_FORWARD(pa_context_errno)(a); }
pa_operation* pa_context_get_server_info(pa_context* a, pa_server_info_cb_t b, void* c) {
    return HALVO_FORWARD(pa_context_get_server_info)(a, b, c);
}
pa_operation* pa_context_get_sink_info_by_name(pa_context* a, const char* b, pa_sink_info_cb_t c, void* d) {
    return HALVO_FORWARD(pa_context_get_sink_info_by_name)(a, b, c, d);
}
pa_operation* pa_context_get_source_info_by_name(pa_context* a, const char* b, pa_source_info_cb_t c, void* d) {
    return HALVO_FORWARD(pa_context_get_source_info_by_name)(a, b, c, d);
}
pa_context_state_t pa_context_get_state(const pa_context* a) { return HALVO_FORWARD(pa_context_get_state)(a); }
pa_context* pa_context_new(pa_mainloop_api* a, const char* b) { return HALVO_FORWARD(pa_context_new)(a, b); }
void pa_context_set_state_callback(pa_context* a, pa_context_notify_cb_t b, void* c) {
    HALVO_FORWARD(pa_context_set_state_callback)(a, b, c);
}
void pa_context_unref(pa_context* a) { HALVO_FORWARD(pa_context_unref)(a); }
int pa_mainloop_dispatch(pa_mainloop* a) { return HALVO_FORWARD(pa_mainloop_dispatch)(a); }
void pa_mainloop_free(pa_mainloop* a) { HALVO_FORWARD(pa_mainloop_free)(a); }
pa_mainloop_api* pa_mainloop_get_api(pa_mainloop* a) { return HALVO_FORWARD(pa_mainloop_get_api)(a); }
pa_mainloop* pa_mainloop_new(void) { return HALVO_FORWARD(pa_mainloop_new)(); }
int pa_mainloop_poll(pa_mainloop* a) { return HALVO_FORWARD(pa_mainloop_poll)(a); }
int pa_mainloop_prepare(pa_mainloop* a, int b) { return HALVO_FORWARD(pa_mainloop_prepare)(a, b); }
void pa_mainloop_wakeup(pa_mainloop* a) { HALVO_FORWARD(pa_mainloop_wakeup)(a); }
void pa_operation_cancel(pa_operation* a) { HALVO_FORWARD(pa_operation_cancel)(a); }
void pa_operation_unref(pa_operation* a) { HALVO_FORWARD(pa_operation_unref)(a); }
size_t pa_sample_size(const pa_sample_spec* a) { return HALVO_FORWARD(pa_sample_size)(a); }
int pa_sample_spec_valid(const pa_sample_spec* a) { return HALVO_FORWARD(pa_sample_spec_valid)(a); }
int pa_stream_connect_playback(pa_stream* a, const char* b, const pa_buffer_attr* c, pa_stream_flags_t d,
                               const pa_cvolume* e, pa_stream* f) {
    return HALVO_FORWARD(pa_stream_connect_playback)(a, b, c, d, e, f);
}
int pa_stream_connect_record(pa_stream* a, const char* b, const pa_buffer_attr* c, pa_stream_flags_t d) {
    return HALVO_FORWARD(pa_stream_connect_record)(a, b, c, d);
}
pa_operation* pa_stream_cork(pa_stream* a, int b, pa_stream_success_cb_t c, void* d) {
    return HALVO_FORWARD(pa_stream_cork)(a, b, c, d);
}
int pa_stream_disconnect(pa_stream* a) { return HALVO_FORWARD(pa_stream_disconnect)(a); }
pa_operation* pa_stream_drain(pa_stream* a, pa_stream_success_cb_t b, void* c) {
    return HALVO_FORWARD(pa_stream_drain)(a, b, c);
}
int pa_stream_drop(pa_stream* a) { return HALVO_FORWARD(pa_stream_drop)(a); }
int pa_stream_get_latency(pa_stream* a, pa_usec_t* b, int* c) { return HALVO_FORWARD(pa_stream_get_latency)(a, b, c); }
pa_stream_state_t pa_stream_get_state(const pa_stream* a) { return HALVO_FORWARD(pa_stream_get_state)(a); }
pa_stream* pa_stream_new(pa_context* a, const char* b, const pa_sample_spec* c, const pa_channel_map* d) {
    return HALVO_FORWARD(pa_stream_new)(a, b, c, d);
}
int pa_stream_peek(pa_stream* a, const void** b, size_t* c) { return HALVO_FORWARD(pa_stream_peek)(a, b, c); }
size_t pa_stream_readable_size(const pa_stream* a) { return HALVO_FORWARD(pa_stream_readable_size)(a); }
void pa_stream_set_latency_update_callback(pa_stream* a, pa_stream_notify_cb_t b, void* c) {
    HALVO_FORWARD(pa_stream_set_latency_update_callback)(a, b, c);
}
void pa_stream_set_overflow_callback(pa_stream* a, pa_stream_notify_cb_t b, void* c) {
    HALVO_FORWARD(pa_stream_set_overflow_callback)(a, b, c);
}
void pa_stream_set_state_callback(pa_stream* a, pa_stream_notify_cb_t b, void* c) {
    HALVO_FORWARD(pa_stream_set_state_callback)(a, b, c);
}
void pa_stream_set_write_callback(pa_stream* a, pa_stream_request_cb_t b, void* c) {
    HALVO_FORWARD(pa_stream_set_write_callback)(a, b, c);
}
pa_operation* pa_stream_update_timing_info(pa_stream* a, pa_stream_success_cb_t b, void* c) {
    return HALVO_FORWARD(pa_stream_update_timing_info)(a, b, c);
}
void pa_stream_unref(pa_stream* a) { HALVO_FORWARD(pa_stream_unref)(a); }
size_t pa_stream_writable_size(const pa_stream* a) { return HALVO_FORWARD(pa_stream_writable_size)(a); }
int pa_stream_write(pa_stream* a, const void* b, size_t c, pa_free_cb_t d, int64_t e, pa_seek_mode_t f) {
    return HALVO_FORWARD(pa_stream_write)(a, b, c, d, e, f);
}
const char* pa_strerror(int a) { return HALVO_FORWARD(pa_strerror)(a); }
void pa_threaded_mainloop_free(pa_threaded_mainloop* a) { HALVO_FORWARD(pa_threaded_mainloop_free)(a); }
pa_mainloop_api* pa_threaded_mainloop_get_api(pa_threaded_mainloop* a) {
    return HALVO_FORWARD(pa_threaded_mainloop_get_api)(a);
}
void pa_threaded_mainloop_lock(pa_threaded_mainloop* a) { HALVO_FORWARD(pa_threaded_mainloop_lock)(a); }
pa_threaded_mainloop* pa_threaded_mainloop_new(void) { return HALVO_FORWARD(pa_threaded_mainloop_new)(); }
void pa_threaded_mainloop_set_name(pa_threaded_mainloop* a, const char* b) {
    HALVO_FORWARD(pa_threaded_mainloop_set_name)(a, b);
}
int pa_threaded_mainloop_start(pa_threaded_mainloop* a) { return HALVO_FORWARD(pa_threaded_mainloop_start)(a); }
void pa_threaded_mainloop_stop(pa_threaded_mainloop* a) { HALVO_FORWARD(pa_threaded_mainloop_stop)(a); }
void pa_threaded_mainloop_unlock(pa_threaded_mainloop* a) { HALVO_FORWARD(pa_threaded_mainloop_unlock)(a); }

sonicStream sonicCreateStream(int a, int b) { return HALVO_FORWARD(sonicCreateStream)(a, b); }
void sonicDestroyStream(sonicStream a) { HALVO_FORWARD(sonicDestroyStream)(a); }
int sonicReadShortFromStream(sonicStream a, short* b, int c) { return HALVO_FORWARD(sonicReadShortFromStream)(a, b, c); }
int sonicReadUnsignedCharFromStream(sonicStream a, unsigned char* b, int c) {
    return HALVO_FORWARD(sonicReadUnsignedCharFromStream)(a, b, c);
}
int sonicSamplesAvailable(sonicStream a) { return HALVO_FORWARD(sonicSamplesAvailable)(a); }
void sonicSetSpeed(sonicStream a, float b) { HALVO_FORWARD(sonicSetSpeed)(a, b); }
int sonicWriteShortToStream(sonicStream a, short* b, int c) { return HALVO_FORWARD(sonicWriteShortToStream)(a, b, c); }
int sonicWriteUnsignedCharToStream(sonicStream a, unsigned char* b, int c) {
    return HALVO_FORWARD(sonicWriteUnsignedCharToStream)(a, b, c);
}
}
