#pragma once

#include <map>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace halvo::test {

// apache2 with mod_auth_digest on 127.0.0.1 at a free port, serving static
// files below "/stream" to one account. The password file is written from
// `md5sum` of "user:realm:password", so the caller decides which form of the
// password the server expects. With queryHack, a Digest answer that signs
// the path without its query is accepted (AuthDigestEnableQueryStringHack).
class DigestWebServer {
public:
    static constexpr const char* kRealm = "camera";

    // `files`: path below the document root ("stream/video/h264") to content.
    bool start(const std::string& user, const std::string& password,
               const std::map<std::string, std::string>& files, bool queryHack);
    int port() const { return port_; }
    // Why start failed.
    const std::string& error() const { return error_; }
    static bool available();

private:
    TempDir dir_;
    ChildProcess process_;
    int port_ = -1;
    std::string error_;
};

}  // namespace halvo::test
