/*
 * Feeds a stretch of a local file to the event reader: Open positions the file and installs
 * completion functions, Read starts one asynchronous read, and those functions later set finished
 * and call the callback. Read needs an Open that left file_ set. The completion functions hold
 * only a weak reference to state_, whose mutex guards the flag and the callback on both threads.
 */
#include "media/transport/cs_reader_file.h"

#include <ios>
#include <utility>

#include "util/log/log.h"

namespace kmedia::transport {

namespace {
constexpr const char* kTag = "CSClient";
}

CSReaderFile::CSReaderFile(std::shared_ptr<CSEventDelegate> delegate) : CSReader(std::move(delegate)) {}

CSReaderFile::~CSReaderFile() { Close(); }

// Reports to the callback already stored in state_ and does nothing while there is none. The call
// runs under a mutex that is not recursive, so the callback must not enter IsFinished or Close
// from inside.
void CSReaderFile::reportHeld(int32_t code) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->callback) state_->callback->OnReaderError(code);
}

bool CSReaderFile::Open(const std::string& path, int64_t start, int64_t size, Callback* callback) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->finished = false;
    }
    if (file_) {
        file_->close();
    } else {
        file_ = std::make_shared<kutil::AsyncFile>();
    }
    path_ = path;
    if (file_->open(path, static_cast<int>(std::ios_base::in | std::ios_base::binary)) != 0) {
        // With file_ empty, a later Read answers kCSReadFailed and LockBuffer gives null, although
        // this Open returns true.
        file_.reset();
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] FileReader file not exist, skip the file %s",
                          static_cast<void*>(this), path.c_str());
        reportHeld(kCSReadFailed);
        return true;
    }
    if (start > 0 && file_->seekAsync(0, start) != 0) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] FileReader file data seek to %lld of %s",
                          static_cast<void*>(this), static_cast<long long>(start), path.c_str());
        reportHeld(kCSReadFailed);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->callback = callback;
    }
    std::weak_ptr<State> weak = state_;
    kutil::AsyncFile::Callbacks callbacks;
    callbacks.onError = [weak](kutil::AsyncFile::Error) {
        if (auto state = weak.lock()) {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->callback) state->callback->OnReaderError(kCSReadFailed);
        }
    };
    callbacks.onReadDone = [weak](int64_t) {
        if (auto state = weak.lock()) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->finished = true;
            if (state->callback) state->callback->OnReaderFinished();
        }
    };
    file_->setCallback(callbacks);
    start_ = start;
    size_ = size;
    return true;
}

int32_t CSReaderFile::Read(std::shared_ptr<kutil::container::SystemBuffer> buffer) {
    if (!file_) return kCSReadFailed;
    // Any negative size becomes -1; zero and positive sizes pass unchanged.
    return file_->startAsyncRead(buffer, size_ < 0 ? -1 : size_) == 0 ? 0 : kCSReadFailed;
}

bool CSReaderFile::IsFinished() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->finished;
}

void CSReaderFile::Close() {
    if (file_) file_->close();
    file_.reset();
    path_.clear();
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->finished = false;
}

std::shared_ptr<void> CSReaderFile::LockBuffer() {
    if (!file_) return nullptr;
    // Members are destroyed in reverse order, so the mutex is released before this reference to
    // the file it came from is dropped.
    struct Hold {
        std::shared_ptr<kutil::AsyncFile> file;
        std::unique_lock<std::mutex> lock;
    };
    auto hold = std::make_shared<Hold>();
    hold->lock = std::unique_lock<std::mutex>(file_->bufferMutex());
    hold->file = file_;
    return hold;
}

}  // namespace kmedia::transport
