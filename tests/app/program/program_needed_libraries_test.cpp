#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/version_major.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswresample/version_major.h>
#include <libswscale/version_major.h>
}

namespace {

// The DT_NEEDED entries of a 64-bit ELF file: the shared objects the loader
// maps before main. Empty when the file cannot be read as one.
std::vector<std::string> neededLibraries(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string file = bytes.str();
    std::vector<std::string> needed;
    if (file.size() < sizeof(Elf64_Ehdr) || file.compare(0, SELFMAG, ELFMAG) != 0) return needed;
    Elf64_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    auto section = [&](size_t index) {
        Elf64_Shdr s{};
        const size_t at = header.e_shoff + index * header.e_shentsize;
        if (index < header.e_shnum && at + sizeof s <= file.size()) std::memcpy(&s, file.data() + at, sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC) continue;
        const Elf64_Shdr strings = section(dynamic.sh_link);
        for (size_t at = dynamic.sh_offset; at + sizeof(Elf64_Dyn) <= dynamic.sh_offset + dynamic.sh_size &&
                                            at + sizeof(Elf64_Dyn) <= file.size();
             at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, file.data() + at, sizeof entry);
            if (entry.d_tag == DT_NULL) break;
            const size_t name = strings.sh_offset + entry.d_un.d_val;
            if (entry.d_tag == DT_NEEDED && name < file.size()) needed.emplace_back(file.c_str() + name);
        }
    }
    return needed;
}

// The program loads these on its first call of them (app/program's library
// tables); one back in the needed list, through a call or a data symbol no
// table defines, is paid for again by every start before its first window.
TEST(ProgramNeededLibraries, NoneOfTheLibrariesLoadedOnFirstUseIsNeededBeforeMain) {
    const std::vector<std::string> needed = neededLibraries(HALVO_CLIENT_PROGRAM);
    ASSERT_FALSE(needed.empty()) << HALVO_CLIENT_PROGRAM;
    // The list is read right: the program does need Qt and the C library.
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libQt5Widgets.so.5"), needed.end());
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end());
    for (const char* late : {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
                             "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
                             "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
                             "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), HALVO_LIBPULSE_FILE,
                             HALVO_LIBSONIC_FILE, HALVO_LIBSPEEXDSP_FILE, HALVO_LIBARCHIVE_FILE, HALVO_LIBSECRET_FILE,
                             HALVO_LIBCOAP_FILE, HALVO_LIBMINIUPNPC_FILE}) {
        EXPECT_EQ(std::find(needed.begin(), needed.end(), late), needed.end()) << late;
    }
}

}  // namespace
