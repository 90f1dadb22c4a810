// A UDT peer for the tests: binds a UDP socket on 127.0.0.1, meets the client
// in rendezvous mode (both sides connect, neither listens) and then plays one
// of three parts:
//
//   http  reads one request head; "GET <--path>" gets the file with a
//         Content-Length, any other request 404; then waits for the client
//         to go
//   send  sends the file as it is, then closes
//   echo  sends back everything it receives until the client goes
//
//   udt_server --peer-port P [--peer-host 127.0.0.1] [--local-port 0]
//              --mode http|send|echo [--file PATH] [--path /file]
//              [--ready-file PATH] [--log PATH] [--linger-ms 30000]
//              [--mss BYTES]
//
// --mss sets the packet size it offers (UDT's own default otherwise). A
// device of the client's size sends packets the client expects, which UDT
// then acknowledges on its timer rather than one by one.
//
// Once its socket is bound it writes "udt=<port>" to the ready file (whole,
// renamed into place). The request log holds one JSON object per line:
// {"event": "connected" | "request" | "sent" | "received" | "closed" | "error", ...}.
//
// It talks to UDT directly and shares no code with the client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <udt/udt.h>

#include "tests/sim/json_line_log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using halvo::sim::jsonText;

constexpr size_t kMaxHead = 65536;

struct Options {
    std::string peerHost = "127.0.0.1";
    int peerPort = -1;
    int localPort = 0;
    std::string mode;
    std::string file;
    std::string path = "/file";
    std::string readyFile;
    std::string logPath;
    int lingerMs = 30000;
    int mss = 0;  // 0: the library's default
};

halvo::sim::JsonLineLog gLog;

void logLine(const std::string& event, const std::string& fields = {}) { gLog.write(event, fields); }

int fail(const std::string& what) {
    logLine("error",
            "\"what\": " + jsonText(what) + ", \"udt\": " + jsonText(UDT::getlasterror_desc()));
    std::fprintf(stderr, "udt_server: %s: %s\n", what.c_str(), UDT::getlasterror_desc());
    return 1;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--peer-host") o.peerHost = v;
        else if (k == "--peer-port") o.peerPort = std::atoi(v.c_str());
        else if (k == "--local-port") o.localPort = std::atoi(v.c_str());
        else if (k == "--mode") o.mode = v;
        else if (k == "--file") o.file = v;
        else if (k == "--path") o.path = v;
        else if (k == "--ready-file") o.readyFile = v;
        else if (k == "--log") o.logPath = v;
        else if (k == "--linger-ms") o.lingerMs = std::atoi(v.c_str());
        else if (k == "--mss") o.mss = std::atoi(v.c_str());
        else return false;
    }
    return o.peerPort > 0 && (o.mode == "http" || o.mode == "send" || o.mode == "echo") &&
           (o.mode == "echo" || !o.file.empty());
}

bool writeReady(const std::string& path, int port) {
    if (path.empty()) return true;
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp);
        out << "udt=" << port << "\n";
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Sends all of `data`; false when the connection broke.
bool sendAll(UDTSOCKET u, const char* data, size_t length) {
    while (length > 0) {
        const int n = UDT::send(u, data, static_cast<int>(std::min<size_t>(length, 1 << 20)), 0);
        if (n == UDT::ERROR) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool sendFile(UDTSOCKET u, const std::string& path, long long* sent) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> block(1 << 20);
    *sent = 0;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize n = in.gcount();
        if (n <= 0) break;
        if (!sendAll(u, block.data(), static_cast<size_t>(n))) return false;
        *sent += n;
    }
    return true;
}

long long fileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<long long>(in.tellg()) : -1;
}

// Reads until the blank line that ends a request head.
bool readHead(UDTSOCKET u, std::string& head) {
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > kMaxHead) return false;
        const int n = UDT::recv(u, buf, sizeof buf, 0);
        if (n == UDT::ERROR || n == 0) return false;
        head.append(buf, static_cast<size_t>(n));
    }
    return true;
}

int serveHttp(UDTSOCKET u, const Options& o) {
    std::string head;
    if (!readHead(u, head)) return fail("no request head");
    const std::string requestLine = head.substr(0, head.find("\r\n"));
    std::string headers = "{";
    std::istringstream lines(head.substr(requestLine.size() + 2));
    std::string line;
    bool first = true;
    while (std::getline(lines, line) && line != "\r") {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        headers += (first ? "" : ", ") + jsonText(line.substr(0, colon)) + ": " + jsonText(value);
        first = false;
    }
    headers += "}";
    logLine("request", "\"line\": " + jsonText(requestLine) + ", \"headers\": " + headers);

    if (requestLine != "GET " + o.path + " HTTP/1.1") {
        const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        if (!sendAll(u, reply.data(), reply.size())) return fail("404 not sent");
        logLine("sent", "\"status\": 404");
    } else {
        const long long size = fileSize(o.file);
        if (size < 0) return fail("no file " + o.file);
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
            std::to_string(size) + "\r\n\r\n";
        long long sent = 0;
        if (!sendAll(u, reply.data(), reply.size()) || !sendFile(u, o.file, &sent))
            return fail("body not sent");
        logLine("sent", "\"status\": 200, \"bytes\": " + std::to_string(sent));
    }
    // The client closes when it has the body; a recv then fails.
    char buf[4096];
    while (UDT::recv(u, buf, sizeof buf, 0) != UDT::ERROR) {}
    return 0;
}

int serveEcho(UDTSOCKET u) {
    std::vector<char> buf(1 << 16);
    long long total = 0;
    for (;;) {
        const int n = UDT::recv(u, buf.data(), static_cast<int>(buf.size()), 0);
        if (n == UDT::ERROR || n == 0) break;
        total += n;
        if (!sendAll(u, buf.data(), static_cast<size_t>(n))) break;
    }
    logLine("received", "\"bytes\": " + std::to_string(total));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: udt_server --peer-port P --mode http|send|echo [--file PATH] ...\n");
        return 2;
    }
    gLog.open(o.logPath);

    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(o.localPort));
    inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
    if (udp < 0 || bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "udt_server: bind: %s\n", std::strerror(errno));
        return 1;
    }
    socklen_t len = sizeof local;
    getsockname(udp, reinterpret_cast<sockaddr*>(&local), &len);

    UDT::startup();
    const UDTSOCKET u = UDT::socket(AF_INET, SOCK_STREAM, 0);
    const bool on = true;
    const linger lingering{1, o.lingerMs / 1000 > 0 ? o.lingerMs / 1000 : 1};
    if (UDT::setsockopt(u, 0, UDT_RENDEZVOUS, &on, sizeof on) == UDT::ERROR ||
        UDT::setsockopt(u, 0, UDT_LINGER, &lingering, sizeof lingering) == UDT::ERROR ||
        (o.mss > 0 && UDT::setsockopt(u, 0, UDT_MSS, &o.mss, sizeof o.mss) == UDT::ERROR)) {
        return fail("options");
    }
    if (UDT::bind2(u, udp) == UDT::ERROR) return fail("bind2");
    if (!writeReady(o.readyFile, ntohs(local.sin_port))) {
        std::fprintf(stderr, "udt_server: cannot write %s\n", o.readyFile.c_str());
        return 1;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(o.peerPort));
    if (inet_pton(AF_INET, o.peerHost.c_str(), &peer.sin_addr) != 1) return fail("peer address");
    if (UDT::connect(u, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == UDT::ERROR)
        return fail("rendezvous");
    logLine("connected", "\"peer_port\": " + std::to_string(o.peerPort));

    int rc = 0;
    if (o.mode == "http") {
        rc = serveHttp(u, o);
    } else if (o.mode == "echo") {
        rc = serveEcho(u);
    } else {
        long long sent = 0;
        if (!sendFile(u, o.file, &sent)) rc = fail("file not sent");
        logLine("sent", "\"bytes\": " + std::to_string(sent));
    }
    // Lingers until what was sent has been acknowledged.
    UDT::close(u);
    logLine("closed");
    UDT::cleanup();
    gLog.close();
    return rc;
}
