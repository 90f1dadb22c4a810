#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/gateway/http_request.h"
#include "net/gateway/service_gateway.h"
#include "net/utils/aes_crypt.h"

namespace kbusiness::transfer {

// (error, detail, key): error 0 or -600614; detail 0, the server's code or
// -600614; key only on success.
using DecryptKeyCallback =
    std::function<void(int error, int detail, const std::shared_ptr<knet::utils::AESCrypt::Param>& key)>;

// Turns the secret key id a download response names into its AES key.
class TransferAESDecryptor {
public:
    virtual ~TransferAESDecryptor() = default;
    // The callback runs exactly once: at once on an immediate failure,
    // otherwise on the thread that completes the request.
    virtual void requestKey(const std::string& secretKeyId, DecryptKeyCallback callback) = 0;
};

using DecryptorFactory = std::function<std::shared_ptr<TransferAESDecryptor>()>;

// How a cloud request is made and sent: a fresh request object, the first
// path segment of the API ("korrin"), the gateway service and the gateway.
struct CloudRequestContext {
    std::function<std::shared_ptr<knet::gateway::HTTPRequest>()> requestFactory;
    std::string platform;
    std::string serviceName;
    std::shared_ptr<knet::gateway::ServiceGateway> gateway;
};

// Fills `out` for AES-128-CBC with PKCS#7 padding from a key and an IV of
// exactly 32 hex digits each; an empty IV stays 16 zero bytes. Returns the
// bytes decoded from ivHex (16, or 0 for an empty IV); for anything else
// -600614, and `out` cleared.
int makeAesParam(const std::string& keyHex, const std::string& ivHex, knet::utils::AESCrypt::Param& out);

// Reads a decrypt-key reply: (0, 0, key), else (-600614, the server's code
// or 0, empty). Never throws: a reply that is not JSON, has members of
// another type, or a key or IV that is not 32 hex digits gives -600614.
void readDecryptKeyReply(const std::string& body, const DecryptKeyCallback& callback);

// Asks the business cloud for the key: POST /<platform>/skm/v1/getDecryptKey
// with {"secretKeyId": id}. Members are only read after construction.
class BizCloudAESDecryptor : public TransferAESDecryptor {
public:
    static constexpr int64_t kTimeoutMs = 30000;

    explicit BizCloudAESDecryptor(CloudRequestContext context) : context_(std::move(context)) {}
    void requestKey(const std::string& secretKeyId, DecryptKeyCallback callback) override;

private:
    CloudRequestContext context_;
};

}  // namespace kbusiness::transfer
