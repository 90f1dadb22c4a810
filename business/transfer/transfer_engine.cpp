#include "business/transfer/transfer_engine.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "util/container/callback_message.h"
#include "util/threads/thread_name.h"

namespace kbusiness::transfer {

using kutil::container::CallbackMessage;
using kutil::container::Message;

namespace {
constexpr size_t kRegistryBuckets = 8;
}

TransferEngine::TransferEngine() : semaphore_(kutil::threads::Semaphore::create()) {
    inbox_.setNotEmptySemaphore(semaphore_);
    transfers_.max_load_factor(1.0f);
    transfers_.rehash(kRegistryBuckets);
}

TransferEngine::~TransferEngine() {
    stop();
    transfers_.clear();
}

void TransferEngine::start() {
    if (worker_) return;
    running_ = true;
    try {
        worker_ = std::make_unique<std::thread>([this] {
            kutil::threads::setThreadName("TransferEngine");
            run();
        });
    } catch (...) {
        running_ = false;
        throw;
    }
}

void TransferEngine::stop() {
    if (!worker_) return;
    {
        std::lock_guard<std::mutex> lock(semaphore_->mutex);
        running_ = false;
    }
    semaphore_->notifyOne();
    // On the worker itself the loop still ends after this pass; only the
    // join cannot happen there, and a later stop from elsewhere does it.
    if (worker_->get_id() == std::this_thread::get_id()) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    worker_->join();
    worker_.reset();
}

bool TransferEngine::shouldSleep() {
    if (!running_ || inbox_.size() > 0) return false;
    waitMs_ = kNoTimeoutMs;
    for (auto& entry : transfers_) {
        if (!entry.second->isIdle()) return false;
        waitMs_ = std::min(waitMs_, entry.second->nextTimeoutMs());
    }
    return true;
}

void TransferEngine::run() {
    while (running_) {
        {
            std::unique_lock<std::mutex> lock(semaphore_->mutex);
            if (shouldSleep() && waitMs_ > 0) {
                semaphore_->cond.wait_for(lock, std::chrono::milliseconds(std::min(waitMs_, kMaxWaitMs)));
            }
        }
        runQueuedCallbacks(inbox_);
        for (auto& entry : transfers_) entry.second->runOnce();
    }
}

bool TransferEngine::post(std::function<void(std::shared_ptr<Message>)> callable) {
    auto message = CallbackMessage::create();
    message->callback = std::move(callable);
    return inbox_.push(std::shared_ptr<Message>(std::move(message)));
}

void TransferEngine::registerTransfer(const std::string& name, std::shared_ptr<Transfer> transfer) {
    post([this, name, transfer](std::shared_ptr<Message>) {
        if (!transfer) return;
        transfer->setSemaphore(semaphore_);
        transfers_[name] = transfer;
    });
}

bool TransferEngine::unregisterTransfers(const std::vector<std::string>& names) {
    return post([this, names](std::shared_ptr<Message>) {
        for (const std::string& name : names) transfers_.erase(name);
    });
}

void TransferEngine::clearTransfers() {
    post([this](std::shared_ptr<Message>) {
        transfers_.clear();
        transfers_.rehash(kRegistryBuckets);
    });
}

void TransferEngine::forTransfer(const std::string& name, const std::function<void(Transfer&)>& action) {
    const auto found = transfers_.find(name);
    if (found != transfers_.end() && found->second) action(*found->second);
}

uint32_t TransferEngine::submit(const std::string& typeName, std::shared_ptr<TransferRequest> request,
                                const TransferCallbacks& callbacks, int position) {
    TransferTask task;
    task.id = ids_.next();
    task.state = 2;
    task.request = std::move(request);
    task.callbacks = callbacks;
    const uint32_t id = task.id;
    post([this, typeName, task, position](std::shared_ptr<Message>) {
        if (!task.request) return;
        forTransfer(typeName, [&](Transfer& transfer) { transfer.addTask(task, position); });
    });
    return id;
}

bool TransferEngine::cancel(const std::string& typeName, uint32_t requestId) {
    return post([this, typeName, requestId](std::shared_ptr<Message>) {
        forTransfer(typeName, [&](Transfer& transfer) { transfer.cancel(requestId); });
    });
}

bool TransferEngine::cancelAll(const std::string& typeName) {
    return post([this, typeName](std::shared_ptr<Message>) {
        forTransfer(typeName, [](Transfer& transfer) { transfer.cancelAll(); });
    });
}

void TransferEngine::stopAll() {
    post([this](std::shared_ptr<Message>) {
        for (auto& entry : transfers_) entry.second->cancelAll();
    });
}

}  // namespace kbusiness::transfer
