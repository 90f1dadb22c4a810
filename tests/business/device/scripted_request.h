#pragma once

// A request channel without a wire, for the request families' tests: every
// send is recorded with the state of the parameter record it went out with,
// and answered from a queue of scripted replies ({"error_code":0} when the
// queue is empty). A scripted login reply stands for a channel with a login
// exchange of its own; without one the base class's login answers.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "business/device/device_comm_param.h"
#include "business/device/device_request.h"

namespace halvo::test::device {

class ScriptedRequest : public kbusiness::device::DeviceRequest {
public:
    struct Sent {
        std::string text;
        bool specDevConf = false;
        std::shared_ptr<std::string> veriCode;
        std::string token;
    };

    explicit ScriptedRequest(std::shared_ptr<kbusiness::device::DeviceCommParam> param =
                                 std::make_shared<kbusiness::device::DeviceCommParam>())
        : DeviceRequest(std::move(param)) {}

    static std::shared_ptr<ScriptedRequest> make() { return std::make_shared<ScriptedRequest>(); }

    ScriptedRequest& reply(std::string body, int code = 0) {
        kbusiness::device::DeviceResponse r;
        r.code = code;
        r.body = std::move(body);
        replies_.push_back(std::move(r));
        return *this;
    }

    kbusiness::device::DeviceResponse send(const std::string& text, int flag, int timeoutMs) override {
        flags.push_back({flag, timeoutMs});
        auto param = getCommParam();
        Sent s;
        s.text = text;
        if (param) {
            s.specDevConf = param->specDevConf;
            s.veriCode = param->veriCode;
            s.token = param->token();
        }
        sent.push_back(std::move(s));
        if (replies_.empty()) return reply("{\"error_code\":0}").take();
        return take();
    }
    uint32_t sendAsync(const std::string&, Callback, int, int) override { return 0; }
    int getRequestId() override { return 0; }

    kbusiness::device::DeviceResponse login() override {
        ++logins;
        if (!loginReply) return DeviceRequest::login();
        return *loginReply;
    }

    // The texts sent, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Sent& s : sent) out.push_back(s.text);
        return out;
    }

    std::vector<Sent> sent;
    std::vector<std::pair<int, int>> flags;
    std::optional<kbusiness::device::DeviceResponse> loginReply;
    int logins = 0;

private:
    kbusiness::device::DeviceResponse take() {
        auto r = std::move(replies_.front());
        replies_.pop_front();
        return r;
    }

    std::deque<kbusiness::device::DeviceResponse> replies_;
};

}  // namespace halvo::test::device
