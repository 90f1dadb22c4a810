#include "business/transfer/transfer_manager.h"

#include <chrono>
#include <future>
#include <system_error>

#include "business/transfer/download_error_table.h"
#include "util/log/log.h"

namespace kbusiness::transfer {

namespace {
constexpr const char* kTag = "TransferManager";
}

TransferManager& TransferManager::instance() {
    static const bool textsRegistered = (registerDownloadErrorTexts(), true);
    (void)textsRegistered;
    static TransferManager manager;
    return manager;
}

TransferManager::TransferManager() : engine_(std::make_shared<TransferEngine>()) {}

TransferManager::~TransferManager() { stop(); }

bool TransferManager::waitForEngine(int64_t timeoutMs) {
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> future = ran->get_future();
    if (!engine_->post([ran](std::shared_ptr<kutil::container::Message>) { ran->set_value(); })) return false;
    return future.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

bool TransferManager::start(const std::vector<TransferRegistration>& registrations) {
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    for (const TransferRegistration& registration : registrations) {
        if (!registration.transfer) continue;
        engine_->registerTransfer(registration.kind, registration.transfer);
    }
    try {
        engine_->start();
    } catch (const std::system_error& failure) {
        kutil::Log::print(kutil::Log::Error, kTag, "the engine thread cannot be started: %s\n", failure.what());
        return false;
    }
    started_ = true;
    if (!waitForEngine(kStartWaitMs)) {
        kutil::Log::print(kutil::Log::Error, kTag, "the engine thread did not run within %lld ms\n",
                          static_cast<long long>(kStartWaitMs));
        return false;
    }
    return true;
}

void TransferManager::stop() {
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    if (!started_) return;
    started_ = false;
    engine_->stopAll();
    // The cancels run before the loop ends; a thread that never ran them is
    // stopped all the same.
    waitForEngine(kStartWaitMs);
    engine_->stop();
}

TransferID TransferManager::submit(const std::string& kind, std::shared_ptr<TransferRequest> request,
                                   const TransferCallbacks& callbacks, int32_t queuePosition) {
    return engine_->submit(kind, std::move(request), callbacks, queuePosition);
}

bool TransferManager::cancel(const std::string& kind, TransferID id) { return engine_->cancel(kind, id); }

bool TransferManager::cancelKind(const std::string& kind) { return engine_->cancelAll(kind); }

void TransferManager::cancelAll() { engine_->stopAll(); }

}  // namespace kbusiness::transfer
