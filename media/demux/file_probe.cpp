/*
 * Drives a caller's step function over a local file, reading more bytes into one buffer only when
 * the step asks for them. The end of the file is announced once through `endOfInput`, so the step
 * can finish with what it holds.
 */
#include "media/demux/file_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace kmedia::demux {

namespace {
// A reader that neither finishes nor asks for bytes is stopped here.
constexpr int64_t kMaxSteps = 100'000'000;
}  // namespace

bool probeFileWith(const std::string& path, int32_t bufferBytes, int64_t* fileSize,
                   const std::function<ProbeStep(kutil::container::SystemBuffer*)>& step,
                   const std::function<void()>& endOfInput) {
    static const std::string kScheme = "file://";
    const std::string file = path.compare(0, kScheme.size(), kScheme) == 0 ? path.substr(kScheme.size()) : path;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    auto buffer = std::make_shared<kutil::container::SystemBuffer>();
    bool done = false;
    if (::fstat(fd, &st) == 0 && buffer->allocate(bufferBytes)) {
        if (fileSize) *fileSize = static_cast<int64_t>(st.st_size);
        bool ended = false;
        for (int64_t steps = 0; steps < kMaxSteps; ++steps) {
            const ProbeStep s = step(buffer.get());
            if (s == ProbeStep::kDone) done = true;
            if (s == ProbeStep::kDone || s == ProbeStep::kFailed) break;
            if (s != ProbeStep::kNeedInput) continue;
            // The step has been told of the end and still wants bytes, so no further pass could
            // help; the result stays false.
            if (ended) break;
            // A buffer without room reads nothing and counts as the end of input, so `bufferBytes`
            // must exceed the largest piece the step waits for.
            const int32_t room = buffer->contiguousWritable();
            const ssize_t got = room > 0 ? ::read(fd, buffer->writePointer(), static_cast<size_t>(room)) : 0;
            if (got < 0) break;
            if (got == 0) {
                ended = true;
                endOfInput();
            } else {
                buffer->commitWrite(static_cast<int32_t>(got));
            }
        }
    }
    ::close(fd);
    return done;
}

}  // namespace kmedia::demux
