#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media/transport/cs_event.h"
#include "util/file/async_file.h"

namespace kmedia::transport {

// Reads a byte range of a clip stored on the local disk through the file's
// worker thread, straight into the event reader's buffer.
//
// Threads: Open, Read, Close on the event reader's thread; the file's
// completion functions on its worker, which touch only `finished` and the
// callback (under stateMutex_).
class CSReaderFile : public CSReader {
public:
    explicit CSReaderFile(std::shared_ptr<CSEventDelegate> delegate);
    ~CSReaderFile() override;

    void Close() override;
    int32_t Kind() override { return 1; }
    bool Open(const std::string& path, int64_t start, int64_t size, Callback* callback) override;
    int32_t Read(std::shared_ptr<kutil::container::SystemBuffer> buffer) override;
    bool IsFinished() override;
    std::shared_ptr<void> LockBuffer() override;

private:
    void reportHeld(int32_t code);

    std::shared_ptr<kutil::AsyncFile> file_;
    std::string path_;
    // Shared with the worker's completion functions, which may outlive a
    // Close that races with them.
    struct State {
        std::mutex mutex;
        bool finished = false;
        Callback* callback = nullptr;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kmedia::transport
