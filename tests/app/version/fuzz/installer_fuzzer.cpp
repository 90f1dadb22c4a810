// libFuzzer target: what the update check takes from outside. Input: a
// kind byte, then
//  0: an installer URL as the cloud's answer names it: the file name made
//     of it is one file in the download folder (never empty, ".", "..", no
//     separator, no NUL byte), and the client's own names stay refused;
//  1: a downloaded installer, cut short or changed where the input says,
//     with the signature made for the whole file: only the file as signed
//     passes;
//  2: a signature file of any bytes over a file of any bytes: never passes;
//  3: a public key text of any bytes: never trusted for a signature of the
//     fixed key.
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/version/installer_signature.h"
#include "app/version/version_manager.h"
#include "tests/support/fuzz/fuzz_check.h"

namespace {

struct Key {
    EVP_PKEY* pair = nullptr;
    std::string publicPem;
};

// One RSA key per process: making one per input would be all the fuzzer did.
const Key& key() {
    static const Key k = [] {
        Key made;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
        FUZZ_CHECK(ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 1024) == 1 &&
                   EVP_PKEY_keygen(ctx, &made.pair) == 1);
        EVP_PKEY_CTX_free(ctx);
        BIO* bio = BIO_new(BIO_s_mem());
        FUZZ_CHECK(PEM_write_bio_PUBKEY(bio, made.pair) == 1);
        char* text = nullptr;
        const long n = BIO_get_mem_data(bio, &text);
        made.publicPem.assign(text, static_cast<size_t>(n));
        BIO_free(bio);
        return made;
    }();
    return k;
}

std::vector<unsigned char> sign(const uint8_t* data, size_t size) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t n = 0;
    FUZZ_CHECK(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key().pair) == 1 &&
               EVP_DigestSignUpdate(ctx, data, size) == 1 && EVP_DigestSignFinal(ctx, nullptr, &n) == 1);
    std::vector<unsigned char> out(n);
    FUZZ_CHECK(EVP_DigestSignFinal(ctx, out.data(), &n) == 1);
    out.resize(n);
    EVP_MD_CTX_free(ctx);
    return out;
}

std::string tempPath(const char* what) { return halvo::fuzz::processTempPath("halvo_installer") + what; }

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    halvo::fuzz::writeWholeFile(path, data, size);
}

void checkName(const std::string& url) {
    const std::string name = kapp::version::installerFileName(url);
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.find_first_not_of('.') != std::string::npos);
    FUZZ_CHECK(name.find('/') == std::string::npos);
    FUZZ_CHECK(name.find('\0') == std::string::npos);
    // A name the client keeps stays refused, however the URL spells it.
    const bool kept = kapp::version::clientKeepsName(name);
    if (name.size() >= 3) {
        std::string tail = name.substr(name.size() - 3);
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".db") FUZZ_CHECK(kept);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 1) return 0;
    const uint8_t kind = data[0] % 4;
    ++data;
    --size;
    if (kind == 0) {
        checkName(std::string(reinterpret_cast<const char*>(data), size));
        return 0;
    }
    static const std::string file = tempPath(".bin");
    static const std::string signature = tempPath(".bin.sig");
    static const bool removedAtExit = (std::atexit([] {
                                           ::unlink(file.c_str());
                                           ::unlink(signature.c_str());
                                       }),
                                       true);
    (void)removedAtExit;
    if (kind == 1) {
        // Two bytes say what happens to the file after signing: cut at, or
        // a byte changed at, that offset; past the end leaves it whole.
        if (size < 2) return 0;
        const size_t at = (static_cast<size_t>(data[0]) << 8 | data[1]) % (size + 8);
        const bool cut = data[0] & 0x80;
        data += 2;
        size -= 2;
        const std::vector<unsigned char> sig = sign(data, size);
        writeFile(signature, sig.data(), sig.size());
        std::vector<uint8_t> content(data, data + size);
        bool changed = false;
        if (at < content.size()) {
            if (cut) {
                content.resize(at);
            } else {
                content[at] ^= 0x5a;
            }
            changed = true;
        }
        writeFile(file, content.data(), content.size());
        const bool ok = kapp::version::verifyDetachedSignature(file, signature, key().publicPem);
        // An empty file is never an installer.
        FUZZ_CHECK(ok == (!changed && size > 0));
    } else if (kind == 2) {
        // The first byte splits the rest into signature and file.
        if (size < 1) return 0;
        const size_t split = std::min<size_t>(data[0] * 2, size - 1);
        writeFile(signature, data + 1, split);
        writeFile(file, data + 1 + split, size - 1 - split);
        FUZZ_CHECK(!kapp::version::verifyDetachedSignature(file, signature, key().publicPem));
    } else {
        static const uint8_t kContent[] = "installer";
        writeFile(file, kContent, sizeof kContent);
        const std::vector<unsigned char> sig = sign(kContent, sizeof kContent);
        writeFile(signature, sig.data(), sig.size());
        const std::string pem(reinterpret_cast<const char*>(data), size);
        const bool ok = kapp::version::verifyDetachedSignature(file, signature, pem);
        FUZZ_CHECK(!ok || pem.find(key().publicPem.substr(60, 40)) != std::string::npos);
    }
    return 0;
}
