#include "util/file/async_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/log/log.h"
#include "util/threads/thread_name.h"

namespace kutil {

namespace {

const char kTag[] = "AVSyncFile";

int openFlags(int mode) {
    const bool in = mode & std::ios_base::in;
    const bool out = mode & std::ios_base::out;
    const bool app = mode & std::ios_base::app;
    const bool trunc = mode & std::ios_base::trunc;
    int flags = O_CLOEXEC;
    if (in && (out || app)) {
        flags |= O_RDWR;
        if (trunc) flags |= O_CREAT | O_TRUNC;
        if (app) flags |= O_CREAT | O_APPEND;
    } else if (out || app) {
        flags |= O_WRONLY | O_CREAT;
        flags |= app ? O_APPEND : O_TRUNC;
    } else {
        flags |= O_RDONLY;
    }
    return flags;
}

// Reads until `len` bytes arrived, the file ends or a read fails; the count,
// or -1 when nothing could be read. `failure` gets the failing read's errno,
// 0 when none failed, so a short count before a failure is not taken for
// the end of the file.
int64_t readFully(int fd, char* data, int64_t len, int* failure) {
    *failure = 0;
    int64_t got = 0;
    while (got < len) {
        ssize_t n =
            ::read(fd, data + got, static_cast<size_t>(std::min<int64_t>(len - got, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR) continue;
            *failure = errno;
            return got > 0 ? got : -1;
        }
        if (n == 0) break;
        got += n;
    }
    return got;
}

// Writes all `len` bytes; false with errno set when a write failed.
bool writeFully(int fd, const char* data, int64_t len) {
    int64_t done = 0;
    while (done < len) {
        ssize_t n =
            ::write(fd, data + done, static_cast<size_t>(std::min<int64_t>(len - done, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += n;
    }
    return true;
}

int64_t sizeOfFd(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size)
                                 : int64_t{AsyncFile::NotAvailable};
}

}  // namespace

AsyncFile::AsyncFile() = default;

AsyncFile::~AsyncFile() { close(); }

int AsyncFile::open(const std::string& path, int mode) {
    if (path.empty() || mode == 0) return InvalidArgument;
    if (fd_ >= 0) {
        failed_ = true;
        return StreamError;
    }
    int fd = ::open(path.c_str(), openFlags(mode), 0666);
    if (fd < 0) {
        failed_ = true;
        return StreamError;
    }
    if (mode & std::ios_base::ate) ::lseek(fd, 0, SEEK_END);
    fd_ = fd;
    failed_ = false;
    atEnd_ = false;
    path_ = path;
    mode_ = mode;
    if (hasMode(std::ios_base::in) && !readSignal_) readSignal_ = threads::Semaphore::create();
    if ((hasMode(std::ios_base::out) || hasMode(std::ios_base::app)) && !writeSignal_) {
        writeSignal_ = threads::Semaphore::create();
    }
    return Ok;
}

void AsyncFile::joinWorker() {
    if (!worker_) return;
    running_ = false;
    if (readSignal_) readSignal_->notifyAll();
    if (writeSignal_) writeSignal_->notifyAll();
    worker_->join();
    worker_.reset();
}

int AsyncFile::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    joinWorker();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    mode_ = 0;
    path_.clear();
    {
        std::lock_guard<std::mutex> seekLock(seekMutex_);
        pendingSeek_ = nullptr;
        seekPending_ = false;
    }
    running_ = false;
    failed_ = false;
    atEnd_ = false;
    return Ok;
}

void AsyncFile::setCallback(const Callbacks& callbacks) { callbacks_ = callbacks; }

int64_t AsyncFile::readFile(char* data, int64_t length) {
    if (!data || length <= 0) {
        Log::print(Log::Error, kTag, "[%p] readFile args invalid", static_cast<void*>(this));
        return InvalidArgument;
    }
    if (!hasMode(std::ios_base::in)) return WrongMode;
    if (readBuffer_) return NotAvailable;
    if (fd_ < 0 || failed_) return StreamError;
    int err = 0;
    const int64_t got = readFully(fd_, data, length, &err);
    atEnd_ = err == 0 && got < length;
    // Bytes read before a failing read are given now; the next call reports
    // the failure.
    if (got <= 0) return errorFromErrno(err, ReadError);
    return got;
}

int AsyncFile::writeFile(const char* data, int64_t length) {
    if (!data || length <= 0) {
        Log::print(Log::Error, kTag, "[%p] writeFile args invalid", static_cast<void*>(this));
        return InvalidArgument;
    }
    if (!hasMode(std::ios_base::out) && !hasMode(std::ios_base::app)) return WrongMode;
    if (writeBuffer_) return NotAvailable;
    if (fd_ < 0 || failed_) return StreamError;
    if (!writeFully(fd_, data, length)) return errorFromErrno(errno, WriteError);
    return Ok;
}

int AsyncFile::seek(int whence, int64_t offset) {
    if (fd_ < 0 || failed_) return StreamError;
    return seekNow(whence, offset) < 0 ? StreamError : Ok;
}

int64_t AsyncFile::seekNow(int whence, int64_t offset) {
    const int how = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    off_t pos = ::lseek(fd_, static_cast<off_t>(offset), how);
    if (pos >= 0) atEnd_ = false;
    return pos;
}

int64_t AsyncFile::tell() {
    if (fd_ < 0 || failed_) return StreamError;
    off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    return pos < 0 ? int64_t{StreamError} : int64_t{pos};
}

int64_t AsyncFile::size() {
    if (fd_ >= 0) return sizeOfFd(fd_);
    struct stat st {};
    return !path_.empty() && ::stat(path_.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size)
                                                             : int64_t{NotAvailable};
}

int AsyncFile::seekAsync(int whence, int64_t offset) {
    if (fd_ < 0 || failed_) return StreamError;
    const bool reader = hasMode(std::ios_base::in);
    const bool writer = hasMode(std::ios_base::out) || hasMode(std::ios_base::app);
    if (!reader && !writer) return WrongMode;
    {
        std::lock_guard<std::mutex> lock(seekMutex_);
        pendingSeek_ = [this, whence, offset, reader]() -> int64_t {
            // Nothing of the old position may stay in flight.
            resetBuffers();
            int64_t pos = seekNow(whence, offset);
            int64_t result = pos;
            if (pos >= 0 && reader) {
                int64_t total = sizeOfFd(fd_);
                result = total < 0 ? total : total - pos;
            }
            if (pos >= 0 && callbacks_.onSeekDone) callbacks_.onSeekDone();
            return pos < 0 ? int64_t{NotAvailable} : result;
        };
        seekPending_ = true;
    }
    auto& signal = reader ? readSignal_ : writeSignal_;
    if (signal) signal->notifyAll();
    return Ok;
}

int64_t AsyncFile::runPendingSeek() {
    std::function<int64_t()> seekFn;
    {
        std::lock_guard<std::mutex> lock(seekMutex_);
        seekFn.swap(pendingSeek_);
        seekPending_ = false;
    }
    return seekFn ? seekFn() : -1;
}

int AsyncFile::startAsyncRead(const std::shared_ptr<container::SystemBuffer>& buffer,
                              int64_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return Ok;
    if (!buffer) return InvalidArgument;
    if (!hasMode(std::ios_base::in)) return WrongMode;
    if (atEnd_) return EndOfFile;
    if (worker_) return NotAvailable;
    {
        std::lock_guard<std::mutex> guard(bufferMutex_);
        readBuffer_ = buffer;
        // Every consume by the caller wakes the reader.
        buffer->onRead = readSignal_;
    }
    running_ = true;
    worker_ = std::make_unique<std::thread>([this, length] { readLoop(length); });
    return Ok;
}

int AsyncFile::startAsyncWrite(const std::shared_ptr<container::SystemBuffer>& buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return Ok;
    if (!buffer) {
        Log::print(Log::Error, kTag, "[%p] write buffer is nullptr", static_cast<void*>(this));
        return InvalidArgument;
    }
    if (!hasMode(std::ios_base::out) && !hasMode(std::ios_base::app)) return WrongMode;
    if (worker_) return NotAvailable;
    {
        std::lock_guard<std::mutex> guard(bufferMutex_);
        writeBuffer_ = buffer;
        // Every write or commit by the producer wakes the writer.
        buffer->onWrite = writeSignal_;
    }
    running_ = true;
    worker_ = std::make_unique<std::thread>([this] { writeLoop(); });
    return Ok;
}

int AsyncFile::stopWorker() {
    if (worker_ && running_) joinWorker();
    return Ok;
}

void AsyncFile::resetBuffers() {
    std::lock_guard<std::mutex> guard(bufferMutex_);
    if (readBuffer_) readBuffer_->reset();
    if (writeBuffer_) writeBuffer_->reset();
}

bool AsyncFile::isIdle() {
    std::lock_guard<std::mutex> guard(bufferMutex_);
    if (hasMode(std::ios_base::in)) {
        if (seekPending_) return false;
        if (readBuffer_ && readBuffer_->writableSize() > 0) return false;
    } else if (writeBuffer_ && writeBuffer_->readableSize() > 0) {
        return false;
    }
    return true;
}

int AsyncFile::errorFromErrno(int err, int fallback) {
    if (err != 0) {
        char text[95];
        // The GNU strerror_r returns its text, not always in the buffer.
        const char* message = strerror_r(err, text, sizeof text);
        Log::print(Log::Error, kTag, "error:%s\n", message);
    }
    // A full quota stops the writer just as a full disk does.
    return err == ENOSPC || err == EDQUOT ? DiskFull : fallback;
}

int AsyncFile::errorFromLastError(int fallback) { return errorFromErrno(errno, fallback); }

void AsyncFile::reportErrno(int err, int fallback) {
    int code = errorFromErrno(err, fallback);
    if (callbacks_.onError) callbacks_.onError(static_cast<Error>(code));
}

void AsyncFile::reportError(int fallback) { reportErrno(errno, fallback); }

void AsyncFile::readLoop(int64_t length) {
    threads::setThreadName("AsyncFileRead");
    const std::shared_ptr<container::SystemBuffer> buffer = readBuffer_;
    const int64_t fileSize = sizeOfFd(fd_);
    const off_t start = fileSize < 0 ? off_t{-1} : ::lseek(fd_, 0, SEEK_CUR);
    if (fileSize < 0 || start < 0) {
        reportErrno(errno, NotAvailable);
        return;
    }
    // The stream starts where the file position is (after a header read or a
    // seek), so what is left is counted from there; a position at or past the
    // end leaves nothing, and the read is done at once.
    const int64_t left = std::max<int64_t>(0, fileSize - static_cast<int64_t>(start));
    // The bytes still to read; -1 once the amount asked for has been read.
    int64_t remaining = length >= 0 ? std::min(length, left) : left;
    int64_t total = 0;
    while (running_) {
        if (failed_) {
            reportErrno(0, StreamError);
            return;
        }
        if (seekPending_) {
            int64_t left = runPendingSeek();
            if (left < 0) {
                reportErrno(errno, NotAvailable);
                return;
            }
            // After a seek the worker reads what was asked for again, but no
            // further than the end of the file.
            remaining = length >= 0 ? std::min(length, left) : left;
            total = 0;
            continue;
        }
        char* target = nullptr;
        int64_t room = 0;
        {
            std::lock_guard<std::mutex> guard(bufferMutex_);
            target = buffer->writePointer();
            room = buffer->contiguousWritable();
        }
        const int64_t n = std::min<int64_t>({remaining, room, kStepBytes});
        if (n > 0) {
            // The free part of the buffer is the worker's alone: it is
            // filled without the lock and published by the commit.
            int err = 0;
            int64_t got = readFully(fd_, target, n, &err);
            if (got <= 0) {
                reportErrno(err, ReadError);
                return;
            }
            {
                std::lock_guard<std::mutex> guard(bufferMutex_);
                buffer->commitWrite(static_cast<int32_t>(got));
            }
            total += got;
            remaining -= got;
            room -= got;
        }
        if (remaining == 0) {
            if (callbacks_.onReadDone) callbacks_.onReadDone(total);
            atEnd_ = false;
            remaining = -1;
        }
        if (room > 0 && remaining > 0) continue;
        readSignal_->waitWhile([&] {
            if (!running_ || seekPending_) return false;
            // Nothing more to read until a seek or a stop.
            if (remaining <= 0) return true;
            // The caller may be inside a buffer call (about to signal): do
            // not wait for its lock under the Semaphore's, look again instead.
            std::unique_lock<std::mutex> guard(bufferMutex_, std::try_to_lock);
            if (!guard.owns_lock()) return false;
            return buffer->contiguousWritable() == 0;
        });
    }
}

void AsyncFile::writeLoop() {
    threads::setThreadName("AsyncFileWrite");
    const std::shared_ptr<container::SystemBuffer> buffer = writeBuffer_;
    int64_t total = 0;
    if (failed_) {
        reportErrno(0, StreamError);
        return;
    }
    for (;;) {
        const char* data = nullptr;
        int64_t n = 0;
        {
            std::lock_guard<std::mutex> guard(bufferMutex_);
            if (buffer->readableSize() > 0) {
                data = buffer->dataAt(0);
                n = std::min<int64_t>(buffer->contiguousReadable(0), kStepBytes);
            }
        }
        if (n == 0) {
            if (seekPending_) {
                int64_t pos = runPendingSeek();
                if (pos < 0) {
                    reportErrno(errno, NotAvailable);
                    return;
                }
                total = pos;
                continue;
            }
            if (!running_) {
                if (callbacks_.onWriteDone) callbacks_.onWriteDone(total);
                return;
            }
            writeSignal_->waitWhile([&] {
                if (!running_ || seekPending_) return false;
                std::unique_lock<std::mutex> guard(bufferMutex_, std::try_to_lock);
                if (!guard.owns_lock()) return false;
                return buffer->readableSize() == 0;
            });
            continue;
        }
        // The readable part stays put until the worker consumes it.
        if (!writeFully(fd_, data, n)) {
            reportErrno(errno, WriteError);
            return;
        }
        total += n;
        {
            std::lock_guard<std::mutex> guard(bufferMutex_);
            buffer->consume(static_cast<int32_t>(n));
        }
        if (failed_) {
            reportErrno(0, StreamError);
            return;
        }
    }
}

}  // namespace kutil
