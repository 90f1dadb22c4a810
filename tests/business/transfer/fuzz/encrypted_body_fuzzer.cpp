// libFuzzer entry for the decryption of downloaded cloud recordings (built
// by run_fuzzers.sh with clang, ASan and UBSan). Input: one byte of
// boundary length, one byte that picks the key (high bit: a wrong one) and
// seeds the piece sizes, then the "meta-sequences" and
// "meta-content-lengths" texts each ended by a newline, then the body.
// Decrypting in pieces must agree with decrypting whole, bad padding must be
// refused, and files appear only for the named parts, with their plain text.

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "business/transfer/http_download_buffer.h"
#include "business/transfer/transfer_aes_decryptor.h"
#include "business/transfer/transfer_error.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

using knet::utils::AESCrypt;
namespace error = kbusiness::transfer::error;

// Emptied after every input; gone when the fuzzer exits (a plain array, so
// that it outlives every destructor that runs at exit).
char gFolder[] = "/tmp/halvo_fuzz_decrypt_XXXXXX";

const std::string& folder() {
    static const std::string path = [] {
        if (!mkdtemp(gFolder)) std::abort();
        std::atexit([] { ::rmdir(gFolder); });
        return std::string(gFolder);
    }();
    return path;
}

// The names in the folder, each file removed; its bytes in `contents`.
std::set<std::string> takeFiles(std::vector<std::string>* contents = nullptr) {
    std::set<std::string> names;
    DIR* dir = opendir(folder().c_str());
    if (!dir) std::abort();
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.insert(name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        const std::string path = folder() + "/" + name;
        if (contents) {
            std::string bytes;
            const int fd = ::open(path.c_str(), O_RDONLY);
            char chunk[4096];
            ssize_t n;
            while (fd >= 0 && (n = ::read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
            if (fd >= 0) ::close(fd);
            contents->push_back(bytes);
        }
        ::unlink(path.c_str());
    }
    return names;
}

// Whole-buffer decryption: the plain text, or false for a refused body.
bool decryptWhole(const AESCrypt::Param& key, const char* data, size_t size, std::string* plain) {
    std::vector<char> out(size + AESCrypt::kBlockSize + 1);
    const int n = AESCrypt::decrypt(key, data, static_cast<int>(size), out.data());
    if (n < 0) return false;
    plain->assign(out.data(), static_cast<size_t>(n));
    return true;
}

// Streaming decryption in pieces of 1 to 64 bytes drawn from `seed`.
bool decryptPieces(const AESCrypt::Param& key, const char* data, size_t size, uint32_t seed, std::string* plain) {
    AESCrypt crypt;
    if (!crypt.init(key)) std::abort();
    std::vector<char> out(size + 2 * AESCrypt::kBlockSize);
    size_t written = 0;
    size_t at = 0;
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        const size_t piece = std::min<size_t>(size - at, 1 + (seed >> 16) % 64);
        const int n = crypt.decryptUpdate(data + at, static_cast<int>(piece), out.data() + written);
        if (n < 0) return false;
        written += static_cast<size_t>(n);
        if (written > size) std::abort();
        at += piece;
    }
    const int last = crypt.decryptFinal(out.data() + written);
    if (last < 0) return false;
    plain->assign(out.data(), written + static_cast<size_t>(last));
    return true;
}

bool documented(int code) {
    return code == 0 || code == error::kNoDecryptedData || code == error::kStorageFull ||
           code == error::kCannotCreateFile || code == error::kNoBodyLength;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 2 || size > 65536) return 0;
    const int64_t boundaryLength = data[0] % 32;
    const uint8_t choice = data[1];
    const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    const size_t firstEnd = rest.find('\n');
    if (firstEnd == std::string::npos) return 0;
    const size_t secondEnd = rest.find('\n', firstEnd + 1);
    if (secondEnd == std::string::npos) return 0;
    const std::string sequences = rest.substr(0, firstEnd);
    const std::string lengths = rest.substr(firstEnd + 1, secondEnd - firstEnd - 1);
    // An exact-size copy, so that any read past the body is caught.
    const std::vector<char> body(rest.begin() + static_cast<std::ptrdiff_t>(secondEnd + 1), rest.end());
    const char* bytes = body.empty() ? nullptr : body.data();

    AESCrypt::Param key;
    const std::string keyHex = (choice & 0x80) ? "0f0e0d0c0b0a09080706050403020100" : "000102030405060708090a0b0c0d0e0f";
    if (kbusiness::transfer::makeAesParam(keyHex, (choice & 0x40) ? "" : "101112131415161718191a1b1c1d1e1f", key) < 0)
        std::abort();

    // Whole and in pieces agree, refusals included.
    if (!body.empty()) {
        std::string whole;
        std::string pieces;
        const bool wholeOk = decryptWhole(key, bytes, body.size(), &whole);
        const bool piecesOk = decryptPieces(key, bytes, body.size(), choice, &pieces);
        if (wholeOk != piecesOk || (wholeOk && whole != pieces)) std::abort();
        // PKCS#7: whole blocks only, and the plain text is shorter.
        if (wholeOk && (body.size() % AESCrypt::kBlockSize != 0 || whole.size() >= body.size())) std::abort();

        const int code = kbusiness::transfer::decryptWholeBody(bytes, static_cast<int64_t>(body.size()),
                                                               folder() + "/whole.bin", key);
        std::vector<std::string> contents;
        const std::set<std::string> files = takeFiles(&contents);
        if (!documented(code)) std::abort();
        if (code == 0) {
            if (!wholeOk || whole.empty() || files != std::set<std::string>{"whole.bin"} || contents[0] != whole)
                std::abort();
        } else if (!files.empty()) {
            std::abort();
        }
    }

    // The parts of a multipart body land beside the target, nowhere else.
    std::vector<std::string> entries;
    kbusiness::transfer::splitString(sequences, ",", entries);
    const int code = kbusiness::transfer::decryptMultipartToFile(bytes, static_cast<int64_t>(body.size()),
                                                                 folder() + "/rec_1.mp4", key, boundaryLength,
                                                                 sequences, lengths);
    const std::set<std::string> files = takeFiles();
    if (!documented(code)) std::abort();
    std::set<std::string> named;
    for (const std::string& entry : entries) named.insert("rec_" + entry);
    for (const std::string& file : files) {
        if (named.count(file) == 0) std::abort();
    }
    if (code == 0 && files != named) std::abort();

    // The length of a plain body: digits only.
    int64_t length = -1;
    if (kbusiness::transfer::parseBodyLength(lengths, &length)) {
        if (length < 0) std::abort();
        for (char c : lengths) {
            if (c < '0' || c > '9') std::abort();
        }
    }
    return 0;
}
