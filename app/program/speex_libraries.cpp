#include "app/program/speex_libraries.h"

#include <speex/speex_resampler.h>

#include "app/program/library_table.h"

namespace {

// The library by the name the build linked against (the build reads it from
// the library it links: the header gives none).
enum Library { kSpeexDsp };

#define HALVO_SPEEX_CALLS(X) \
    X(kSpeexDsp, speex_resampler_destroy) \
    X(kSpeexDsp, speex_resampler_get_input_latency) \
    X(kSpeexDsp, speex_resampler_init_frac) \
    X(kSpeexDsp, speex_resampler_process_float) \
    X(kSpeexDsp, speex_resampler_process_int) \
    X(kSpeexDsp, speex_resampler_reset_mem)

enum class Call { HALVO_SPEEX_CALLS(HALVO_LIBRARY_CALL_ID) kCount };

const LibraryTable& table() {
    static const LibraryTable* const loaded =
        new LibraryTable("SpeexLibraries", {HALVO_LIBSPEEXDSP_FILE}, {HALVO_SPEEX_CALLS(HALVO_LIBRARY_CALL_ENTRY)});
    return *loaded;
}

}  // namespace

int SpeexLibraries::load(std::string* why) { return table().result(why); }

// Each the header's declaration, forwarding to the library's.
#define HALVO_FORWARD(name) table().forwarded(static_cast<int>(Call::name), &::name)

extern "C" {
void speex_resampler_destroy(SpeexResamplerState* a) { HALVO_FORWARD(speex_resampler_destroy)(a); }
int speex_resampler_get_input_latency(SpeexResamplerState* a) {
    return HALVO_FORWARD(speex_resampler_get_input_latency)(a);
}
SpeexResamplerState* speex_resampler_init_frac(spx_uint32_t a, spx_uint32_t b, spx_uint32_t c, spx_uint32_t d,
                                               spx_uint32_t e, int f, int* g) {
    return HALVO_FORWARD(speex_resampler_init_frac)(a, b, c, d, e, f, g);
}
int speex_resampler_process_float(SpeexResamplerState* a, spx_uint32_t b, const float* c, spx_uint32_t* d, float* e,
                                  spx_uint32_t* f) {
    return HALVO_FORWARD(speex_resampler_process_float)(a, b, c, d, e, f);
}
int speex_resampler_process_int(SpeexResamplerState* a, spx_uint32_t b, const spx_int16_t* c, spx_uint32_t* d,
                                spx_int16_t* e, spx_uint32_t* f) {
    return HALVO_FORWARD(speex_resampler_process_int)(a, b, c, d, e, f);
}
int speex_resampler_reset_mem(SpeexResamplerState* a) { return HALVO_FORWARD(speex_resampler_reset_mem)(a); }
}
