#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "business/device/device_response.h"
#include "business/device/login_reply.h"
#include "net/gateway/device_generic_config_request.h"

// The login exchange of a device reached directly: the probe, the reading of
// the device's login replies, the credential body with its password forms,
// and the test that tells a reply asks for a login. When each is sent, and
// what happens to the token, is the request channel's business
// (DeviceRequestImpl). Stateless; every function may run on any thread.
namespace kbusiness::device {

// Device codes of the exchange.
// Not logged in, or credentials wanted (the probe's answer), or refused.
constexpr int32_t kDeviceNotLoggedIn = -40401;
// A request refused although it carried a token.
constexpr int32_t kDeviceSessionRefused = -40409;
constexpr int32_t kDeviceSessionInvalid = -40209;
// Credentials wanted again (a refused credential login).
constexpr int32_t kDeviceCredentialsAgain = -40414;
// In "data" / "code": logins are locked for "sec_left" seconds.
constexpr int32_t kDeviceLoginLocked = -40404;

// Longest login token accepted from a device (the bound of every token
// that goes into a request path).
using knet::gateway::kMaxTokenLength;

// What the caller does after a login reply was read; the outcome is also
// read as its number (0, 1, 2).
enum LoginOutcome : int32_t {
    kGoOn = 0,      // send the credentials when asked for, else stop with the reply's code
    kToken = 1,     // store the reply's "stok" as the device's token
    kRejected = 2,  // the credentials were refused
};

// {"method":"do","login":{}}, or with "username":"admin" inside the login
// object when `loginUser` is 1.
std::string buildLoginProbe(int32_t loginUser);

// True for a reply that arrived (code 0) with a JSON body whose
// "error_code" (read by readReplyCode; another kind counts as 0) is -40401,
// -40409 or -40209.
bool needsLogin(const DeviceResponse& reply);

// A token may go into a request path ("/stok=<token>/ds"): the device
// configuration service's own check, so that a token the login keeps is
// one the service sends.
using knet::gateway::isPathSafeToken;

// Reads a login reply that arrived (a reply with another code is left as it
// is: kGoOn). The body is percent-decoded, parsed and read into
// `loginReply`, and the reply then carries the device's "error_code":
//  - credentials wanted (-40401, -40414): with "data" / "code" -40404 the
//    device refuses attempts: `needCredentials` is cleared, kGoOn. Else
//    the form is chosen (encryptType: 3 when "3" is offered, else 2 when
//    "2" is, else 1); a reply to credentials (`needCredentials` set) gives
//    kRejected, and clears the flag after -40414; a reply to the probe sets
//    the flag, kGoOn;
//  - any other code: a success only with code 0, the group "root" and a
//    path-safe token (kToken; the reply keeps code 0). Code 0 otherwise
//    gives error::kLoginFailed; another code with the group "root" keeps
//    the device's code, without it error::kLoginFailed; all kGoOn.
// A body that is not JSON reads as nothing (code 0, no group).
LoginOutcome parseLoginReply(DeviceResponse& reply, bool& needCredentials, LoginReply& loginReply);

// The credential body for the offer in `loginReply`:
// {"login":{"encrypt_type","md5_encrypt_type","password","username"},
// "method":"do"}, compact, every value a JSON string. The password value:
// "no_password" for an empty password; else the MD5 hex of password ":"
// nonce when "md5_encrypt_type" is above 0 or form 3 was chosen; the
// Base64 RSA block of the scrambled password ":" nonce under the device's
// key for form 2; the scrambled password for form 1; percent-encoded.
// The empty text (no body) when form 2 or 3 was chosen and the device sent
// no key, when the RSA form's key is unusable (DeviceLoginKey), or when the
// RSA step fails: a device that offers those forms never gets the scrambled
// password instead. The MD5 form reads no key, so an unusable one does not
// keep it from going.
std::string buildLoginBody(const LoginReply& loginReply, const std::string& username,
                           const std::string& password);

}  // namespace kbusiness::device
