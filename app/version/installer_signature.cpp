/*
 * Checks a file against a detached signature and a PEM public key with OpenSSL.
 * verifyDetachedSignature first loads the small signature file whole, then parses the key, and
 * only then feeds the file itself through the digest block by block. A step that fails ends in
 * false, and the owners of the descriptors and OpenSSL objects release them on whichever return is
 * taken.
 */
#include "app/version/installer_signature.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <vector>

#include "util/crypto/no_passphrase.h"

namespace kapp::version {

namespace {

// A signature larger than this is no signature of any key we accept.
constexpr size_t kMaxSignatureBytes = 16 * 1024;
constexpr size_t kReadBlockBytes = 1 << 20;

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

bool readSmallFile(const std::string& path, std::vector<unsigned char>* out) {
    FdCloser f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return false;
    unsigned char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) break;
        out->insert(out->end(), buffer, buffer + n);
        // Tested after the append, so a huge file is given up with at most 16384 + 4096 bytes in
        // memory.
        if (out->size() > kMaxSignatureBytes) return false;
    }
    return !out->empty();
}

}  // namespace

bool verifyDetachedSignature(const std::string& filePath, const std::string& signaturePath,
                             const std::string& publicKeyPem) {
    if (publicKeyPem.empty()) return false;
    std::vector<unsigned char> signature;
    if (!readSmallFile(signaturePath, &signature)) return false;

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())), &BIO_free);
    if (!bio) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, kutil::crypto::noPassphrase, nullptr), &EVP_PKEY_free);
    // PEM_read_bio_PUBKEY gives null for text that holds no readable public key.
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;

    FdCloser f{::open(filePath.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return false;
    std::vector<unsigned char> block(kReadBlockBytes);
    size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(f.fd, block.data(), block.size());
        if (n < 0) return false;
        if (n == 0) break;
        total += static_cast<size_t>(n);
        if (EVP_DigestVerifyUpdate(ctx.get(), block.data(), static_cast<size_t>(n)) != 1) return false;
    }
    if (total == 0) return false;
    // OpenSSL returns 0 for a mismatch and may return a negative value for other errors, so only
    // exactly 1 counts as a match.
    return EVP_DigestVerifyFinal(ctx.get(), signature.data(), signature.size()) == 1;
}

}  // namespace kapp::version
