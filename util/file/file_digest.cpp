/*
 * Hashes a file from front to back through one descriptor: read fills a block, the block goes to
 * the MD5 context in pieces, and the finished digest is turned into hex text. The descriptor's
 * owner closes it on each return path.
 */
#include "util/file/file_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "util/crypto/md5.h"
#include "util/string/hex.h"

namespace kutil::file {
namespace {

// The digest is fed in pieces of at most this many bytes; the file is read
// in larger blocks so the pieces cost no system call each.
constexpr size_t kChunkBytes = 1024;
constexpr size_t kReadBytes = 256 * 1024;

// Copying is deleted because two owners would close the same descriptor number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

bool md5OfFile(const std::string& path, std::string* out) {
    if (!out) return false;
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return false;

    crypto::Md5Context ctx;
    crypto::md5Init(ctx);
    std::vector<unsigned char> block(kReadBytes);
    size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(file.get(), block.data(), block.size());
        // A signal that interrupts read before it delivers data leaves the file offset alone, so
        // the call is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        for (size_t at = 0; at < size_t(n); at += kChunkBytes) {
            // The last piece of a block may be shorter: a read of 2500 bytes is fed as 1024, 1024
            // and 452.
            const size_t piece = size_t(n) - at < kChunkBytes ? size_t(n) - at : kChunkBytes;
            crypto::md5Update(ctx, block.data() + at, unsigned(piece));
        }
        total += size_t(n);
    }
    if (total == 0) return false;

    unsigned char digest[16];
    crypto::md5Final(digest, ctx);
    return kutil::string::bytesToHex(digest, 16, out);
}

}  // namespace kutil::file
