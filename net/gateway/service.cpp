#include "net/gateway/service.h"

#include <algorithm>

#include "net/gateway/base_response_interceptor.h"

namespace knet::gateway {

Service::~Service() = default;

void Service::setSemaphore(std::shared_ptr<kutil::threads::Semaphore> gatewaySemaphore) {
    std::lock_guard<std::mutex> lock(semaphoreMutex_);
    semaphore_ = std::move(gatewaySemaphore);
}

void Service::process() {}

void Service::cancel(uint32_t) {}

void Service::cancel(std::shared_ptr<Request>) {}

void Service::handleConfig(std::shared_ptr<kutil::container::Message>) {}

void Service::reset() {}

std::shared_ptr<kutil::threads::Semaphore> Service::semaphore() const {
    std::lock_guard<std::mutex> lock(semaphoreMutex_);
    return semaphore_;
}

void Service::wakeGateway() const {
    if (auto s = semaphore()) s->notifyOne();
}

void Service::addInterceptor(const std::string& name, std::shared_ptr<BaseInterceptor> interceptor,
                             int kind) {
    if (kind != kInterceptorKindResponse) return;
    std::lock_guard<std::mutex> lock(interceptorMutex_);
    interceptors_.emplace_back(name, std::move(interceptor));
}

void Service::removeInterceptor(const std::string& name, int kind) {
    if (kind != kInterceptorKindResponse) return;
    std::lock_guard<std::mutex> lock(interceptorMutex_);
    interceptors_.erase(std::remove_if(interceptors_.begin(), interceptors_.end(),
                                       [&name](const auto& entry) { return entry.first == name; }),
                        interceptors_.end());
}

void Service::runResponseInterceptors(std::shared_ptr<Request> request,
                                      std::shared_ptr<Response> response,
                                      std::shared_ptr<std::string> body) {
    std::lock_guard<std::mutex> lock(interceptorMutex_);
    for (const auto& entry : interceptors_) {
        if (auto* interceptor = dynamic_cast<BaseResponseInterceptor*>(entry.second.get())) {
            interceptor->onResponse(request, response, body);
        }
    }
}

std::vector<std::string> Service::interceptorNames() const {
    std::lock_guard<std::mutex> lock(interceptorMutex_);
    std::vector<std::string> names;
    names.reserve(interceptors_.size());
    for (const auto& entry : interceptors_) names.push_back(entry.first);
    return names;
}

}  // namespace knet::gateway
