#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <ios>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "util/container/system_buffer.h"
#include "util/threads/semaphore.h"

namespace kutil {

// A file opened for reading or writing, with synchronous read, write, seek
// and tell, and an optional worker thread that streams the file into a
// circular buffer ("AsyncFileRead") or drains a circular buffer into the file
// ("AsyncFileWrite") while the caller works on the other side of the buffer.
// Sizes and offsets are 64-bit.
//
// Threads: the owner and the worker. The owner starts and stops the worker
// and closes the file; while a worker runs, the caller holds bufferMutex()
// around each of its own calls on the streaming buffer, and waits on the
// buffer's other Semaphore without holding it. Callbacks run on the worker
// and must not call close or stopWorker.
class AsyncFile {
public:
    enum Error : int {
        Ok = 0,
        InvalidArgument = -1,  // null or empty argument, no buffer, or no wake-up semaphore
        StreamError = -2,      // the file is not open (open failed), or an earlier error
        ReadError = -3,        // a read delivered no bytes
        WriteError = -4,       // a write failed
        NotAvailable = -5,     // a worker owns the file, or a size query or queued seek failed
        WrongMode = -6,        // not open in the direction needed
        EndOfFile = -7,        // the file position is at its end
        DiskFull = -10,        // the system reported a full disk (or quota)
    };

    struct Callbacks {
        std::function<void(Error)> onError;        // the worker stopped on an error
        std::function<void(int64_t)> onReadDone;   // the reader has read the amount asked for
        std::function<void(int64_t)> onWriteDone;  // the writer drained its buffer and stopped
        std::function<void()> onSeekDone;          // a queued seek was carried out
    };

    // The largest piece a worker moves per step.
    static constexpr int32_t kStepBytes = 40960;

    AsyncFile();
    virtual ~AsyncFile();
    AsyncFile(const AsyncFile&) = delete;
    AsyncFile& operator=(const AsyncFile&) = delete;

    // `mode`: std::ios_base::openmode bits (in, out, app, trunc, ate, binary)
    // as an fstream takes them; a file opened for output is created when
    // missing. -1 for an empty path or mode 0, -2 when a file is open already
    // or the open fails.
    int open(const std::string& path, int mode);
    // Stops and joins a worker, then closes the file. Returns 0.
    int close();
    void setCallback(const Callbacks& callbacks);

    // Reads up to `length` bytes: the count read (short at the end of the
    // file, or before a failing read that the next call reports), or an
    // error: -1 bad arguments (logged), -6 not a reader, -5 a read buffer is
    // attached, -3 nothing read (-10 on a full disk).
    int64_t readFile(char* data, int64_t length);
    // The last read stopped at the end of the file, not on a failure.
    bool atEnd() const { return atEnd_; }
    // Writes all `length` bytes: 0, or -1 (logged), -6, -5, -4 or -10.
    int writeFile(const char* data, int64_t length);
    // whence 0 begin, 1 current, 2 end. -2 without a usable file.
    int seek(int whence, int64_t offset);
    int64_t tell();
    // The file's size; -5 when it cannot be queried.
    int64_t size();
    int openMode() const { return mode_; }

    // Queues a seek for the worker (replacing one it has not taken yet).
    int seekAsync(int whence, int64_t offset);
    // Streams `length` bytes (-1: the rest of the file) from the current
    // position into `buffer`, never past the end of the file; onReadDone gets
    // the count (0 at once when the position is at or past the end).
    int startAsyncRead(const std::shared_ptr<container::SystemBuffer>& buffer, int64_t length);
    // Writes what the producer puts into `buffer` until stopped with an empty
    // buffer.
    int startAsyncWrite(const std::shared_ptr<container::SystemBuffer>& buffer);
    // Stops and joins the worker; the file stays open. Returns 0.
    int stopWorker();
    void resetBuffers();
    // Reader: false while the buffer has room or a seek is pending. Writer:
    // false while its buffer holds data.
    bool isIdle();

    // Logs the system's last error ("error:%s"; nothing when there is none)
    // and maps it: -10 for a full disk or quota, else `fallback`.
    int errorFromLastError(int fallback);
    void reportError(int fallback);

    // Guards the streaming buffer between the caller and the worker.
    std::mutex& bufferMutex() { return bufferMutex_; }

private:
    int errorFromErrno(int err, int fallback);
    void reportErrno(int err, int fallback);
    void joinWorker();
    bool hasMode(std::ios_base::openmode bit) const { return (mode_ & static_cast<int>(bit)) != 0; }
    // Runs and clears the queued seek; its result, or -1 when none was queued.
    int64_t runPendingSeek();
    int64_t seekNow(int whence, int64_t offset);
    void readLoop(int64_t length);
    void writeLoop();

    int fd_ = -1;   // owned; -1 while closed
    int mode_ = 0;  // openmode bits; 0 while closed
    std::string path_;
    std::atomic<bool> failed_{false};  // the open failed, or an error broke the file
    std::atomic<bool> atEnd_{false};   // a read reached the end of the file

    std::mutex seekMutex_;
    // Guarded by seekMutex_; seekPending_ mirrors whether it is set.
    std::function<int64_t()> pendingSeek_;
    std::atomic<bool> seekPending_{false};

    // Guards starting, stopping and closing.
    std::mutex mutex_;
    std::unique_ptr<std::thread> worker_;
    std::atomic<bool> running_{false};
    std::shared_ptr<threads::Semaphore> readSignal_;
    std::shared_ptr<threads::Semaphore> writeSignal_;
    // Set before a worker starts; their contents are guarded by bufferMutex_.
    std::shared_ptr<container::SystemBuffer> readBuffer_;
    std::shared_ptr<container::SystemBuffer> writeBuffer_;
    std::mutex bufferMutex_;
    Callbacks callbacks_;
};

}  // namespace kutil
