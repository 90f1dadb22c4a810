/*
 * Checks library groups that are loaded on first use, from codecs to the secret service. A table
 * gives each group a load function and a function that exercises its calls, and two parameterized
 * tests run over that table: one loads the group and expects no error text, the other runs the
 * calls and compares their results with values worked out beforehand. The calling functions share
 * no state with each other. Each builds its own library objects, checks them and frees them in the
 * order the library needs. The secret group differs in that its real work happens in a second run
 * of the test, inside a keyring session.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <archive.h>
#include <archive_entry.h>
#include <coap3/coap.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <pulse/pulseaudio.h>
#include <sonic.h>
#include <speex/speex_resampler.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "app/program/archive_libraries.h"
#include "app/program/audio_libraries.h"
#include "app/program/codec_libraries.h"
#include "app/program/device_network_libraries.h"
#include "app/program/secret_libraries.h"
#include "app/program/speex_libraries.h"
#include "platform/secret_store/secret_store.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/fresh_process.h"
#include "tests/support/temp_dir.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// This executable links the program's definitions of the calls of the
// libraries it loads on first use, as HalvoClient does: every call below
// goes through them to the libraries.
namespace {

// Calls of each library with arguments of different meaning, so that one
// handed on in the wrong place or to the wrong function changes the result.
void codecCallsReachTheLibraries() {
    // 90000 ticks of 1/90000 s are one second, so 1000 in milliseconds. With the two time bases
    // swapped the result would be 8100000.
    EXPECT_EQ(av_rescale_q(90000, AVRational{1, 90000}, AVRational{1, 1000}), 1000);
    EXPECT_EQ(av_get_bytes_per_sample(AV_SAMPLE_FMT_S16), 2);

    const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(h264, nullptr);
    EXPECT_STREQ(h264->name, "h264");
    // Decoders are static objects inside libavcodec, so looking one up by name and by id must give
    // the very same pointer.
    EXPECT_EQ(avcodec_find_decoder_by_name("hevc"), avcodec_find_decoder(AV_CODEC_ID_HEVC));

    // Samples: 16-bit halves to floats.
    SwrContext* swr = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    // The output side comes before the input side in the arguments. Both sides run at 8000, so
    // nothing is resampled: four samples in give exactly four out, and each is its 16-bit value
    // divided by 32768, such as 16384 / 32768 = 0.5.
    ASSERT_EQ(swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, 8000, &mono, AV_SAMPLE_FMT_S16, 8000, 0, nullptr), 0);
    ASSERT_EQ(swr_init(swr), 0);
    const int16_t in[4] = {16384, -16384, 0, 8192};
    float out[16] = {};
    const uint8_t* inPlanes[] = {reinterpret_cast<const uint8_t*>(in)};
    uint8_t* outPlanes[] = {reinterpret_cast<uint8_t*>(out)};
    const int converted = swr_convert(swr, outPlanes, 16, inPlanes, 4);
    // Freed before the count is checked, because a failing ASSERT returns from this function at
    // once.
    swr_free(&swr);
    ASSERT_EQ(converted, 4);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], -0.5f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], 0.25f);

    // Pictures: a 4x2 grey with a white right half, made twice as wide.
    AVFrame* frame = av_frame_alloc();
    ASSERT_NE(frame, nullptr);
    frame->format = AV_PIX_FMT_GRAY8;
    frame->width = 4;
    frame->height = 2;
    // The buffer is sized from the format, width and height, so these must be set first. Alignment
    // 0 lets the library choose, so a row may take more than 4 bytes and rows have to be reached
    // through linesize.
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    for (int y = 0; y < 2; ++y) {
        std::memset(frame->data[0] + y * frame->linesize[0], 0x40, 2);
        std::memset(frame->data[0] + y * frame->linesize[0] + 2, 0xFF, 2);
    }
    // SWS_POINT takes the nearest source pixel and blends nothing, which keeps the edge sharp:
    // columns 0 to 3 come from the grey half and 4 to 7 from the white one. A smoothing scaler
    // would give values in between near column 4.
    SwsContext* sws =
        sws_getContext(4, 2, AV_PIX_FMT_GRAY8, 8, 2, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    uint8_t wide[2][8] = {};
    uint8_t* dst[] = {wide[0]};
    const int dstStride[] = {8};
    EXPECT_EQ(sws_scale(sws, frame->data, frame->linesize, 0, 2, dst, dstStride), 2);
    sws_freeContext(sws);
    av_frame_free(&frame);
    // av_frame_free clears the caller's pointer, which shows that its address was handed on and
    // not a copy.
    EXPECT_EQ(frame, nullptr);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 8; ++x) EXPECT_EQ(wide[y][x], x < 4 ? 0x40 : 0xFF) << x << "," << y;
    }
}

void audioCallsReachTheLibraries() {
    // The sound server's client, without a server: its arithmetic and the
    // objects a connection starts from.
    const pa_sample_spec stereo{PA_SAMPLE_S16LE, 8000, 2};
    // Differs from the stereo format in the channel count alone, so the validity call has to read
    // the struct it is given to tell the two apart.
    const pa_sample_spec noChannels{PA_SAMPLE_S16LE, 8000, 0};
    // The size of one sample of one channel, 2 bytes, and not of a stereo frame, which would be 4.
    EXPECT_EQ(pa_sample_size(&stereo), 2u);
    EXPECT_NE(pa_sample_spec_valid(&stereo), 0);
    EXPECT_EQ(pa_sample_spec_valid(&noChannels), 0);
    EXPECT_STREQ(pa_strerror(PA_ERR_ACCESS), "Access denied");
    pa_channel_map map{};
    ASSERT_EQ(pa_channel_map_init_auto(&map, 2, PA_CHANNEL_MAP_AIFF), &map);
    EXPECT_EQ(map.channels, 2);
    EXPECT_EQ(map.map[0], PA_CHANNEL_POSITION_LEFT);
    EXPECT_EQ(map.map[1], PA_CHANNEL_POSITION_RIGHT);
    pa_mainloop* loop = pa_mainloop_new();
    ASSERT_NE(loop, nullptr);
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "late libraries test");
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(pa_context_get_state(context), PA_CONTEXT_UNCONNECTED);
    // The context works through the main loop's API, so it is released before the loop.
    pa_context_unref(context);
    pa_mainloop_free(loop);

    // sonic at its own speed hands the samples through unchanged; at twice
    // the speed fewer come out than went in.
    sonicStream stream = sonicCreateStream(8000, 1);
    ASSERT_NE(stream, nullptr);
    short in[800];
    // A ramp from -10000 to 19563, which stays within a short. No two samples are equal, so a
    // shifted or repeated block would show.
    for (int i = 0; i < 800; ++i) in[i] = static_cast<short>(i * 37 - 10000);
    ASSERT_EQ(sonicWriteShortToStream(stream, in, 100), 1);
    EXPECT_EQ(sonicSamplesAvailable(stream), 100);
    short out[100] = {};
    EXPECT_EQ(sonicReadShortFromStream(stream, out, 60), 60);
    EXPECT_EQ(sonicSamplesAvailable(stream), 40);
    // Compared before the next read, which writes over the start of out.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(out[i], in[i]) << i;
    EXPECT_EQ(sonicReadShortFromStream(stream, out, 100), 40);
    sonicSetSpeed(stream, 2.0f);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(sonicWriteShortToStream(stream, in, 800), 1);
    EXPECT_GT(sonicSamplesAvailable(stream), 0);
    // 8000 samples went in, so about 4000 are due at twice the speed. The stream is not flushed
    // and may still hold some back, hence a wide range instead of an exact count.
    EXPECT_LT(sonicSamplesAvailable(stream), 8000 * 3 / 4);
    sonicDestroyStream(stream);
}

void speexCallsReachTheLibrary() {
    // 8 kHz to 16 kHz: twice the samples out, a constant level kept.
    int error = -1;
    // The ratio 1/2 is input to output rate, matching 8000 to 16000. The error starts at -1, so
    // reading success proves that the library wrote it.
    SpeexResamplerState* resampler = speex_resampler_init_frac(1, 1, 2, 8000, 16000, 3, &error);
    ASSERT_NE(resampler, nullptr);
    EXPECT_EQ(error, RESAMPLER_ERR_SUCCESS);
    EXPECT_GT(speex_resampler_get_input_latency(resampler), 0);
    spx_int16_t in[160];
    spx_int16_t out[400] = {};
    for (spx_int16_t& sample : in) sample = 1000;
    for (int round = 0; round < 3; ++round) {
        // Both lengths go in as what is available and come back as what was used, so they are set
        // again each round. Room for 400 is more than the 320 needed, which lets all 160 input
        // samples be taken.
        spx_uint32_t inLength = 160, outLength = 400;
        ASSERT_EQ(speex_resampler_process_int(resampler, 0, in, &inLength, out, &outLength), RESAMPLER_ERR_SUCCESS);
        EXPECT_EQ(inLength, 160u);
        EXPECT_EQ(outLength, 320u);
    }
    // The filter starts from silence, so the first output rises towards the level. The last sample
    // of the third round is well past that.
    EXPECT_NEAR(out[319], 1000, 50);
    // Clears the filter's history, so that the float rounds below don't begin with the integer
    // samples still in it.
    EXPECT_EQ(speex_resampler_reset_mem(resampler), RESAMPLER_ERR_SUCCESS);
    float floatIn[160];
    float floatOut[400] = {};
    for (float& sample : floatIn) sample = -0.25f;
    for (int round = 0; round < 3; ++round) {
        spx_uint32_t inLength = 160, outLength = 400;
        ASSERT_EQ(speex_resampler_process_float(resampler, 0, floatIn, &inLength, floatOut, &outLength),
                  RESAMPLER_ERR_SUCCESS);
        EXPECT_EQ(outLength, 320u);
    }
    EXPECT_NEAR(floatOut[319], -0.25f, 0.02f);
    speex_resampler_destroy(resampler);
}

// Returns the whole file as bytes. A file that can't be opened gives an empty string, so a
// comparison with expected content then fails.
std::string readFile(const std::string& path) {
    std::string text;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
    return text;
}

void archiveCallsReachTheLibrary() {
    // A tar of one file made by the library's own tar writer, most of whose
    // calls the program never makes; then read and unpacked through the
    // calls it does make.
    halvo::test::TempDir folder;
    const std::string tar = folder.file("one.tar");
    struct archive* writer = archive_write_new();
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(archive_write_set_format_pax_restricted(writer), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(writer, tar.c_str()), ARCHIVE_OK);
    struct archive_entry* written = archive_entry_new();
    archive_entry_set_pathname(written, "folder/note.txt");
    archive_entry_set_filetype(written, AE_IFREG);
    archive_entry_set_perm(written, 0644);
    // A tar header stands before its data and holds the length, so the size must be known here. It
    // has to match the 5 bytes written below.
    archive_entry_set_size(written, 5);
    ASSERT_EQ(archive_write_header(writer, written), ARCHIVE_OK);
    ASSERT_EQ(archive_write_data(writer, "hello", 5), 5);
    archive_entry_free(written);
    // Closing writes the archive's end and flushes the file, which the reader below opens by name.
    ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK);
    EXPECT_EQ(archive_write_free(writer), ARCHIVE_OK);

    struct archive* reader = archive_read_new();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(archive_read_support_filter_all(reader), ARCHIVE_OK);
    EXPECT_EQ(archive_read_support_format_all(reader), ARCHIVE_OK);
    ASSERT_EQ(archive_read_open_filename(reader, tar.c_str(), 10240), ARCHIVE_OK);
    struct archive_entry* entry = nullptr;
    ASSERT_EQ(archive_read_next_header(reader, &entry), ARCHIVE_OK);
    EXPECT_STREQ(archive_entry_pathname(entry), "folder/note.txt");
    EXPECT_EQ(archive_entry_filetype(entry), static_cast<__LA_MODE_T>(AE_IFREG));
    EXPECT_EQ(archive_entry_symlink(entry), nullptr);
    EXPECT_EQ(archive_entry_hardlink(entry), nullptr);
    // A null target must leave the entry a regular file. Were it taken as a link, the disk writer
    // would not create a file with the data.
    archive_entry_set_hardlink(entry, nullptr);
    const std::string unpacked = folder.file("unpacked.txt");
    // Replaces the path from the archive, which would otherwise be unpacked relative to the
    // working directory.
    archive_entry_set_pathname(entry, unpacked.c_str());
    struct archive* disk = archive_write_disk_new();
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(archive_write_disk_set_options(disk, ARCHIVE_EXTRACT_SECURE_NODOTDOT), ARCHIVE_OK);
    ASSERT_EQ(archive_write_header(disk, entry), ARCHIVE_OK);
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // The block belongs to the reader and lasts only until its next read, so it is written at
    // once. The loop ends on an error as well as at the end of the data; the comparison of the
    // unpacked text tells these apart.
    while (archive_read_data_block(reader, &block, &size, &offset) == ARCHIVE_OK) {
        EXPECT_EQ(archive_write_data_block(disk, block, size, offset), ARCHIVE_OK);
    }
    EXPECT_EQ(archive_write_finish_entry(disk), ARCHIVE_OK);
    // The entry is the reader's own and is reused by this call, so the disk writer has to be
    // finished with it first.
    EXPECT_EQ(archive_read_next_header(reader, &entry), ARCHIVE_EOF);
    EXPECT_EQ(archive_write_free(disk), ARCHIVE_OK);
    EXPECT_EQ(archive_read_free(reader), ARCHIVE_OK);
    EXPECT_EQ(readFile(unpacked), "hello");
}

void deviceNetworkCallsReachTheLibraries() {
    // CoAP: a message made, an option encoded and a response parsed.
    coap_startup();
    coap_set_log_level(LOG_EMERG);
    coap_set_log_handler(nullptr);
    coap_pdu_t* request = coap_pdu_init(COAP_MESSAGE_NON, COAP_REQUEST_CODE_PUT, 0x1234, 64);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(coap_pdu_get_type(request), COAP_MESSAGE_NON);
    EXPECT_EQ(coap_pdu_get_code(request), COAP_REQUEST_CODE_PUT);
    EXPECT_EQ(coap_pdu_get_mid(request), 0x1234);
    coap_delete_pdu(request);
    // Delta 11 and length 3 are both below 13 and share one header byte: 1 + 3 = 4. Below, length
    // 20 needs an extra length byte: 1 + 1 + 20 = 22.
    EXPECT_EQ(coap_opt_encode_size(11, 3), 4u);
    EXPECT_EQ(coap_opt_encode_size(3, 20), 22u);
    uint8_t option[16] = {};
    const uint8_t path[] = {'a', 'b', 'c'};
    ASSERT_EQ(coap_opt_encode(option, sizeof option, 11, path, sizeof path), 4u);
    // The delta 11 is in the high four bits and the length 3 in the low four.
    EXPECT_EQ(option[0], 0xB3);
    EXPECT_EQ(std::memcmp(option + 1, "abc", 3), 0);
    // Version 1, acknowledgement, token of one byte; 2.05 Content; "hi".
    const uint8_t message[] = {0x61, 0x45, 0xBE, 0xEF, 0x7A, 0xFF, 'h', 'i'};
    // Starts with another type, an empty code and id 0, so the values read back can only come from
    // the parse. In the bytes, 0x45 is class 2 in the top three bits and detail 5, and 0xFF
    // separates the header part from the payload.
    coap_pdu_t* response = coap_pdu_init(COAP_MESSAGE_CON, COAP_EMPTY_CODE, 0, sizeof message);
    ASSERT_NE(response, nullptr);
    ASSERT_NE(coap_pdu_parse(COAP_PROTO_UDP, message, sizeof message, response), 0);
    EXPECT_EQ(coap_pdu_get_type(response), COAP_MESSAGE_ACK);
    EXPECT_EQ(coap_pdu_get_code(response), COAP_RESPONSE_CODE(205));
    EXPECT_EQ(coap_pdu_get_mid(response), 0xBEEF);
    const coap_bin_const_t token = coap_pdu_get_token(response);
    ASSERT_EQ(token.length, 1u);
    EXPECT_EQ(token.s[0], 0x7A);
    size_t length = 0;
    const uint8_t* data = nullptr;
    ASSERT_NE(coap_get_data(response, &length, &data), 0);
    // The data points into the message, so it is copied out before the message is deleted.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "hi");
    coap_delete_pdu(response);

    // miniupnpc, without a gateway (nothing may leave this machine): the
    // calls refuse missing arguments before any request, and name errors.
    EXPECT_STREQ(strupnperror(UPNPCOMMAND_INVALID_ARGS), "Miniupnpc Invalid Arguments");
    EXPECT_STREQ(strupnperror(718), "ConflictInMappingEntry");
    char text[64] = {};
    unsigned int numbers[2] = {};
    EXPECT_EQ(UPNP_GetExternalIPAddress(nullptr, "service", text), UPNPCOMMAND_INVALID_ARGS);
    // Those that check nothing first ask a port on this machine where no
    // gateway listens.
    const std::string control = "http://127.0.0.1:" + std::to_string(halvo::test::freePort()) + "/control";
    const char* service = "urn:schemas-upnp-org:service:WANIPConnection:1";
    EXPECT_EQ(UPNP_GetConnectionTypeInfo(control.c_str(), service, text), UPNPCOMMAND_HTTP_ERROR);
    EXPECT_EQ(UPNP_GetStatusInfo(control.c_str(), service, text, &numbers[0], text), UPNPCOMMAND_HTTP_ERROR);
    EXPECT_EQ(UPNP_GetLinkLayerMaxBitRates(control.c_str(), service, &numbers[0], &numbers[1]),
              UPNPCOMMAND_HTTP_ERROR);
    // The missing internal client makes this call refuse. The calls after it each leave out
    // another required argument: the protocol, the external port and the index.
    EXPECT_EQ(UPNP_AddPortMapping("http://127.0.0.1:1/", "service", "1", "1", nullptr, "d", "TCP", nullptr, "0"),
              UPNPCOMMAND_INVALID_ARGS);
    EXPECT_EQ(UPNP_AddAnyPortMapping("http://127.0.0.1:1/", "service", "1", "1", "10.0.0.2", "d", nullptr, nullptr,
                                     "0", text),
              UPNPCOMMAND_INVALID_ARGS);
    EXPECT_EQ(UPNP_DeletePortMapping("http://127.0.0.1:1/", "service", nullptr, "TCP", nullptr),
              UPNPCOMMAND_INVALID_ARGS);
    // One buffer serves for all the outputs, since only the return code is looked at.
    EXPECT_EQ(UPNP_GetGenericPortMappingEntry("http://127.0.0.1:1/", "service", nullptr, text, text, text, text,
                                              text, text, text, text),
              UPNPCOMMAND_INVALID_ARGS);
    // Zeroed, so that FreeUPNPUrls finds null pointers when no gateway has filled them in.
    struct UPNPUrls urls {};
    struct IGDdatas igd {};
    EXPECT_EQ(UPNP_GetValidIGD(nullptr, &urls, &igd, text, sizeof text), 0);
    FreeUPNPUrls(&urls);
    freeUPNPDevlist(nullptr);
}

// libsecret's calls need the Secret Service: inside a private session bus
// with an unlocked keyring (the test runs again there), the secret store
// keeps its secret there through the program's definitions, and
// secret-tool finds it.
void secretCallsReachTheService() {
    // The variable is how the run inside the keyring session knows itself. The outer run skips
    // this block and only starts the inner one.
    if (std::getenv(halvo::test::kInKeyringSession)) {
        halvo::test::TempDir folder;
        platform::SecretStore::setBackend(platform::SecretStore::Backend::Automatic);
        platform::SecretStore::setKeyFolder(folder.path());
        const std::string secret = platform::SecretStore::secret("late-libraries");
        ASSERT_EQ(secret.size(), platform::SecretStore::kSecretBytes);
        EXPECT_EQ(platform::SecretStore::secret("late-libraries"), secret);
        struct stat info {};
        // No key file may appear in the fresh folder; one would mean that the secret was kept in a
        // file instead of the service.
        EXPECT_NE(stat(folder.file("late-libraries.key").c_str(), &info), 0);
        auto lookup = halvo::test::runCommand({"secret-tool", "lookup", "name", "late-libraries"});
        EXPECT_EQ(lookup.exitCode, 0) << lookup.err;
        // The stored text has two characters for each byte of the secret.
        EXPECT_EQ(lookup.out.size(), 2 * platform::SecretStore::kSecretBytes);
        // Without this return the inner run would go on to start a session of its own.
        return;
    }
    halvo::test::passInKeyringSession();
}

// The library groups: each loads and finds every call it defines in the
// library its table names (one that moved between libraries, or went, would
// end the program on its first use), and its calls reach their libraries.
struct LibraryGroup {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    int (*load)(std::string* why);
    // Returns void because the ASSERT macros can only be used in such functions.
    void (*callsReachTheLibraries)();
};

// A group is tested only if it has a row here; both tests take their parameters from this table.
const LibraryGroup kGroups[] = {
    {"Codec", &CodecLibraries::load, &codecCallsReachTheLibraries},
    {"Audio", &AudioLibraries::load, &audioCallsReachTheLibraries},
    {"Speex", &SpeexLibraries::load, &speexCallsReachTheLibrary},
    {"Archive", &ArchiveLibraries::load, &archiveCallsReachTheLibrary},
    {"DeviceNetwork", &DeviceNetworkLibraries::load, &deviceNetworkCallsReachTheLibraries},
    {"Secret", &SecretLibraries::load, &secretCallsReachTheService},
};

// GoogleTest finds this by the argument's type, so it must stay in the struct's namespace. Without
// it a failure would print the struct's raw bytes.
void PrintTo(const LibraryGroup& group, std::ostream* out) { *out << group.name; }

class LateLibraries : public testing::TestWithParam<LibraryGroup> {};

TEST_P(LateLibraries, EveryCallIsFoundInItsLibrary) {
    std::string why;
    EXPECT_EQ(GetParam().load(&why), 0) << why;
    EXPECT_EQ(why, "");
}

TEST_P(LateLibraries, CallsReachTheLibrariesWithTheirArguments) {
    // Does not call load first, so the calls can't count on this test having prepared their
    // library.
    GetParam().callsReachTheLibraries();
}

// The name function gives tests such as Groups/LateLibraries.EveryCallIsFoundInItsLibrary/Codec
// instead of a number at the end.
INSTANTIATE_TEST_SUITE_P(Groups, LateLibraries, testing::ValuesIn(kGroups),
                         [](const testing::TestParamInfo<LibraryGroup>& info) { return info.param.name; });

}  // namespace
