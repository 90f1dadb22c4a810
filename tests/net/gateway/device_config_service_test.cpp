// The device configuration service against the simulated camera on
// 127.0.0.1: the direct HTTP road, the limit of two requests per device with
// its priority order, cancels, refusals, and the cloud roads through
// protocol objects of the test's own.

#include "net/gateway/device_config_service.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>
#include <unordered_map>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/aio/aio_error.h"
#include "net/aio/http_error.h"
#include "net/gateway/device_config_request.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/http_response.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/smb_device_config_request.h"
#include "tests/net/gateway/gateway_test_support.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::LogCapture;
using halvo::test::Simulator;
using halvo::test::TempDir;
using halvo::test::gateway::Completion;
using halvo::test::gateway::Completions;
using halvo::test::gateway::Gate;
using knet::gateway::DeviceCloudCacheProtocol;
using knet::gateway::DeviceConfigRequest;
using knet::gateway::DeviceConfigService;
using knet::gateway::DeviceGenericConfigRequest;
using knet::gateway::DevicePassthroughProtocol;
using knet::gateway::Error;
using knet::gateway::HTTPRequest;
using knet::gateway::HTTPResponse;
using knet::gateway::Request;
using knet::gateway::RequestDelegate;
using knet::gateway::ServiceGateway;
using knet::gateway::SMBDeviceConfigRequest;
using nlohmann::json;
namespace error = knet::gateway::error;

constexpr const char* kService = "service.device";
// Long enough that a request started behind it is seen to wait, short
// enough to keep the suite quick.
constexpr int kSlowMs = 1500;

// Sections of the camera's "probe" module that the requests ask for: the
// name says how the camera answers (rules below).
json cameraScenario() {
    json probe = json::object();
    for (const char* name : {"slow1", "slow2", "slow3", "fast1", "fast2", "fast3", "fast4", "fast5",
                             "stall", "broken"}) {
        probe[name] = {{"label", name}};
    }
    return {
        {"modules", {{"probe", probe}}},
        {"rules", json::array({
                      {{"match", {{"body_contains", "\"slow"}}}, {"delay_ms", kSlowMs}},
                      {{"match", {{"body_contains", "\"stall\""}}}, {"delay_ms", 20000}},
                      {{"match", {{"body_contains", "\"broken\""}}},
                       {"status", 500},
                       {"raw", "<html>internal error</html>"}},
                  })},
    };
}

std::string probeBody(const std::string& section) {
    return json({{"method", "get"}, {"probe", {{"name", section}}}}).dump();
}

// The section a reply or logged request names, "" when none.
std::string sectionOf(const std::string& text) {
    json value = json::parse(text, nullptr, false);
    if (!value.is_object() || !value.contains("probe") || !value["probe"].is_object()) return "";
    const json& probe = value["probe"];
    if (probe.contains("name") && probe["name"].is_string()) return probe["name"];
    return probe.empty() ? "" : probe.begin().key();
}

// A cloud protocol of the test's own: records what it is given and answers
// at once, or holds the delegate until the test answers from its thread.
class FakeProtocol : public DevicePassthroughProtocol, public DeviceCloudCacheProtocol {
public:
    struct Call {
        uint32_t id = 0;
        std::shared_ptr<Request> request;
        RequestDelegate delegate;
    };

    explicit FakeProtocol(bool hold, int32_t immediateCode = 0)
        : hold_(hold), immediateCode_(immediateCode) {}

    int32_t send(uint32_t id, std::shared_ptr<Request> request, RequestDelegate delegate) override {
        std::unique_lock<std::mutex> lock(mutex_);
        calls_.push_back(Call{id, request, delegate});
        cond_.notify_all();
        if (hold_) return 0;
        lock.unlock();
        if (immediateCode_ != 0) {
            delegate.completeWithError(id, Error(immediateCode_));
            return immediateCode_;
        }
        auto response = std::make_shared<HTTPResponse>(
            200, std::unordered_map<std::string, std::string>{{"X-Cloud", "1"}});
        delegate.complete(id, Error(0), response, std::make_shared<std::string>("cloud reply"));
        return 0;
    }

    bool waitForCalls(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, halvo::test::gateway::kPatience,
                              [&] { return calls_.size() >= count; });
    }
    Call call(size_t index) {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.at(index);
    }

private:
    const bool hold_;
    const int32_t immediateCode_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<Call> calls_;  // guarded by mutex_
};

class DeviceConfigServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir_.file("camera.json")) << cameraScenario().dump();
        std::vector<std::string> args = {"--scenario", dir_.file("camera.json")};
        for (const std::string& arg : cameraArgs()) args.push_back(arg);
        ASSERT_TRUE(camera_.start(args)) << camera_.error();
        port_ = camera_.port("http");
        ASSERT_GT(port_, 0);
        service_ = DeviceConfigService::create();
        ASSERT_TRUE(gateway_.start());
        gateway_.registerService(kService, service_);
    }

    void TearDown() override { gateway_.stop(); }

    virtual std::vector<std::string> cameraArgs() { return {"--coap-port", "-1"}; }

    std::shared_ptr<DeviceConfigRequest> direct(const std::string& section,
                                                const std::string& deviceId = "SIMCAM0001") {
        auto request = std::make_shared<DeviceConfigRequest>();
        request->deviceId = deviceId;
        request->deviceHost = "127.0.0.1";
        request->port = port_;
        request->body = std::make_shared<std::string>(probeBody(section));
        return request;
    }

    uint32_t send(std::shared_ptr<Request> request, int tag = ServiceGateway::kDefaultTag) {
        return gateway_.sendRequestDelegate(kService, std::move(request), tag,
                                            RequestDelegate(completions_.handler()));
    }

    // Completions in the order their handlers ran, as reply sections.
    std::vector<std::string> completedSections() {
        std::vector<std::string> sections;
        for (const Completion& c : completions_.all()) {
            sections.push_back(c.body ? sectionOf(*c.body) : std::string("<none>"));
        }
        return sections;
    }

    // The camera's requests in arrival order, as sections.
    std::vector<std::string> arrivals(size_t count) {
        std::vector<std::string> sections;
        for (const std::string& line : camera_.waitForLogLines(count)) {
            json entry = json::parse(line, nullptr, false);
            sections.push_back(entry.is_object() && entry["body"].is_string()
                                   ? sectionOf(entry["body"].get<std::string>())
                                   : std::string());
        }
        return sections;
    }

    json cameraEntry(size_t index) {
        auto lines = camera_.waitForLogLines(index + 1);
        return lines.size() > index ? json::parse(lines[index], nullptr, false) : json();
    }

    static size_t indexOf(const std::vector<std::string>& list, const std::string& value) {
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i] == value) return i;
        }
        return list.size();
    }

    TempDir dir_;
    Simulator camera_{Simulator::Kind::Camera};
    int port_ = 0;
    Completions completions_;
    ServiceGateway gateway_;
    std::shared_ptr<DeviceConfigService> service_;
};

// ---- The direct HTTP road ----

struct PathCase {
    const char* name;
    const char* token;
    const char* path;
};

class DeviceConfigServicePath : public DeviceConfigServiceTest,
                                public testing::WithParamInterface<PathCase> {};

TEST_P(DeviceConfigServicePath, PostsTheBodyAndHandsBackTheReply) {
    auto request = direct("fast1");
    request->token = GetParam().token;
    const uint32_t id = send(request);
    ASSERT_TRUE(completions_.waitFor(1));

    const Completion c = completions_.all()[0];
    EXPECT_EQ(c.id, id);
    EXPECT_EQ(c.error.code, 0);
    auto response = std::dynamic_pointer_cast<HTTPResponse>(c.response);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    ASSERT_TRUE(c.body);
    EXPECT_EQ(json::parse(*c.body)["probe"]["fast1"]["label"], "fast1");

    json entry = cameraEntry(0);
    EXPECT_EQ(entry["method"], "POST");
    EXPECT_EQ(entry["path"], GetParam().path);
    EXPECT_EQ(entry["body"], *request->body);
    EXPECT_EQ(entry["reply"], *c.body);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceConfigServicePath,
                         testing::Values(PathCase{"NoToken", "", "/"},
                                         PathCase{"Token", "sim-token", "/stok=sim-token/ds"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceConfigServiceTest, HeadersKeepTheCallersAgentButNotItsFraming) {
    auto plain = direct("fast1");
    auto ownAgent = direct("fast2");
    ownAgent->headers = {{"User-Agent", "TestAgent/1"},
                         {"Content-Type", "text/plain"},
                         {"Connection", "keep-alive"},
                         {"X-Extra", "yes"}};
    send(plain);
    ASSERT_TRUE(completions_.waitFor(1));
    send(ownAgent);
    ASSERT_TRUE(completions_.waitFor(2));

    struct Expect {
        const char* agent;
        const char* extra;
    };
    const Expect expected[] = {{"Quorvex_APP", nullptr}, {"TestAgent/1", "yes"}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        json headers = cameraEntry(i)["headers"];
        EXPECT_EQ(headers["User-Agent"], expected[i].agent);
        EXPECT_EQ(headers["Content-Type"], "application/json; charset=UTF-8");
        EXPECT_EQ(headers["Connection"], "close");
        if (expected[i].extra) {
            EXPECT_EQ(headers["X-Extra"], expected[i].extra);
        }
    }
}

TEST_F(DeviceConfigServiceTest, ErrorStatusReachesTheHandlerAsAnAnswer) {
    send(direct("broken"));
    ASSERT_TRUE(completions_.waitFor(1));
    const Completion c = completions_.all()[0];
    EXPECT_EQ(c.error.code, 0);
    auto response = std::dynamic_pointer_cast<HTTPResponse>(c.response);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 500);
    ASSERT_TRUE(c.body);
    EXPECT_EQ(*c.body, "<html>internal error</html>");
}

TEST_F(DeviceConfigServiceTest, TransportFailuresReachTheHandler) {
    // A device that stops answering ends with the read time-out; a closed
    // port with the connect failure.
    auto stalled = direct("stall", "STALLED");
    stalled->timeoutMs = 300;
    auto closed = direct("fast1", "CLOSED");
    closed->port = halvo::test::freePort();
    const uint32_t stalledId = send(stalled);
    const uint32_t closedId = send(closed);
    ASSERT_TRUE(completions_.waitFor(2));
    EXPECT_EQ(completions_.of(stalledId).at(0).error.code, knet::aio::error::kTimeout);
    EXPECT_LT(completions_.of(closedId).at(0).error.code, 0);
    EXPECT_FALSE(completions_.of(closedId).at(0).body);
}

// A device that takes every request and answers it byte by byte: a 200
// head, then one drip of body every kByteIntervalMs on each connection,
// until the client closes or the device goes. Every read brings bytes, so a
// read time-out alone never ends such an exchange.
class TricklingDevice {
public:
    static constexpr int kByteIntervalMs = 100;

    TricklingDevice(std::string head, std::string drip)
        : head_(std::move(head)), drip_(std::move(drip)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(listener_, 16) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
        thread_ = std::thread([this] { run(); });
    }

    ~TricklingDevice() {
        stop_.store(true);
        thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }

    // 0 when the listener could not be opened.
    int port() const { return port_; }

private:
    struct Connection {
        int fd = -1;
        std::string head;
        bool answering = false;
    };

    void run() {
        kutil::threads::setThreadName("trickling-device");
        std::vector<Connection> connections;
        auto nextByte = std::chrono::steady_clock::now();
        while (!stop_.load()) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
            (void)::poll(fds.data(), fds.size(), kByteIntervalMs);
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    Connection c;
                    c.fd = fd;
                    connections.push_back(std::move(c));
                }
            }
            const bool byteDue = std::chrono::steady_clock::now() >= nextByte;
            if (byteDue) nextByte += std::chrono::milliseconds(kByteIntervalMs);
            std::vector<Connection> kept;
            for (size_t i = 0; i < connections.size(); ++i) {
                Connection& c = connections[i];
                bool open = true;
                if (i + 1 < fds.size() && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
                    open = readRequest(c);
                }
                if (open && c.answering && byteDue) {
                    open = ::send(c.fd, drip_.data(), drip_.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                           static_cast<ssize_t>(drip_.size());
                }
                if (open) {
                    kept.push_back(c);
                } else {
                    ::close(c.fd);
                }
            }
            connections = std::move(kept);
        }
        for (const Connection& c : connections) ::close(c.fd);
    }

    // Reads what the client sent; answers the head once the request's head
    // is in. False when the client has gone.
    bool readRequest(Connection& c) const {
        char buffer[4096];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (c.answering) return true;  // the request's body: not needed
        c.head.append(buffer, size_t(n));
        if (c.head.find("\r\n\r\n") == std::string::npos) return true;
        c.answering = true;
        return ::send(c.fd, head_.data(), head_.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(head_.size());
    }

    const std::string head_;
    const std::string drip_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// How a trickling answer frames its body, and the drip it sends each time.
// The client holds a length-framed body back until it is whole, and takes
// chunked and close-framed ones in as they come.
struct TrickleCase {
    const char* name;
    const char* head;
    const char* drip;
};

class DeviceConfigServiceTrickle : public DeviceConfigServiceTest,
                                   public testing::WithParamInterface<TrickleCase> {};

TEST_P(DeviceConfigServiceTrickle, AnswerEndsAtItsDeadlineAndFreesItsSlot) {
    TricklingDevice device(GetParam().head, GetParam().drip);
    ASSERT_GT(device.port(), 0);
    auto trickling = [&] {
        auto request = direct("fast1");
        request->port = device.port();
        request->timeoutMs = 300;
        return request;
    };
    const uint32_t single = send(trickling());
    ASSERT_TRUE(completions_.waitFor(1));
    EXPECT_EQ(completions_.of(single).at(0).error.code, knet::aio::error::kTimeout);
    EXPECT_FALSE(completions_.of(single).at(0).body);

    // Three of them take both slots of the device and then the freed one;
    // the camera's request behind them still gets its turn.
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(send(trickling()));
    const uint32_t answered = send(direct("fast2"));
    ASSERT_TRUE(completions_.waitFor(5));
    for (uint32_t id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(completions_.of(id).at(0).error.code, knet::aio::error::kTimeout);
    }
    const Completion last = completions_.of(answered).at(0);
    EXPECT_EQ(last.error.code, 0);
    ASSERT_TRUE(last.body);
    EXPECT_EQ(sectionOf(*last.body), "fast2");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceConfigServiceTrickle,
    testing::Values(
        TrickleCase{"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "x"},
        TrickleCase{"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                    "1\r\nx\r\n"},
        TrickleCase{"UntilClose", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", "x"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The direct CoAP road ----

constexpr const char* kAesKey = "k3y-0f-the-t3st!";  // 16 bytes
constexpr const char* kAesIv = "1v-0f-the-t3st!!";   // 16 bytes

struct CoAPCase {
    const char* name;
    const char* cameraMode;  // --aes-mode of the camera; nullptr: plain datagrams
    int32_t mode;            // AESCrypt mode of the request
};

class DeviceConfigServiceCoAP : public DeviceConfigServiceTest,
                                public testing::WithParamInterface<CoAPCase> {
protected:
    std::vector<std::string> cameraArgs() override {
        if (!GetParam().cameraMode) return {};
        return {"--aes-mode", GetParam().cameraMode, "--aes-key", kAesKey, "--aes-iv", kAesIv};
    }

    std::shared_ptr<DeviceConfigRequest> overCoAP(const std::string& section, const char* key) {
        auto request = direct(section);
        request->transport = DeviceGenericConfigRequest::kTransportCoAP;
        request->port = camera_.port("coap");
        if (GetParam().cameraMode) {
            auto crypt = std::make_shared<knet::utils::AESCrypt::Param>();
            crypt->setKey(key, 16);
            crypt->setIv(kAesIv, 16);
            crypt->mode = GetParam().mode;
            request->coapCrypt = crypt;
        }
        return request;
    }
};

TEST_P(DeviceConfigServiceCoAP, RequestAndReplyTravelInDatagrams) {
    auto request = overCoAP("fast1", kAesKey);
    const uint32_t id = send(request);
    ASSERT_TRUE(completions_.waitFor(1));
    const Completion c = completions_.all()[0];
    EXPECT_EQ(c.id, id);
    EXPECT_EQ(c.error.code, 0);
    EXPECT_FALSE(c.response);
    ASSERT_TRUE(c.body);
    EXPECT_EQ(json::parse(*c.body)["probe"]["fast1"]["label"], "fast1");
    json entry = cameraEntry(0);
    EXPECT_EQ(entry["road"], "coap");
    EXPECT_EQ(entry["action"], "answered");
    EXPECT_EQ(entry["body"], *request->body);
}

TEST_P(DeviceConfigServiceCoAP, UnreadableRequestEndsWithTheTimeOut) {
    if (!GetParam().cameraMode) GTEST_SKIP() << "plain datagrams always read";
    auto request = overCoAP("fast1", "another-key-here");
    request->timeoutMs = 500;
    send(request);
    ASSERT_TRUE(completions_.waitFor(1));
    EXPECT_EQ(completions_.all()[0].error.code, knet::aio::error::kTimeout);
    // A block mode fails its padding check; a stream mode reads noise.
    const json action = cameraEntry(0)["action"];
    EXPECT_TRUE(action == "undecryptable" || action == "unparsable") << action;
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceConfigServiceCoAP,
                         testing::Values(CoAPCase{"Plain", nullptr, -1},
                                         CoAPCase{"Ecb", "ecb", knet::utils::AESCrypt::ModeECB},
                                         CoAPCase{"Cbc", "cbc", knet::utils::AESCrypt::ModeCBC},
                                         CoAPCase{"Cfb", "cfb", knet::utils::AESCrypt::ModeCFB128},
                                         CoAPCase{"Ofb", "ofb", knet::utils::AESCrypt::ModeOFB}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Refusals ----

struct RefusalCase {
    const char* name;
    std::function<std::shared_ptr<Request>(int port)> make;
    int32_t code;
};

class DeviceConfigServiceRefusal : public DeviceConfigServiceTest,
                                   public testing::WithParamInterface<RefusalCase> {};

TEST_P(DeviceConfigServiceRefusal, CompletesAtOnceWithTheCode) {
    send(GetParam().make(port_));
    ASSERT_TRUE(completions_.waitFor(1));
    const Completion c = completions_.all()[0];
    EXPECT_EQ(c.error.code, GetParam().code);
    EXPECT_EQ(c.thread, "ServiceGateway");
    EXPECT_FALSE(c.body);
    EXPECT_TRUE(camera_.logLines().empty());
}

std::shared_ptr<DeviceConfigRequest> toCamera(int port) {
    auto request = std::make_shared<DeviceConfigRequest>();
    request->deviceId = "D1";
    request->deviceHost = "127.0.0.1";
    request->port = port;
    request->body = std::make_shared<std::string>(probeBody("fast1"));
    return request;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceConfigServiceRefusal,
    testing::Values(RefusalCase{"NotADeviceRequest",
                                [](int) { return std::make_shared<HTTPRequest>(); },
                                error::kWrongRequest},
                    RefusalCase{"NoKey",
                                [](int port) {
                                    auto r = toCamera(port);
                                    r->deviceId.clear();
                                    r->deviceHost.clear();
                                    r->mode = DeviceGenericConfigRequest::kModeCloudCache;
                                    return r;
                                },
                                error::kNotSendable},
                    RefusalCase{"BusinessLineDeviceRoad",
                                [](int port) {
                                    auto r = std::make_shared<SMBDeviceConfigRequest>();
                                    r->deviceId = "D1";
                                    r->deviceHost = "127.0.0.1";
                                    r->port = port;
                                    return r;
                                },
                                error::kNotSendable},
                    RefusalCase{"PassthroughWithoutProtocol",
                                [](int port) {
                                    auto r = toCamera(port);
                                    r->mode = DeviceGenericConfigRequest::kModePassthrough;
                                    r->cloudDeviceId = "C1";
                                    return r;
                                },
                                error::kWrongRequest},
                    RefusalCase{"CacheWithoutProtocol",
                                [](int port) {
                                    auto r = toCamera(port);
                                    r->mode = DeviceGenericConfigRequest::kModeCloudCache;
                                    return r;
                                },
                                error::kWrongRequest},
                    RefusalCase{"UnknownRoad",
                                [](int port) {
                                    auto r = toCamera(port);
                                    r->mode = 9;
                                    return r;
                                },
                                error::kWrongRequest},
                    RefusalCase{"UnknownTransport",
                                [](int port) {
                                    auto r = toCamera(port);
                                    r->transport = 7;
                                    return r;
                                },
                                error::kWrongRequest},
                    RefusalCase{"PortRefusedByTheClient",
                                [](int) {
                                    auto r = toCamera(0);
                                    r->port = 70000;
                                    return r;
                                },
                                knet::aio::error::kBadParameter},
                    RefusalCase{"CoAPAddressNotALiteral",
                                [](int port) {
                                    auto r = toCamera(port);
                                    r->transport = DeviceGenericConfigRequest::kTransportCoAP;
                                    r->deviceHost = "localhost";
                                    return r;
                                },
                                knet::aio::error::kBadParameter},
                    // Tokens come from devices and cloud lists: one that is
                    // not path-safe never reaches the device.
                    RefusalCase{"TokenWithABlank",
                                [](int port) {
                                    auto r = toCamera(port);
                                    r->token = "bad token";
                                    return r;
                                },
                                error::kNotSendable},
                    RefusalCase{"TokenLeavingItsSegment",
                                [](int port) {
                                    auto r = toCamera(port);
                                    r->token = "x/../../cgi-bin/admin";
                                    return r;
                                },
                                error::kNotSendable},
                    RefusalCase{"TokenWithAQuery",
                                [](int port) {
                                    auto r = toCamera(port);
                                    r->token = "t?debug=1";
                                    return r;
                                },
                                error::kNotSendable},
                    RefusalCase{"TokenWithAnEscape",
                                [](int port) {
                                    auto r = toCamera(port);
                                    r->token = "%2e%2e";
                                    return r;
                                },
                                error::kNotSendable},
                    RefusalCase{"TokenTooLong",
                                [](int port) {
                                    auto r = toCamera(port);
                                    r->token = std::string(knet::gateway::kMaxTokenLength + 1, 't');
                                    return r;
                                },
                                error::kNotSendable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceConfigServiceTest, CancelledBeforeAdmissionIsDroppedSilently) {
    LogCapture log;
    auto cancelled = direct("fast1");
    cancelled->markCancelled();
    const uint32_t dropped = send(cancelled);
    send(direct("fast2"));
    ASSERT_TRUE(completions_.waitFor(1));
    EXPECT_TRUE(completions_.of(dropped).empty());
    EXPECT_EQ(completedSections(), std::vector<std::string>{"fast2"});
    EXPECT_NE(log.take().find("{DCS}send request drop cancalled request"), std::string::npos);
}

// ---- Two in flight per device, by priority ----

TEST_F(DeviceConfigServiceTest, ThirdRequestOfADeviceWaitsForASlot) {
    LogCapture log;
    send(direct("slow1"));
    send(direct("slow2"));
    send(direct("fast1"));
    ASSERT_TRUE(completions_.waitFor(3));

    // Unlimited, the quick request would have been answered first.
    const auto done = completedSections();
    EXPECT_GT(indexOf(done, "fast1"), std::min(indexOf(done, "slow1"), indexOf(done, "slow2")));
    EXPECT_EQ(arrivals(3).back(), "fast1");
    const std::string lines = log.take();
    EXPECT_NE(lines.find("{DCS}Enqueue request("), std::string::npos);
    EXPECT_NE(lines.find("for key[SIMCAM0001]"), std::string::npos);
}

struct KeyCase {
    const char* name;
    const char* busyId;   // device id of the two slow requests ("" for address only)
    const char* thirdId;  // device id of the quick one
    bool thirdWaits;
};

class DeviceConfigServiceKeys : public DeviceConfigServiceTest,
                                public testing::WithParamInterface<KeyCase> {};

TEST_P(DeviceConfigServiceKeys, RequestsShareSlotsOnlyUnderOneKey) {
    send(direct("slow1", GetParam().busyId));
    send(direct("slow2", GetParam().busyId));
    send(direct("fast1", GetParam().thirdId));
    ASSERT_TRUE(completions_.waitFor(3));
    const auto done = completedSections();
    const bool waited =
        indexOf(done, "fast1") > std::min(indexOf(done, "slow1"), indexOf(done, "slow2"));
    EXPECT_EQ(waited, GetParam().thirdWaits);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceConfigServiceKeys,
                         testing::Values(KeyCase{"SameId", "D1", "D1", true},
                                         KeyCase{"SameAddressNoIds", "", "", true},
                                         // The address alone is another key than the id.
                                         KeyCase{"IdAgainstAddress", "D1", "", false},
                                         KeyCase{"OtherId", "D1", "D2", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceConfigServiceTest, HigherPriorityStartsFirstAndEqualOnesInArrivalOrder) {
    // "stall" holds one slot for the rest of the test (the service answers
    // it when it goes); slow1 frees the other after a while, and the three
    // waiting requests then pass through that one slot one after another.
    auto holder = direct("stall");
    holder->timeoutMs = 60000;
    send(holder);
    send(direct("slow1"));
    send(direct("fast1"), 1);
    send(direct("fast2"), 1);
    send(direct("fast3"), 2);
    ASSERT_TRUE(completions_.waitFor(4));

    const auto order = arrivals(5);
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 2),
              (std::set<std::string>{"stall", "slow1"}));
    EXPECT_EQ(std::vector<std::string>(order.begin() + 2, order.end()),
              (std::vector<std::string>{"fast3", "fast1", "fast2"}));
}

TEST_F(DeviceConfigServiceTest, RequestThatFailsWhenStartedFreesItsSlotForTheNext) {
    send(direct("slow1"));
    send(direct("slow2"));
    auto refused = direct("fast1");
    refused->token = "bad token";
    const uint32_t refusedId = send(refused);
    const uint32_t nextId = send(direct("fast2"));
    ASSERT_TRUE(completions_.waitFor(4));
    EXPECT_EQ(completions_.of(refusedId).at(0).error.code, error::kNotSendable);
    EXPECT_EQ(completions_.of(nextId).at(0).error.code, 0);
    const auto order = arrivals(3);
    EXPECT_EQ(order.size(), 3u);
    EXPECT_EQ(order.back(), "fast2");
}

// ---- Cancels ----

// Polls the captured log until it holds `text` (the worker writes it).
bool waitForLogText(LogCapture& log, std::string& seen, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + halvo::test::gateway::kPatience;
    while (seen.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen += log.take();
    }
    return true;
}

TEST_F(DeviceConfigServiceTest, CancelledWaitingRequestIsNeverStartedNorAnswered) {
    LogCapture log;
    std::string seen;
    send(direct("slow1"));
    send(direct("slow2"));
    const uint32_t waiting = send(direct("fast1"));
    ASSERT_TRUE(waitForLogText(log, seen, "{DCS}Enqueue request("));
    gateway_.cancelRequestById(kService, waiting);
    ASSERT_TRUE(waitForLogText(
        log, seen, "{DCS}successfully cancel request with id[" + std::to_string(waiting) + "]"));
    ASSERT_TRUE(completions_.waitFor(2));
    // One request more goes through once the slots are free.
    send(direct("fast2"));
    ASSERT_TRUE(completions_.waitFor(3));
    EXPECT_TRUE(completions_.of(waiting).empty());
    EXPECT_EQ(indexOf(arrivals(3), "fast1"), 3u);
}

TEST_F(DeviceConfigServiceTest, CancelByRequestRemovesAWaitingOne) {
    LogCapture log;
    std::string seen;
    send(direct("slow1"));
    send(direct("slow2"));
    auto waiting = direct("fast1");
    const uint32_t id = send(waiting);
    ASSERT_TRUE(waitForLogText(log, seen, "{DCS}Enqueue request("));
    gateway_.cancelRequest(kService, waiting);
    ASSERT_TRUE(waitForLogText(log, seen, "{DCS}successfully cancel request[0x"));
    ASSERT_TRUE(completions_.waitFor(2));
    send(direct("fast2"));
    ASSERT_TRUE(completions_.waitFor(3));
    EXPECT_TRUE(completions_.of(id).empty());
}

TEST_F(DeviceConfigServiceTest, CancelledRunningRequestIsDroppedAndItsSlotFreed) {
    LogCapture log;
    std::string seen;
    const uint32_t running = send(direct("slow1"));
    send(direct("slow2"));
    const uint32_t waiting = send(direct("fast1"));
    ASSERT_EQ(arrivals(2).size(), 2u);  // both slow ones are on the wire
    gateway_.cancelRequestById(kService, running);
    ASSERT_TRUE(waitForLogText(log, seen, "{DCS}readable drop callback with cancelled request["));
    ASSERT_TRUE(completions_.waitFor(2));
    EXPECT_TRUE(completions_.of(running).empty());
    EXPECT_EQ(completions_.of(waiting).at(0).error.code, 0);
}

TEST_F(DeviceConfigServiceTest, CancelOfAnUnknownIdIsLoggedAsAFailure) {
    LogCapture log;
    std::string seen;
    gateway_.cancelRequestById(kService, 0x04123456);
    EXPECT_TRUE(waitForLogText(log, seen, "{DCS}fail to cancel request with id[68301910]"));
}

TEST_F(DeviceConfigServiceTest, ReleasedServiceAnswersWhatItStillHolds) {
    send(direct("stall"));
    send(direct("slow1"));
    send(direct("fast1"));
    ASSERT_EQ(arrivals(2).size(), 2u);
    gateway_.unregisterService(kService);
    service_.reset();
    ASSERT_TRUE(completions_.waitFor(3));
    for (const Completion& c : completions_.all()) {
        EXPECT_EQ(c.error.code, error::kServiceNotRegistered);
    }
}

// ---- The cloud roads, through protocol objects ----

class DeviceConfigServiceProtocols : public ::testing::Test {
protected:
    void start(std::shared_ptr<FakeProtocol> passthrough, std::shared_ptr<FakeProtocol> cache) {
        service_ = DeviceConfigService::create();
        service_->setPassthrough(passthrough);
        service_->setCloudCache(cache);
        ASSERT_TRUE(gateway_.start());
        gateway_.registerService(kService, service_);
    }

    void TearDown() override { gateway_.stop(); }

    static std::shared_ptr<DeviceConfigRequest> viaCloud(int mode, const std::string& id = "D1") {
        auto request = std::make_shared<DeviceConfigRequest>();
        request->mode = mode;
        request->deviceId = id;
        request->cloudDeviceId = "CLOUD-" + id;
        request->body = std::make_shared<std::string>(probeBody("fast1"));
        return request;
    }

    uint32_t send(std::shared_ptr<Request> request) {
        return gateway_.sendRequest(kService, std::move(request), completions_.handler());
    }

    Completions completions_;
    ServiceGateway gateway_;
    std::shared_ptr<DeviceConfigService> service_;
};

TEST_F(DeviceConfigServiceProtocols, EachCloudRoadUsesItsProtocolAndPassesTheAnswerOn) {
    auto passthrough = std::make_shared<FakeProtocol>(false);
    auto cache = std::make_shared<FakeProtocol>(false);
    start(passthrough, cache);
    auto viaPassthrough = viaCloud(DeviceGenericConfigRequest::kModePassthrough);
    auto viaCache = viaCloud(DeviceGenericConfigRequest::kModeCloudCache);
    const uint32_t first = send(viaPassthrough);
    const uint32_t second = send(viaCache);
    ASSERT_TRUE(completions_.waitFor(2));

    ASSERT_TRUE(passthrough->waitForCalls(1));
    ASSERT_TRUE(cache->waitForCalls(1));
    EXPECT_EQ(passthrough->call(0).id, first);
    EXPECT_EQ(passthrough->call(0).request, viaPassthrough);
    EXPECT_EQ(cache->call(0).id, second);
    EXPECT_EQ(cache->call(0).request, viaCache);
    for (uint32_t id : {first, second}) {
        const Completion c = completions_.of(id).at(0);
        EXPECT_EQ(c.error.code, 0);
        ASSERT_TRUE(c.body);
        EXPECT_EQ(*c.body, "cloud reply");
        auto response = std::dynamic_pointer_cast<HTTPResponse>(c.response);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->getHeader("X-Cloud"), "1");
    }
}

TEST_F(DeviceConfigServiceProtocols, AnswerFromAnotherThreadKeepsItsErrorAndBody) {
    auto passthrough = std::make_shared<FakeProtocol>(true);
    start(passthrough, nullptr);
    const uint32_t id = send(viaCloud(DeviceGenericConfigRequest::kModePassthrough));
    ASSERT_TRUE(passthrough->waitForCalls(1));
    // A thread of its own: the test's thread keeps its name for the tests after it.
    std::thread answer([&] {
        kutil::threads::setThreadName("cloud-answer");
        passthrough->call(0).delegate.complete(
            id, Error(-80705), nullptr, std::make_shared<std::string>("{\"error_code\":-80705}"));
    });
    answer.join();
    ASSERT_TRUE(completions_.waitFor(1));
    const Completion c = completions_.all()[0];
    EXPECT_EQ(c.error.code, -80705);
    EXPECT_EQ(c.thread, "cloud-answer");
    ASSERT_TRUE(c.body);
    EXPECT_EQ(*c.body, "{\"error_code\":-80705}");
}

TEST_F(DeviceConfigServiceProtocols, ProtocolThatFailsAtOnceStillLetsTheOthersThrough) {
    auto passthrough = std::make_shared<FakeProtocol>(false, error::kPassthroughServiceGone);
    start(passthrough, nullptr);
    for (int i = 0; i < 3; ++i) send(viaCloud(DeviceGenericConfigRequest::kModePassthrough));
    ASSERT_TRUE(completions_.waitFor(3));
    for (const Completion& c : completions_.all()) {
        EXPECT_EQ(c.error.code, error::kPassthroughServiceGone);
    }
}

TEST_F(DeviceConfigServiceProtocols, CancelledRunningPassthroughIsDroppedAndTheNextStarts) {
    LogCapture log;
    std::string seen;
    auto passthrough = std::make_shared<FakeProtocol>(true);
    start(passthrough, nullptr);
    const uint32_t first = send(viaCloud(DeviceGenericConfigRequest::kModePassthrough));
    send(viaCloud(DeviceGenericConfigRequest::kModePassthrough));
    send(viaCloud(DeviceGenericConfigRequest::kModePassthrough));
    ASSERT_TRUE(passthrough->waitForCalls(2));
    gateway_.cancelRequestById(kService, first);
    ASSERT_TRUE(waitForLogText(log, seen, "{DCS}successfully cancel request with id["));
    passthrough->call(0).delegate.complete(first, Error(0), nullptr,
                                           std::make_shared<std::string>("late"));
    EXPECT_NE((seen + log.take()).find("{DCS}passthrough drop callback with cancelled request["),
              std::string::npos);
    // The freed slot goes to the waiting request.
    ASSERT_TRUE(passthrough->waitForCalls(3));
    EXPECT_EQ(completions_.size(), 0u);
}

TEST_F(DeviceConfigServiceProtocols, ProtocolThatIsGoneRefusesTheRoad) {
    auto passthrough = std::make_shared<FakeProtocol>(false);
    start(passthrough, nullptr);
    passthrough.reset();
    send(viaCloud(DeviceGenericConfigRequest::kModePassthrough));
    ASSERT_TRUE(completions_.waitFor(1));
    EXPECT_EQ(completions_.all()[0].error.code, error::kWrongRequest);
}

}  // namespace
