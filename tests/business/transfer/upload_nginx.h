#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "tests/net/aio/http_peers.h"
#include "tests/support/test_paths.h"

namespace halvo::test {

// nginx with the upload server (tests/peers/nginx-upload.conf) on port(0):
// /store keeps each body as a file of its own and answers 201 with
// "stored <file>", /refuse answers 413 before reading, /slow never answers
// in time.
class UploadNginx {
public:
    static constexpr const char* kStoredPrefix = "stored ";

    bool start() {
        std::ifstream in(sourceDir() + "/tests/peers/nginx-upload.conf");
        std::stringstream text;
        text << in.rdbuf();
        for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
            if (attempt > 0) nginx_.renewPorts();
            std::string conf = text.str();
            const std::string dir = nginx_.file("");
            replace(conf, "@DIR@", dir.substr(0, dir.size() - 1));
            replace(conf, "@HTTP_PORT@", std::to_string(nginx_.port(0)));
            runCommand({"mkdir", "-p", nginx_.file("bodies")});
            if (nginx_.start(conf, {nginx_.port(0)})) return true;
        }
        return false;
    }
    std::string host() const { return "http://127.0.0.1"; }
    int port() const { return nginx_.port(0); }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port()) + path;
    }
    // The stored file a /store answer names; empty for any other text.
    static std::string storedFile(const std::string& answer) {
        const std::string prefix = kStoredPrefix;
        return answer.compare(0, prefix.size(), prefix) == 0 ? answer.substr(prefix.size()) : std::string();
    }
    std::string uploadLog() const { return readWhole(nginx_.file("upload.log")); }
    HttpNginx& nginx() { return nginx_; }

private:
    static constexpr int kStartAttempts = 3;

    static void replace(std::string& text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }

    HttpNginx nginx_;
};

}  // namespace halvo::test
