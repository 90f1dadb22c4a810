#pragma once

// The whole system a preview test runs against, on this machine only: an
// X server (1920x1080x24, its screen in a framebuffer file), the camera
// wall, the simulated management server handing out the wall's mounts for
// 64 cameras in two regions, and the client program (the test tree's copy,
// with its widget-place probe) under a home and runtime folder of its own,
// logged in through its dialog by xdotool.

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/program/program_rig.h"
#include "tests/e2e/camera_wall.h"
#include "tests/support/child_process.h"
#include "tests/support/fbprobe/fbprobe.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace halvo::test::e2e {

// The main window is the client's window at least this wide.
constexpr int kMainWindowMinWidth = 900;
constexpr int kProbeReplyMs = 10000;

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};

class PreviewRig {
public:
    // The wall's cameras and the server's scenario; the cameras `refused`
    // are handed out a mount the wall answers 404, those of `refusedOnce`
    // have their first DESCRIBE answered 503. False, with *why, when a piece
    // did not come up. `rules` go to the server's scenario.
    bool start(std::string* why, int cameras = 64, const std::vector<int>& refused = {},
               const std::vector<int>& refusedOnce = {}, const nlohmann::json& rules = nlohmann::json::array()) {
        if (!wall_.start(cameras, "640x360", refusedOnce)) {
            *why = "camera wall: " + wall_.why();
            return false;
        }
        const std::string lists = dir_.file("wall.json");
        std::vector<std::string> argv = {"/usr/bin/python3", sourceDir() + "/tests/sim/server/preview_wall.py",
                                          "--rtsp-port", std::to_string(wall_.port()), "--cameras",
                                          std::to_string(cameras), "--user", CameraWall::kUser, "--password",
                                          CameraWall::kPassword, "--out", lists};
        for (int n : refused) {
            argv.push_back("--refuse");
            argv.push_back(std::to_string(n));
        }
        const CommandResult made = runCommand(argv);
        if (made.exitCode != 0) {
            *why = "preview_wall.py: " + made.err;
            return false;
        }
        business_ = nlohmann::json::parse(program::readFile(lists), nullptr, false);
        if (!business_.is_object()) {
            *why = "preview_wall.py wrote no JSON";
            return false;
        }
        if (!program::startManagementServer(server_, dir_, "v2", why, business_, rules)) return false;
        if (!program_.start(why)) return false;
        // The rig's bus has no unlocked keyring to ask.
        setenv("HALVO_SECRET_STORE", "keyfile", 1);
        setenv("HALVO_UI_PROBE", probePath().c_str(), 1);
        return true;
    }

    // Starts the client, types the server login into its dialog and waits
    // for the main window and the project's load.
    bool logIn(std::string* why) {
        return logInBy(why, [this] { return program::typeServerLogin(loginDialog_, server_.port("https")); });
    }
    // The same after the client ran here before: its dialog opens on the
    // server page, with the last login's server and account in it.
    bool logInAgain(std::string* why) {
        const size_t asked = timesAsked(kCurrentProjectPath);
        return logInBy(
                   why,
                   [this] {
                       program::Geometry g;
                       if (!program::geometryOf(loginDialog_, &g)) return false;
                       program::typeAt(g.x + 754, g.y + 150, "127.0.0.1");
                       program::typeAt(g.x + 754, g.y + 226, std::to_string(server_.port("https")));
                       program::typeAt(g.x + 740, g.y + 288, program::kServerUser);
                       program::typeAt(g.x + 754, g.y + 352, program::kServerPassword);
                       program::clickAt(g.x + 754, g.y + 420);
                       return true;
                   }) &&
               program::waitFor([&] { return timesAsked(kCurrentProjectPath) > asked; });
    }

    // The client's visible window at least kMainWindowMinWidth wide, or "".
    std::string mainWindow() {
        for (const std::string& w : program::windowsOf(client_.pid())) {
            program::Geometry g;
            if (program::geometryOf(w, &g) && g.width >= kMainWindowMinWidth) return w;
        }
        return {};
    }
    bool serverAsked(const std::string& path) const { return timesAsked(path) > 0; }
    size_t timesAsked(const std::string& path) const {
        size_t n = 0;
        for (const std::string& line : server_.logLines()) {
            const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
            if (e.is_object() && e.value("path", "") == path) ++n;
        }
        return n;
    }

    // One probe request ("object A/B", "item TEXT"); false on "none" or
    // when the probe did not answer within kProbeReplyMs.
    bool probe(const std::string& request, ScreenRect* r, std::string* reply = nullptr) const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = probePath();
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        std::string line;
        bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        const std::string out = request + "\n";
        ok = ok && send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProbeReplyMs);
        while (ok && line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[256];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        close(fd);
        if (line.find('\n') == std::string::npos) return false;
        line.resize(line.find('\n'));
        if (reply) *reply = line;
        std::istringstream words(line);
        return static_cast<bool>(words >> r->x >> r->y >> r->width >> r->height);
    }

    // The URL the server hands out for camera `n`.
    std::string handedOutUrl(int n) const {
        char id[16];
        std::snprintf(id, sizeof id, "CAM%02d", n);
        return business_["stream_devices"].value(id, nlohmann::json::object()).value("url", "");
    }

    // The rig's screen as the framebuffer reader maps it; null on failure.
    fbprobe* openScreen() const {
        fbprobe* fb = nullptr;
        fbprobe_open(program_.xvfb().framebufferPath().c_str(), &fb);
        return fb;
    }
    const Xvfb& xvfb() const { return program_.xvfb(); }

    std::string probePath() const { return dir_.file("probe.sock"); }
    std::string clientOutput() const { return program_.output("client.out"); }
    const std::string& loginDialog() const { return loginDialog_; }
    CameraWall& wall() { return wall_; }
    Simulator& server() { return server_; }
    ChildProcess& client() { return client_; }

private:
    static constexpr const char* kCurrentProjectPath = "/korrin/resource/v1/setCurrentProject";

    // Starts the client, has `type` fill its login dialog, and waits for the
    // main window and the project's load.
    template <class Type>
    bool logInBy(std::string* why, Type type) {
        if (!program_.startClient(client_, "client.out")) {
            *why = "cannot start the client";
            return false;
        }
        std::vector<std::string> windows;
        if (!program::waitFor([&] { return !(windows = program::windowsOf(client_.pid())).empty(); })) {
            *why = "no login dialog: " + clientOutput();
            return false;
        }
        loginDialog_ = windows.front();
        if (!type()) {
            *why = "the login dialog has no geometry";
            return false;
        }
        if (!program::waitFor([&] { return !mainWindow().empty(); })) {
            *why = "no main window: " + clientOutput();
            return false;
        }
        if (!program::waitFor([&] { return serverAsked(kCurrentProjectPath); })) {
            *why = "the project never became current: " + clientOutput();
            return false;
        }
        return true;
    }

    TempDir dir_;
    CameraWall wall_;
    Simulator server_{Simulator::Kind::Server};
    program::ProgramRig program_;
    ChildProcess client_;
    nlohmann::json business_;
    std::string loginDialog_;
};

}  // namespace halvo::test::e2e
