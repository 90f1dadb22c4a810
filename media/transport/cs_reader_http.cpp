/*
 * Runs one HTTPS GET per Open and Read pair, keeping the connection for the next one where it can.
 * Open picks or creates the client, resets the response state and sets the headers; Read sends the
 * request; the client's callbacks judge the status; IsFinished is polled until the response is
 * complete. Each Open and Close raises generation_, which cuts off callbacks of earlier requests.
 * Close gives the buffer back and drops the connection.
 */
#include "media/transport/cs_reader_http.h"

#include <cctype>
#include <cstdint>
#include <utility>

#include "net/utils/url.h"
#include "util/log/log.h"

namespace kmedia::transport {

namespace {

constexpr const char* kTag = "CSClient";

std::string withoutQuery(const std::string& text) { return text.substr(0, text.find('?')); }

// A "Content-Length" of decimal digits only; -1 for anything else.
int64_t decimalLength(const std::string& text) {
    // Eighteen digits reach at most 999999999999999999, which fits in int64_t, so the loop needs
    // no overflow check.
    if (text.empty() || text.size() > 18) return -1;
    int64_t value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

int32_t statusResult(int64_t status) {
    // Single codes are tested before the ranges that contain them: 404 gives kCSNotFound, while
    // 410 falls through to kCSClientError. Anything outside 200 to 599, such as 101, ends as
    // kCSNoReader.
    if (status == 403) return kCSForbidden;
    if (status == 404) return kCSNotFound;
    if (status == 503) return kCSUnavailable;
    if (status >= 300 && status <= 399) return kCSRedirected;
    if (status >= 400 && status <= 499) return kCSClientError;
    if (status >= 500 && status <= 599) return kCSServerError;
    if (status >= 200 && status <= 299) return 0;
    return kCSNoReader;
}

}  // namespace

CSReaderHTTP::CSReaderHTTP(std::shared_ptr<CSEventDelegate> delegate) : CSReader(std::move(delegate)) {}

CSReaderHTTP::~CSReaderHTTP() {
    if (dropConnection_) dropConnection_();
}

// Open stores this function in dropConnection_ for Close and the destructor to run. A virtual call
// in the destructor would not reach a derived class's override; the stored function does.
void CSReaderHTTP::InstallDropConnection(std::function<void()>& target) {
    target = [this] {
        if (client_) {
            client_->close();
            client_->disconnect();
        }
        client_.reset();
        host_.clear();
        port_ = -1;
    };
}

std::function<void(int32_t)> CSReaderHTTP::ErrorFallback() { return nullptr; }

void CSReaderHTTP::OnResponseHeaders(std::shared_ptr<knet::aio::HTTPClient> /*client*/) {}

std::shared_ptr<knet::aio::HTTPClient> CSReaderHTTP::GetClient(const std::string& key, int32_t port, bool& created) {
    created = false;
    if (client_) {
        bool broken;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            // The server ends a connection after a response it announced as
            // its last, and after an error this reader ended it itself.
            broken = peerCloses_ || (headersReceived_ && !statusOk_);
        }
        // The kept connection serves again only for the same host and port and within kReuseMs of
        // lastUse_, which IsFinished sets: after 58000 ms it is still reused, after 58001 ms it is
        // replaced.
        if (!broken && key == "https://" + host_ && port == port_ && now() - lastUse_ <= kReuseMs) return client_;
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] HTTPReader close Client", static_cast<void*>(this));
        client_->close();
        client_->disconnect();
        client_.reset();
        host_.clear();
        port_ = -1;
    }
    client_ = knet::aio::HTTPClient::create(knet::aio::HTTPClient::kTransportSSL, runnerOptions_);
    created = true;
    return client_;
}

bool CSReaderHTTP::Open(const std::string& url, int64_t start, int64_t size, Callback* callback) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        finished_ = false;
    }
    std::string scheme;
    int port = -1;
    std::string path;
    if (!knet::utils::splitUrl(url, &scheme, &port, &path)) return false;
    int defaultPort = -1;
    const std::string host = knet::utils::defaultPortOfUrl(scheme, &defaultPort);
    if (port == -1) port = defaultPort;
    if (host.empty() || port <= 0) return false;
    requestPath_ = path.empty() ? "/" : path;
    InstallDropConnection(dropConnection_);
    bool created = false;
    auto client = GetClient("https://" + host, port, created);
    if (!client) return false;
    client->close();
    client->setNoRedirect(true);
    if (created) {
        // The certificate always names the host connected to.
        if (auto error = client->setServerWithCN(host, port, host)) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] HTTPReader init error on %s, error code %d",
                              static_cast<void*>(this), withoutQuery(url).c_str(), *error);
            client_.reset();
            return false;
        }
        host_ = host;
        port_ = port;
    }
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // The callbacks below carry this number, so late ones from an earlier request fail the
        // comparison and cannot touch the state reset here.
        generation = ++generation_;
        callback_ = callback;
        headersReceived_ = false;
        statusOk_ = false;
        peerCloses_ = false;
        contentLength_ = 0;
    }
    std::weak_ptr<CSReaderHTTP> weakSelf = weak_from_this();
    std::weak_ptr<knet::aio::HTTPClient> weakClient = client;
    knet::aio::HTTPClientCallbacks callbacks;
    callbacks.onData = [weakSelf, weakClient, generation](const char* data, int /*length*/) {
        if (!data) return;  // body bytes committed to the buffer
        auto self = weakSelf.lock();
        auto c = weakClient.lock();
        if (self && c) self->checkResponse(generation, c);
    };
    // Fetched now because the reader may be gone when an error arrives; the function must then
    // work without it.
    const std::function<void(int32_t)> fallback = ErrorFallback();
    callbacks.onError = [weakSelf, weakClient, generation, fallback](int code) {
        if (!weakClient.lock()) return;
        if (auto self = weakSelf.lock()) {
            self->onTransportError(generation, code);
        } else if (fallback) {
            fallback(code);
        }
    };
    client->setCallbacks(callbacks, false);
    // A reused client may still hold the Range of the previous segment, and this request does not
    // always set its own.
    client->clearHeaders();
    client->setHeader("Connection", "keep-alive");
    // Start 100 with size 50 gives bytes=100-149, as the end is inclusive; with size -1 it gives
    // bytes=100-. Start 0 without a positive size sends no Range and so asks for the whole file.
    if (start > 0 || (start == 0 && size > 0)) {
        std::string range = "bytes=" + std::to_string(start) + "-";
        // An end past the 64-bit range lies past the end of any file: the
        // open-ended range asks for the same bytes.
        if (size > 0 && size - 1 <= INT64_MAX - start) range += std::to_string(start + (size - 1));
        client->setHeader("Range", range);
    }
    start_ = start;
    size_ = size;
    return true;
}

void CSReaderHTTP::onTransportError(uint64_t generation, int32_t code) {
    std::function<void(int32_t)> fallback;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (generation != generation_) return;
        // The call is made with the mutex held, so once IsFinished or Close has cleared callback_,
        // no call is still running. OnReaderError must therefore not enter a method that takes
        // stateMutex_. With no callback, as on a connection idle after IsFinished, the error goes
        // to ErrorFallback outside the lock.
        if (callback_) {
            callback_->OnReaderError(code);
            return;
        }
    }
    fallback = ErrorFallback();
    if (fallback) fallback(code);
}

void CSReaderHTTP::checkResponse(uint64_t generation, const std::shared_ptr<knet::aio::HTTPClient>& client) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Lets one call per request through: the first handles the headers, and later ones return
        // here.
        if (generation != generation_ || headersReceived_) return;
        headersReceived_ = true;
        peerCloses_ = client->getHeader("Connection") == "close";
    }
    OnResponseHeaders(client);
    const int32_t result = statusResult(client->getStatusCode() & 0xffffffff);
    if (result == 0) {
        const std::string header = client->getHeader("Content-Length");
        const int64_t length = decimalLength(header);
        std::lock_guard<std::mutex> lock(stateMutex_);
        statusOk_ = true;
        // A missing or malformed length is stored as 0, the same as an announced zero.
        contentLength_ = length > 0 ? length : 0;
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] ContentLength: %lld", static_cast<void*>(this),
                          static_cast<long long>(contentLength_));
        return;
    }
    // The error page is not media: end the exchange here so that none of
    // its body reaches the event reader's buffer, and leave the connection.
    client->close();
    client->disconnect();
    std::lock_guard<std::mutex> lock(stateMutex_);
    // The lock was released in between, so a Close or a newer Open may have made this response
    // stale.
    if (generation == generation_ && callback_) callback_->OnReaderError(result);
}

int32_t CSReaderHTTP::Read(std::shared_ptr<kutil::container::SystemBuffer> buffer) {
    if (!client_) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] HTTPReader client not found", static_cast<void*>(this));
        return kCSReadFailed;
    }
    // Kept so that detachBody knows the connection was given a buffer to take back.
    body_ = buffer;
    client_->setBodyBuffer(std::move(buffer));
    client_->setReadTimeout(kSendTimeoutMs);
    if (auto error = client_->sendRequest("GET", requestPath_, nullptr, 0)) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] HTTPReader send request error[%d] on %s, %d",
                          static_cast<void*>(this), *error, withoutQuery(requestPath_).c_str(), port_);
        return *error;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] HTTPReader send request OK! %s", static_cast<void*>(this),
                      withoutQuery(requestPath_).c_str());
    return 0;
}

bool CSReaderHTTP::IsFinished() {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (finished_) return true;
        // An error response does not count as finished; the event reader learns of it through
        // OnReaderError.
        if (!body_ || !headersReceived_ || !statusOk_) return false;
    }
    if (!client_ || !client_->responseComplete()) return false;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        finished_ = true;
        callback_ = nullptr;  // no later error reaches the event reader
    }
    lastUse_ = now();
    // The idle limit of 60000 ms is longer than the reuse window of 58000 ms, so GetClient stops
    // handing out the connection before the limit runs out.
    client_->setReadTimeout(kIdleTimeoutMs);
    return true;
}

bool CSReaderHTTP::PeerCloses() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return peerCloses_;
}

void CSReaderHTTP::detachBody() {
    if (client_ && body_) client_->setBodyBuffer(nullptr);
    body_.reset();
}

void CSReaderHTTP::Close() {
    // Must come first: dropConnection_ resets client_, which detachBody needs to take the buffer
    // back.
    detachBody();
    if (dropConnection_) dropConnection_();
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Makes callbacks still under way stale at once, without waiting for another Open.
    ++generation_;
    callback_ = nullptr;
    headersReceived_ = false;
    finished_ = false;
}

std::shared_ptr<void> CSReaderHTTP::LockBuffer() {
    if (!client_ || !client_->transport()) return nullptr;
    // The lock is declared last and so released first, while the transport that holds the mutex is
    // still referenced.
    struct Hold {
        std::shared_ptr<knet::aio::Client> transport;
        std::unique_lock<std::recursive_mutex> lock;
    };
    auto transport = client_->transport();
    auto hold = std::make_shared<Hold>();
    hold->lock = std::unique_lock<std::recursive_mutex>(transport->mutex());
    hold->transport = std::move(transport);
    return hold;
}

}  // namespace kmedia::transport
