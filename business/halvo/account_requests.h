#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json_fwd.hpp>

#include "business/device/json/converters.h"
#include "business/device/json/field.h"
#include "business/device/json/read_status.h"

namespace kbusiness::gateway {
class SMBServiceGateWayContext;
}

namespace kbusiness::HalvoBusiness {
class HalvoProtocolSpec;
}

// Sign-in to the business cloud or to a customer's management server, and
// the account calls of the login and account pages. Every call is one
// platform request on "service.smbCloud"; replies pass the reply check under
// the tag "account".
//
// Threads: every operation may be called on any thread and returns at once.
// Callbacks run on the thread that completes the request (a network runner
// thread), except where an operation says otherwise; each sequence ends with
// exactly one failure call or its last success call. Nothing is logged here
// but the reply check's failure lines: no password, login body, decrypted
// reply, cookie, auth key or business token reaches the log.
namespace kbusiness::HalvoBusiness::account {

constexpr const char* kLogTag = "account";

constexpr const char* kLoginPathV1 = "/korrin/account/v1/app/login";
constexpr const char* kLoginPathV2 = "/korrin/account/v2/app/login";
constexpr const char* kCurrentUserPath = "/korrin/account/v1/getCurrentUser";
constexpr const char* kBizTokenPath = "/korrin/account/v1/getBizToken";
constexpr const char* kLoginKeyPath = "/korrin/account/v1/getEncryptKeyForLogin";
constexpr const char* kResetCodePath = "/korrin/account/v1/getResetPasswordVeriCode";
constexpr const char* kLogoutPath = "/korrin/account/v1/logout";
constexpr const char* kResetPasswordPath = "/korrin/account/v1/resetBusinessAccountPassword";
constexpr const char* kSetOwnPasswordPath = "/korrin/account/v1/setOwnPassword";
// The relay service whose business token a cloud login fetches.
constexpr const char* kRelayServiceId = "korrin.relays";
// The header that names the key of an encrypted login body.
constexpr const char* kLoginKeyHeader = "LoginKeyID";

// Codes of this module besides the reply check's and the platform's own.
//
// A login reply that is not an HTTP response, a business-token reply
// without "result", an empty STUN address, an encrypted reply without a
// body.
constexpr int kMissing = -1;
// The login key is incomplete or unusable: "loginAuthKey" or "loginKeyId"
// missing or empty, no stored auth key, or encryption that yielded nothing.
// Nothing is sent then.
constexpr int kLoginKeyIncomplete = -10101;

// The stages a login callback reports (any other code: the failure of that
// step, with an empty value; nothing follows).
constexpr int kPlatformLoginDone = 0;  // value: the login cookie
constexpr int kCloudLoginAccepted = 1;  // value: the login cookie
constexpr int kCloudBizToken = 2;       // value: the business token
constexpr int kCloudLoginDone = 3;      // value: the STUN address

struct LoginParams {
    std::string username;
    std::string password;
    std::string appType;
    std::string terminalUUID;
};

using LoginCallback = std::function<void(int code, const std::string& value)>;
using CodeCallback = std::function<void(int code)>;
using LoginKeyCallback =
    std::function<void(int code, const std::string& loginAuthKey, const std::string& loginKeyId)>;
using PagesCallback = std::function<void(int code, const std::list<std::string>& pages)>;

struct CloudLoginRequest {
    // Empty for an account of its own; the enterprise's code for a sub-account.
    std::string enterpriseCode;
    LoginParams params;
    LoginCallback callback;
};

struct PlatformLoginRequest {
    int port = 0;
    // Without a scheme.
    std::string host;
    LoginParams params;
    LoginCallback callback;
};

// A text member of decimal digits read as a 64-bit number; any other kind
// or text (a sign, a fraction, an overflow) is refused.
struct DecimalText64 {
    template <class J>
    static device::json::ReadStatus read(J& value, int64_t& member);
    static void write(device::json::Json& out, int64_t member);
};

struct CurrentUserInfo {
    int32_t previewAllowTime = -1;
    int64_t authorityUpdateTime = -1;

    static constexpr const std::string_view kPreview[] = {"result", "previewAllowTime"};
    static constexpr const std::string_view kAuthority[] = {"result", "authorityUpdateTime"};
    static constexpr auto fields = device::json::fieldList(
        device::json::fieldAt(kPreview, &CurrentUserInfo::previewAllowTime),
        device::json::fieldAt<DecimalText64>(kAuthority, &CurrentUserInfo::authorityUpdateTime));
};

using CurrentUserCallback = std::function<void(int code, const CurrentUserInfo& info)>;

// The "result" of a login-key reply; both texts must be JSON strings.
struct LoginKeyReply {
    std::string loginAuthKey;
    std::string loginKeyId;

    static constexpr const std::string_view kAuthKey[] = {"result", "loginAuthKey"};
    static constexpr const std::string_view kKeyId[] = {"result", "loginKeyId"};
    static constexpr auto fields =
        device::json::fieldList(device::json::fieldAt<device::json::StringOnly>(kAuthKey, &LoginKeyReply::loginAuthKey),
                        device::json::fieldAt<device::json::StringOnly>(kKeyId, &LoginKeyReply::loginKeyId));
};

// Where the calls go: the business gateway context (domain, cookie) and the
// platform's module spec record. Both must outlive every callback of the
// calls made with them; the process form uses the process-wide ones.
struct Platform {
    gateway::SMBServiceGateWayContext* context = nullptr;
    HalvoProtocolSpec* spec = nullptr;

    static Platform process();
};

// The login cookie of a "Set-Cookie" value: the part before its first ';'.
std::string loginCookie(const std::string& setCookie);

// Resets the module spec, points the gateway at the business cloud, sends
// the login and, once it is accepted, fetches the business token and the
// STUN address: callback 1, 2, 3 in that order, or a failure.
void cloudLogin(const CloudLoginRequest& request, const Platform& platform = Platform::process());

// Resets the module spec, points the gateway at the management server and
// marks it trusted on first use, reads its module spec and sends the login
// its version asks for (plain, or encrypted after a login-key request).
// A login that ends with 0 pins the certificate its connection saw; a later
// certificate change fails the handshake with the network layer's code.
void platformLogin(const PlatformLoginRequest& request, const Platform& platform = Platform::process());

// (0, info) with the fields the reply holds (-1 where absent); a failure
// gives its code with both fields -1.
void getCurrentUser(const std::string& enterpriseId, CurrentUserCallback callback,
                    const Platform& platform = Platform::process());
// The login callback's form: (kCloudBizToken, token), then the STUN
// address is asked for and, once the relay settings have the token and the
// address, (kCloudLoginDone, address); or a failure at either step.
void getBizToken(const std::string& serviceId, LoginCallback callback,
                 const Platform& platform = Platform::process());
void getEncryptKeyForLogin(LoginKeyCallback callback, const Platform& platform = Platform::process());
void getResetPasswordVeriCode(const std::string& cloudUserName, int accountType, CodeCallback callback,
                              const Platform& platform = Platform::process());
void logout(CodeCallback callback, const Platform& platform = Platform::process());
void resetAccountPassword(const std::string& username, int accountType, const std::string& newPassword,
                          const std::string& veriCode, CodeCallback callback,
                          const Platform& platform = Platform::process());
// Encrypted under the stored auth key when the platform demands encrypted
// logins; kLoginKeyIncomplete (nothing sent) when that key is missing.
void setOwnPassword(const std::string& oldPassword, const std::string& newPassword, CodeCallback callback,
                    const Platform& platform = Platform::process());
// Calls back at once, on the caller's thread, with (-1, empty): no pages
// yet. When the platform offers the page list, the query then runs, and a
// list of at least one page is called back later with (0, pages), on the
// gateway's thread; a failed or empty answer adds nothing.
void fetchUtilityBrowserPages(PagesCallback callback, const Platform& platform = Platform::process());

// The readers of the replies, exposed for their tests. Each gives 0, or
// kCloudReplyUnreadable with the record unchanged.
int readCurrentUser(nlohmann::json& document, CurrentUserInfo& info);
// 0 with both texts, kLoginKeyIncomplete when one is missing or empty.
int readLoginKey(nlohmann::json& document, LoginKeyReply& reply);
// 0 with the token, kMissing without "result".
int readBizToken(nlohmann::json& document, std::string& token);

}  // namespace kbusiness::HalvoBusiness::account
