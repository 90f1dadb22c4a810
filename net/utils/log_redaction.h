#pragma once

#include <string>

// Masking of secrets in texts that are about to be logged: header values,
// URLs and JSON bodies that come from or go to the outside. Every log call
// that prints such text goes through these functions. Stateless and
// reentrant.
namespace knet::utils {

// What a secret is replaced by.
constexpr const char* kRedacted = "***";

// "Cookie", "Set-Cookie", "Authorization", "X-Authorization", "X-Token",
// "Signature", "AUTH-KEY", "Access-Key", "Token", in any case.
bool isSecretHeader(const std::string& name);
// Headers whose value is a URL: "Location", "Content-Location", "Referer",
// in any case.
bool isUrlHeader(const std::string& name);
// The value as it may be logged: kRedacted for a secret header, the URL
// through redactUrl for a URL header, else the value through
// redactValuePairs (a header such as "X-ExtraInfo" carries the account
// token as one of its pieces).
std::string redactHeaderValue(const std::string& name, const std::string& value);
// The text with the value of every "name=value" piece whose name is a
// secret member replaced by kRedacted; pieces are separated by ',', ';',
// '&' or blanks ("Account-Token=***,Term-Id=T1"). Nothing else changes.
std::string redactValuePairs(const std::string& text);

// Member names whose values are secret: password, passwd, old_passwd,
// new_passwd, pwd, ciphertext, stok, token, key, veriCode,
// verification_code, nonce, share_info and shareInfo (a device share's
// information, which carries its share tokens), devPasswd, command (the
// relay agent's command line, which carries the device password and an
// access token), and every name that ends in "password" or
// "token", in any case.
bool isSecretMember(const std::string& name);

// A JSON text with the value of every secret member, at any depth, replaced
// by "***" (a quoted string). Whatever the text is, nothing else changes; a
// text cut short or not JSON at all is masked as far as it can be read, and a
// secret value that runs to the end is masked to the end.
std::string redactBody(const std::string& text);

// A URL without its user-info ("rtsp://***@host/..."), and with the value of
// every "name=value" piece of its path or query whose name is a secret
// member replaced by kRedacted ("/stok=***/ds", "?token=***&a=1").
std::string redactUrl(const std::string& url);

// A text (a log line, a reply body) with the user-info of every URL in it
// masked: whatever stands between a "://" (or the ":\/\/" of a JSON text
// that escapes its slashes) and the last '@' before the next '/' (or the
// end) becomes kRedacted. That is the user-info a URL's reader takes, so a
// password with '?', '#', quotes or blanks in it is masked whole; text
// after a URL without a path may be masked with it up to such an '@'.
// Nothing else changes.
std::string redactUserInfo(const std::string& text);

}  // namespace knet::utils
