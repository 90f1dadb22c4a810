// The device side of a UDP punch for the tests: a plain UDP socket that
// answers the client's punch datagrams, then meets the client with UDT in
// rendezvous mode on that very socket and serves the stream over it.
//
//   p2p_device --sid SID [--local-host 127.0.0.1] [--local-port 0]
//              [--peer-host H --peer-port P]   send SYNs there every 100 ms
//              [--file PATH] [--path /stream]  the stream body and its path
//                                              ("*": any path)
//              [--realm R --nonce N]           first answer a Digest 401
//              [--ready-file PATH] [--log PATH] [--wait-ms 20000]
//              [--fixed-port 1]                punch and serve on the fixed port
//              [--spray N --seed S]            each SYN round also to N random
//                                              ports of the peer host
//              [--stun HOST:PORT --addresses PATH --nat-type N]
//                                              learn the public address first
//              [--orders PATH]                 wait for the client's address
//              [--hold PATH --hold-before rendezvous|answer]
//                                              wait for PATH to exist first
//
// With --fixed-port the device plays one behind a NAT that keeps ports: it
// also binds its base port + 1000 (wrapped into the range from 49152 past
// 65535) and punches and serves there only; the base port stays silent.
//
// With --stun the device first asks that STUN server (RFC 3489 binding
// request, from the punch socket) for its public address, and writes it with
// its sid, LAN address and --nat-type into --addresses as JSON ("sid",
// "pub_ip", "pub_port", "pri_ip", "pri_port", "nat_type"), whole and renamed
// into place: the camera simulator's "p2p" module reports it to clients.
// With --orders it then waits for that file, which the camera writes from a
// client's request, and aims its SYNs at the client's "pub_ip" and
// "pub_port" found there.
//
// With --spray the device plays the port-restricted side against a symmetric
// NAT, whose mappings it cannot know: each round it also aims SYNs at N ports
// drawn (from a fixed seed) out of 1024-65535 of the peer's address, until
// one meets a mapping the client's probe sockets opened. Several of those
// mappings may then reach it; it answers every SYN but wins only on an ACK,
// which comes from the one socket the client kept.
//
// With --hold the device stops, once the punch is won, before its UDT
// rendezvous or before it answers the first stream request, until the file
// PATH exists (at most --wait-ms): a test releases it at the moment it
// chooses, so what the client meanwhile receives comes in a known order.
//
// Punch datagrams: SYN is the sid, ACK the sid with its first byte plus one.
// A SYN is answered with an ACK; a SYN or an ACK from an address wins the
// punch for that address. Other datagrams are logged as "trash".
//
// HTTP over UDT: a GET or POST to --path gets "200 OK" with the file as a
// Content-Length body (after a 401 with a Digest challenge when --nonce is
// given and the request carries no Authorization); anything else 404.
//
// Once its socket is bound it writes "udp=<port>" to the ready file (whole,
// renamed into place). The log holds one JSON object per line:
// {"event": "aimed" | "syn" | "ack" | "trash" | "won" | "connected" | "request" | "sent" | "error", ...}.
//
// It talks to the socket and to UDT directly and shares no code with the
// client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <udt/udt.h>

#include "tests/sim/json_line_log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using halvo::sim::jsonText;

constexpr size_t kMaxHead = 65536;

struct Options {
    std::string sid;
    std::string localHost = "127.0.0.1";
    int localPort = 0;
    std::string peerHost;
    int peerPort = -1;
    std::string file;
    std::string path = "/stream";
    std::string realm = "device";
    std::string nonce;
    std::string readyFile;
    std::string logPath;
    int waitMs = 20000;
    bool fixedPort = false;
    int spray = 0;
    unsigned seed = 62;
    std::string stun;
    std::string addresses;
    std::string orders;
    int natType = 2;
    std::string holdFile;
    std::string holdBefore;  // "rendezvous" or "answer"
};

halvo::sim::JsonLineLog gLog;

void logLine(const std::string& event, const std::string& fields = {}) { gLog.write(event, fields); }

int fail(const std::string& what) {
    logLine("error", "\"what\": " + jsonText(what));
    std::fprintf(stderr, "p2p_device: %s\n", what.c_str());
    return 1;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--sid") o.sid = v;
        else if (k == "--local-host") o.localHost = v;
        else if (k == "--local-port") o.localPort = std::atoi(v.c_str());
        else if (k == "--peer-host") o.peerHost = v;
        else if (k == "--peer-port") o.peerPort = std::atoi(v.c_str());
        else if (k == "--file") o.file = v;
        else if (k == "--path") o.path = v;
        else if (k == "--realm") o.realm = v;
        else if (k == "--nonce") o.nonce = v;
        else if (k == "--ready-file") o.readyFile = v;
        else if (k == "--log") o.logPath = v;
        else if (k == "--wait-ms") o.waitMs = std::atoi(v.c_str());
        else if (k == "--fixed-port") o.fixedPort = v == "1";
        else if (k == "--spray") o.spray = std::atoi(v.c_str());
        else if (k == "--stun") o.stun = v;
        else if (k == "--addresses") o.addresses = v;
        else if (k == "--orders") o.orders = v;
        else if (k == "--nat-type") o.natType = std::atoi(v.c_str());
        else if (k == "--hold") o.holdFile = v;
        else if (k == "--hold-before") o.holdBefore = v;
        else if (k == "--seed") o.seed = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
        else return false;
    }
    return !o.sid.empty();
}

bool writeReady(const std::string& path, int port) {
    if (path.empty()) return true;
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp);
        out << "udp=" << port << "\n";
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string textOf(const sockaddr_in& a) {
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return ip;
}

bool writeWhole(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp);
        out << text;
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// The public address of `udp` by an RFC 3489 binding request to `server`
// ("host:port"), asked up to 50 times 100 ms apart.
bool askStun(int udp, const std::string& server, std::string& ip, int& port) {
    const size_t colon = server.rfind(':');
    if (colon == std::string::npos) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(server.c_str() + colon + 1)));
    if (inet_pton(AF_INET, server.substr(0, colon).c_str(), &to.sin_addr) != 1) return false;
    unsigned char request[20] = {0x00, 0x01, 0x00, 0x00};
    for (int i = 4; i < 20; ++i) request[i] = static_cast<unsigned char>(0x5a ^ i);
    for (int attempt = 0; attempt < 50; ++attempt) {
        sendto(udp, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{udp, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        unsigned char buf[1024];
        const ssize_t n = recv(udp, buf, sizeof buf, 0);
        if (n < 20 || buf[0] != 0x01 || buf[1] != 0x01 || std::memcmp(buf + 4, request + 4, 16) != 0) continue;
        const size_t length = std::min<size_t>(static_cast<size_t>(n), 20u + ((buf[2] << 8) | buf[3]));
        for (size_t at = 20; at + 4 <= length;) {
            const int type = (buf[at] << 8) | buf[at + 1];
            const size_t size = static_cast<size_t>((buf[at + 2] << 8) | buf[at + 3]);
            if (at + 4 + size > length) break;
            if (type == 0x0001 && size >= 8 && buf[at + 5] == 0x01) {
                port = (buf[at + 6] << 8) | buf[at + 7];
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, buf + at + 8, text, sizeof text);
                ip = text;
                return true;
            }
            at += 4 + size;
        }
    }
    return false;
}

// The text or number of `key` in a flat JSON object.
std::string jsonMember(const std::string& doc, const std::string& key) {
    const size_t at = doc.find("\"" + key + "\"");
    if (at == std::string::npos) return {};
    size_t from = doc.find(':', at);
    if (from == std::string::npos) return {};
    from = doc.find_first_not_of(" ", from + 1);
    if (from == std::string::npos) return {};
    if (doc[from] == '"') {
        const size_t end = doc.find('"', from + 1);
        return end == std::string::npos ? std::string() : doc.substr(from + 1, end - from - 1);
    }
    const size_t end = doc.find_first_of(",}", from);
    return doc.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Waits for the camera's order; fills the client's public address.
bool waitForOrders(const Options& o, std::string& host, int& port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.waitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(o.orders);
        const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        host = jsonMember(doc, "pub_ip");
        port = std::atoi(jsonMember(doc, "pub_port").c_str());
        if (!host.empty() && port > 0) return true;
        poll(nullptr, 0, 10);
    }
    return false;
}

// Waits, when the options hold the device `before` this point, until the
// hold file exists (at most --wait-ms).
void holdIfAsked(const Options& o, const std::string& before) {
    if (o.holdFile.empty() || o.holdBefore != before) return;
    logLine("holding", "\"before\": " + jsonText(before));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.waitMs);
    while (std::ifstream(o.holdFile).fail() && std::chrono::steady_clock::now() < deadline) poll(nullptr, 0, 10);
    logLine("released", "\"before\": " + jsonText(before));
}

// Punches until a SYN or an ACK came from somewhere; fills `won`.
bool punch(int udp, const Options& o, sockaddr_in& won) {
    std::string ack = o.sid;
    ack[0] = static_cast<char>(static_cast<unsigned char>(ack[0]) + 1);
    sockaddr_in peer{};
    const bool sendSyns = !o.peerHost.empty() && o.peerPort > 0;
    if (sendSyns) {
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<uint16_t>(o.peerPort));
        if (inet_pton(AF_INET, o.peerHost.c_str(), &peer.sin_addr) != 1) return false;
    }
    std::mt19937 random(o.seed);
    std::uniform_int_distribution<int> ports(1024, 65535);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.waitMs);
    auto nextSyn = std::chrono::steady_clock::now();
    bool aimed = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (sendSyns && std::chrono::steady_clock::now() >= nextSyn) {
            sendto(udp, o.sid.data(), o.sid.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
            sockaddr_in guess = peer;
            for (int i = 0; i < o.spray; ++i) {
                guess.sin_port = htons(static_cast<uint16_t>(ports(random)));
                sendto(udp, o.sid.data(), o.sid.size(), 0, reinterpret_cast<sockaddr*>(&guess), sizeof guess);
            }
            nextSyn += std::chrono::milliseconds(100);
            // From now on its own NAT lets the peer's datagrams in.
            if (!aimed) logLine("aimed", "\"port\": " + std::to_string(o.peerPort));
            aimed = true;
        }
        pollfd p{udp, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        const std::string payload(buf, static_cast<size_t>(n));
        const std::string where =
            "\"from\": " + jsonText(textOf(from)) + ", \"port\": " + std::to_string(ntohs(from.sin_port));
        if (payload == o.sid) {
            sendto(udp, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
            logLine("syn", where);
            if (o.spray > 0) continue;
        } else if (payload == ack) {
            logLine("ack", where);
        } else {
            logLine("trash", where + ", \"bytes\": " + std::to_string(n));
            continue;
        }
        won = from;
        logLine("won", where);
        return true;
    }
    return false;
}

bool sendAll(UDTSOCKET u, const char* data, size_t length) {
    while (length > 0) {
        const int n = UDT::send(u, data, static_cast<int>(std::min<size_t>(length, 1 << 20)), 0);
        if (n == UDT::ERROR) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool readHead(UDTSOCKET u, std::string& pending, std::string& head) {
    char buf[4096];
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (pending.size() > kMaxHead) return false;
        const int n = UDT::recv(u, buf, sizeof buf, 0);
        if (n == UDT::ERROR || n == 0) return false;
        pending.append(buf, static_cast<size_t>(n));
    }
    head = pending.substr(0, end + 4);
    pending.erase(0, end + 4);
    return true;
}

std::string headerOf(const std::string& head, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = head.find(key);
    if (at == std::string::npos) return {};
    const size_t from = at + key.size();
    return head.substr(from, head.find("\r\n", from) - from);
}

int serve(UDTSOCKET u, const Options& o) {
    std::string pending;
    bool challenged = false;
    bool held = false;
    for (;;) {
        std::string head;
        if (!readHead(u, pending, head)) return 0;
        const std::string line = head.substr(0, head.find("\r\n"));
        const std::string auth = headerOf(head, "Authorization");
        logLine("request", "\"line\": " + jsonText(line) + ", \"authorization\": " + jsonText(auth) +
                               ", \"content_type\": " + jsonText(headerOf(head, "Content-Type")) +
                               ", \"content_length\": " + jsonText(headerOf(head, "Content-Length")));
        if (!held) {
            held = true;
            holdIfAsked(o, "answer");
        }
        const bool anyPath = o.path == "*" && (line.rfind("GET /", 0) == 0 || line.rfind("POST /", 0) == 0) &&
                             line.size() > 9 && line.compare(line.size() - 9, 9, " HTTP/1.1") == 0;
        const bool known =
            anyPath || line == "GET " + o.path + " HTTP/1.1" || line == "POST " + o.path + " HTTP/1.1";
        if (!known) {
            const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            if (!sendAll(u, reply.data(), reply.size())) return fail("404 not sent");
            logLine("sent", "\"status\": 404");
            continue;
        }
        if (!o.nonce.empty() && auth.empty() && !challenged) {
            challenged = true;
            const std::string reply = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"" + o.realm +
                                      "\", nonce=\"" + o.nonce + "\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";
            if (!sendAll(u, reply.data(), reply.size())) return fail("401 not sent");
            logLine("sent", "\"status\": 401");
            continue;
        }
        std::ifstream in(o.file, std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n";
        if (!sendAll(u, reply.data(), reply.size()) || !sendAll(u, body.data(), body.size())) {
            return fail("body not sent");
        }
        logLine("sent", "\"status\": 200, \"bytes\": " + std::to_string(body.size()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: p2p_device --sid SID [--local-port P] [--peer-host H --peer-port P] ...\n");
        return 2;
    }
    gLog.open(o.logPath);
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(o.localPort));
    inet_pton(AF_INET, o.localHost.c_str(), &local.sin_addr);
    if (udp < 0 || bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        return fail(std::string("bind: ") + std::strerror(errno));
    }
    socklen_t len = sizeof local;
    getsockname(udp, reinterpret_cast<sockaddr*>(&local), &len);
    const int basePort = ntohs(local.sin_port);
    int punchSocket = udp;
    if (o.fixedPort) {
        const int raised = basePort + 1000;
        const int fixed = raised < 65536 ? raised : (raised % 65536) + 49152;
        punchSocket = socket(AF_INET, SOCK_DGRAM, 0);
        local.sin_port = htons(static_cast<uint16_t>(fixed));
        if (punchSocket < 0 || bind(punchSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            return fail(std::string("bind fixed port: ") + std::strerror(errno));
        }
        logLine("fixed", "\"port\": " + std::to_string(fixed));
    }
    if (!writeReady(o.readyFile, basePort)) return fail("ready file");
    if (!o.stun.empty()) {
        std::string ip;
        int port = 0;
        if (!askStun(punchSocket, o.stun, ip, port)) return fail("no STUN answer");
        logLine("stun", "\"ip\": " + jsonText(ip) + ", \"port\": " + std::to_string(port));
        sockaddr_in own{};
        socklen_t ownLength = sizeof own;
        getsockname(punchSocket, reinterpret_cast<sockaddr*>(&own), &ownLength);
        const std::string doc = "{\"sid\": " + jsonText(o.sid) + ", \"pub_ip\": " + jsonText(ip) +
                                ", \"pub_port\": " + std::to_string(port) + ", \"pri_ip\": " +
                                jsonText(textOf(own)) + ", \"pri_port\": " + std::to_string(ntohs(own.sin_port)) +
                                ", \"nat_type\": " + std::to_string(o.natType) + "}\n";
        if (!o.addresses.empty() && !writeWhole(o.addresses, doc)) return fail("addresses file");
    }
    if (!o.orders.empty()) {
        if (!waitForOrders(o, o.peerHost, o.peerPort)) return fail("no orders");
        logLine("orders", "\"peer\": " + jsonText(o.peerHost) + ", \"port\": " + std::to_string(o.peerPort));
    }

    sockaddr_in won{};
    if (!punch(punchSocket, o, won)) return fail("no punch");
    holdIfAsked(o, "rendezvous");

    UDT::startup();
    const UDTSOCKET u = UDT::socket(AF_INET, SOCK_STREAM, 0);
    const bool on = true;
    const linger lingering{1, 10};
    // The device speaks the client's packet size. In a rendezvous each side
    // takes the size the other's handshake names, and which handshake lands
    // first is a race: a device left at UDT's larger default could win it
    // and send packets longer than the client's receive units, which the
    // library cuts short without a word (80 bytes lost from every packet).
    const int mss = 1420;
    if (UDT::setsockopt(u, 0, UDT_RENDEZVOUS, &on, sizeof on) == UDT::ERROR ||
        UDT::setsockopt(u, 0, UDT_MSS, &mss, sizeof mss) == UDT::ERROR ||
        UDT::setsockopt(u, 0, UDT_LINGER, &lingering, sizeof lingering) == UDT::ERROR ||
        UDT::bind2(u, punchSocket) == UDT::ERROR) {
        return fail(std::string("udt: ") + UDT::getlasterror_desc());
    }
    if (UDT::connect(u, reinterpret_cast<sockaddr*>(&won), sizeof won) == UDT::ERROR) {
        return fail(std::string("rendezvous: ") + UDT::getlasterror_desc());
    }
    logLine("connected", "\"peer\": " + jsonText(textOf(won)) + ", \"port\": " + std::to_string(ntohs(won.sin_port)));
    const int rc = serve(u, o);
    UDT::close(u);
    UDT::cleanup();
    gLog.close();
    return rc;
}
