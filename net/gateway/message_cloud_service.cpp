#include "net/gateway/message_cloud_service.h"

#include <typeinfo>
#include <utility>

#include "net/gateway/append_query_pair.h"
#include "net/gateway/basic_cloud_reply.h"
#include "net/gateway/basic_cloud_token_msg.h"
#include "net/gateway/gateway_error.h"
#include "net/utils/log_redaction.h"
#include "util/log/log.h"
#include "util/string/url_coding.h"

namespace knet::gateway {

MessageCloudService::MessageCloudService(std::string baseUrl, int32_t port)
    : HTTPService(std::move(baseUrl), port) {}

MessageCloudService::~MessageCloudService() = default;

void MessageCloudService::handleRequest(QueuedRequest& entry) {
    auto request = std::dynamic_pointer_cast<MessageCloudRequest>(entry.request);
    if (!request) {
        entry.delegate.completeWithError(entry.id, Error(error::kWrongRequest));
        return;
    }
    prepareRequest(*request);
    kutil::Log::print(kutil::Log::Debug, "GT", "(MCS)request[addr:%p, id:%u] %s body:%s\n",
                      static_cast<void*>(request.get()), entry.id,
                      utils::redactUrl(request->path).c_str(),
                      loggableBody(request->body.get()).c_str());
    HTTPService::handleRequest(entry);
}

void MessageCloudService::handleConfig(std::shared_ptr<kutil::container::Message> config) {
    HTTPService::handleConfig(config);
    if (config && typeid(*config) == typeid(BasicCloudTokenMsg)) {
        token_ = static_cast<const BasicCloudTokenMsg&>(*config).token;
    }
}

void MessageCloudService::prepareRequest(MessageCloudRequest& request) {
    using kutil::string::urlEncode;
    request.callerForm.restore(request);
    if (!request.shareId.empty()) {
        appendToQuery(request.path,
                      "shareId=" + urlEncode(request.shareId) + "&sharerToken=" + urlEncode(token_));
    } else {
        appendToQuery(request.path, "token=" + urlEncode(token_));
    }
    request.method = "POST";
    request.setDefaultHeaders();
    request.callerForm.prepared(request);
}

}  // namespace knet::gateway
