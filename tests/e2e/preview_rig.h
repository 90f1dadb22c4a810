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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/program/program_rig.h"
#include "tests/e2e/camera_wall.h"
#include "tests/support/child_process.h"
#include "tests/support/fbprobe/fbprobe.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "util/string/hex.h"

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
    // did not come up. `rules` go to the server's scenario. The cameras'
    // pictures are setPictureSize's, 640x360 unless told.
    bool start(std::string* why, int cameras = 64, const std::vector<int>& refused = {},
               const std::vector<int>& refusedOnce = {}, const nlohmann::json& rules = nlohmann::json::array()) {
        cameras_ = cameras;
        if (!wall_.start(cameras + otherCameras_, pictureSize_, refusedOnce)) {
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
        if (otherCameras_ > 0) {
            argv.insert(argv.end(), {"--other-user", otherUser_, "--other-cameras", std::to_string(otherCameras_)});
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
        if (!program::startManagementServer(server_, dir_, "v2", why, business_, rules, batteryDevices()))
            return false;
        if (!program_.start(why)) return false;
        // The rig's bus has no unlocked keyring to ask.
        setenv("HALVO_SECRET_STORE", "keyfile", 1);
        setenv("HALVO_UI_PROBE", probePath().c_str(), 1);
        return true;
    }

    // The number of cameras start() was given.
    int cameras() const { return cameras_; }
    // The account `user` sees `cameras` cameras of its own, the wall's next
    // ones after start()'s (cam-NN on /cam/NN), in the project "Yard",
    // region "Gate", and none of the others; before start().
    void setOtherUser(const std::string& user, int cameras) {
        otherUser_ = user;
        otherCameras_ = cameras;
    }
    // "WIDTHxHEIGHT" of the cameras' pictures; before start().
    void setPictureSize(const std::string& size) { pictureSize_ = size; }
    // Camera n is a battery camera whose sleep and wake-up follow `lowPower`
    // (the "low_power" section of tests/sim/camera/low_power.py): a camera
    // simulated inside the server answers the client's wake-up requests,
    // and the server hands out its URL only while it is awake; before start().
    void setBatteryCamera(int n, const nlohmann::json& lowPower) { batteryCameras_[deviceIdOf(n)] = lowPower; }
    // Changes camera n's sleep model while the rig runs (members as above).
    bool changeBatteryCamera(int n, const nlohmann::json& lowPower) {
        const nlohmann::json body = {{"device", deviceIdOf(n)}, {"low_power", lowPower}};
        const CommandResult r =
            runCommand({"curl", "-sk", "-X", "POST", "https://127.0.0.1:" + std::to_string(server_.port("https")) +
                                                         "/__sim/low_power",
                        "-H", "Content-Type: application/json", "-d", body.dump()});
        const nlohmann::json answer = nlohmann::json::parse(r.out, nullptr, false);
        return r.exitCode == 0 && answer.is_object() && answer.value("ok", false);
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
        return logInBy(why, [this] { return typeOnServerPage(program::kServerUser, program::kServerPassword); }) &&
               program::waitFor([&] { return timesAsked(kCurrentProjectPath) > asked; });
    }
    // The login of `user` typed into the dialog that the running client
    // shows again once its session ended (a logout, an account event), on
    // its server page; then the main window and that user's project load
    // are waited for.
    bool logInAfterSessionEnd(std::string* why, const std::string& user, const std::string& password) {
        const size_t asked = timesAsked(kCurrentProjectPath);
        const std::string before = loginDialog_;
        const std::string window = mainWindow_;
        // The main window hides as the dialog shows: the new dialog is the
        // visible window as wide as a main window that is neither.
        std::string dialog;
        if (!program::waitFor([&] {
                for (const std::string& w : program::windowsOf(client_.pid())) {
                    program::Geometry g;
                    if (w != window && w != before && program::geometryOf(w, &g) && g.width >= kMainWindowMinWidth)
                        dialog = w;
                }
                return !dialog.empty() && program::windowsOf(client_.pid()) == std::vector<std::string>{dialog};
            })) {
            *why = "no login dialog alone on the screen after the session's end:";
            for (const std::string& w : program::windowsOf(client_.pid())) {
                program::Geometry g;
                program::geometryOf(w, &g);
                *why += " [" + w + " \"" + program::windowName(w) + "\" " + std::to_string(g.x) + "," +
                        std::to_string(g.y) + " " + std::to_string(g.width) + "x" + std::to_string(g.height) + "]";
            }
            return false;
        }
        loginDialog_ = dialog;
        if (!typeOnServerPage(user, password)) {
            *why = "the login dialog has no geometry";
            return false;
        }
        if (!program::waitFor([&] { return !mainWindow().empty(); })) {
            *why = "no main window for " + user + ": " + clientOutput();
            return false;
        }
        mainWindow_ = mainWindow();
        if (!program::waitFor([&] { return timesAsked(kCurrentProjectPath) > asked; })) {
            *why = "the project of " + user + " never became current: " + clientOutput();
            return false;
        }
        return true;
    }

    // The client's visible window at least kMainWindowMinWidth wide, or "".
    std::string mainWindow() {
        for (const std::string& w : program::windowsOf(client_.pid())) {
            program::Geometry g;
            // Not the login dialog: its server page is as wide as that.
            if (w != loginDialog_ && program::geometryOf(w, &g) && g.width >= kMainWindowMinWidth) return w;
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
        return business_["stream_devices"].value(deviceIdOf(n), nlohmann::json::object()).value("url", "");
    }

    // The rig's screen as the framebuffer reader maps it; null on failure.
    fbprobe* openScreen() const {
        fbprobe* fb = nullptr;
        fbprobe_open(program_.xvfb().framebufferPath().c_str(), &fb);
        return fb;
    }
    const Xvfb& xvfb() const { return program_.xvfb(); }

    std::string probePath() const { return dir_.file("probe.sock"); }
    std::string clientOutput() const { return program_.output("client.out") + program_.programLogs(); }
    const std::string& loginDialog() const { return loginDialog_; }
    CameraWall& wall() { return wall_; }
    Simulator& server() { return server_; }
    ChildProcess& client() { return client_; }

private:
    static constexpr const char* kCurrentProjectPath = "/korrin/resource/v1/setCurrentProject";

    static std::string deviceIdOf(int n) {
        char id[16];
        std::snprintf(id, sizeof id, "CAM%02d", n);
        return id;
    }

    // The server's device table of the battery cameras, each a camera
    // scenario file of its own; null when there are none.
    nlohmann::json batteryDevices() const {
        if (batteryCameras_.empty()) return nullptr;
        nlohmann::json devices = nlohmann::json::object();
        for (const auto& camera : batteryCameras_) {
            const std::string path = dir_.file("battery-" + camera.first + ".json");
            const nlohmann::json scenario = {{"auth", {{"tokens", {"sim-token"}}, {"require_token", false}}},
                                             {"low_power", camera.second}};
            std::ofstream(path) << scenario.dump();
            devices[camera.first] = {{"endpoint", "inproc"}, {"camera_scenario", path}};
        }
        return devices;
    }

    // The login dialog's server page filled for `user` and sent: the fields
    // by their place in the fixed-size dialog.
    bool typeOnServerPage(const std::string& user, const std::string& password) {
        program::Geometry g;
        if (!program::geometryOf(loginDialog_, &g)) return false;
        program::typeAt(g.x + 754, g.y + 150, "127.0.0.1");
        program::typeAt(g.x + 754, g.y + 226, std::to_string(server_.port("https")));
        program::typeAt(g.x + 740, g.y + 288, user);
        program::typeAt(g.x + 754, g.y + 352, password);
        program::clickAt(g.x + 754, g.y + 420);
        return true;
    }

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
        mainWindow_ = mainWindow();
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
    std::string mainWindow_;  // as the last login found it
    std::string pictureSize_ = "640x360";
    int cameras_ = 0;
    std::string otherUser_;
    int otherCameras_ = 0;
    std::map<std::string, nlohmann::json> batteryCameras_;
};

// What the tests and benchmarks of the preview page do with the rig.

// A camera's first picture needs its channel, its URL, the RTSP session
// and a key frame, on a machine that may be loaded.
constexpr int kPlayDeadlineMs = 60000;
constexpr auto kLiveGap = std::chrono::milliseconds(200);

using Screen = std::unique_ptr<fbprobe, decltype(&fbprobe_close)>;

// "cam-NN", a camera's name in the device tree.
inline std::string cameraName(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "cam-%02d", n);
    return name;
}
// "CAMNN", its device id.
inline std::string deviceId(int n) {
    char id[16];
    std::snprintf(id, sizeof id, "CAM%02d", n);
    return id;
}
inline std::string cellPath(int window) {
    return "object HalvoMainWindowClass/PreviewWidget/videoCell_" + std::to_string(window);
}
inline std::string videoAreaPath(int window) { return cellPath(window) + "/videoViewWidget"; }

// Where the picture lies in a video area: the player keeps the camera's
// 16:9 shape, centred, unless the cell stretches it over the whole area.
inline std::vector<fbprobe_rect> pictureCandidates(const ScreenRect& area) {
    fbprobe_rect fitted{area.x, area.y, area.width, area.height};
    if (area.width * 9 > area.height * 16) {
        fitted.width = area.height * 16 / 9;
        fitted.x = area.x + (area.width - fitted.width) / 2;
    } else {
        fitted.height = area.width * 9 / 16;
        fitted.y = area.y + (area.height - fitted.height) / 2;
    }
    return {fitted, {area.x, area.y, area.width, area.height}};
}

// The picture's rectangle in the video area `area` once its code band
// reads `camera`.
inline bool areaShowsCamera(const fbprobe* screen, const ScreenRect& area, int camera, fbprobe_rect* picture) {
    for (const fbprobe_rect& r : pictureCandidates(area)) {
        int shown = -1;
        if (fbprobe_camera(screen, r, &shown) == 0 && shown == camera) {
            *picture = r;
            return true;
        }
    }
    return false;
}

// The picture's rectangle of the window once its code band reads `camera`.
inline bool showsCamera(const PreviewRig& rig, const fbprobe* screen, int window, int camera, fbprobe_rect* picture) {
    ScreenRect area;
    return rig.probe(videoAreaPath(window), &area) && areaShowsCamera(screen, area, camera, picture);
}

// The picture is live: a read at least kLiveGap after a first one shows
// another frame.
inline bool isLive(const fbprobe* screen, fbprobe_rect picture) {
    uint32_t first = 0;
    if (fbprobe_frame(screen, picture, &first) != 0) return false;
    const auto start = std::chrono::steady_clock::now();
    return program::waitFor(
        [&] {
            uint32_t now = 0;
            return std::chrono::steady_clock::now() - start >= kLiveGap && fbprobe_frame(screen, picture, &now) == 0 &&
                   now != first;
        },
        kPlayDeadlineMs);
}

// Opens `parent`'s row (at `depth` in the tree) by a click on its arrow (a
// row's arrow sits 8 px into its depth's 12 px indent and is 16 px wide; a
// click elsewhere on a project row does nothing) and waits a while for
// `child` to show.
inline void openArrowOf(const PreviewRig& rig, const std::string& parent, int depth, const std::string& child) {
    ScreenRect row;
    if (!rig.probe("item " + parent, &row)) return;
    program::clickAt(row.x + (depth - 1) * 12 + 16, row.y + row.height / 2);
    ScreenRect shown;
    program::waitFor([&] { return rig.probe("item " + child, &shown); }, 3000);
}

// The tree row of path.back(), the rows before it (the project, then its
// regions) opened as needed, the deepest one shown first. The tree may be
// filled again after the login, closing its rows, so this goes on until
// the row shows or the deadline passes.
inline bool treeRow(const PreviewRig& rig, const std::vector<std::string>& path, ScreenRect* r) {
    return program::waitFor(
        [&] {
            if (rig.probe("item " + path.back(), r)) return true;
            for (size_t i = path.size() - 1; i-- > 0;) {
                ScreenRect shown;
                if (i == 0 || rig.probe("item " + path[i], &shown)) {
                    openArrowOf(rig, path[i], static_cast<int>(i) + 1, path[i + 1]);
                    break;
                }
            }
            return rig.probe("item " + path.back(), r);
        },
        kPlayDeadlineMs);
}

// The cameras of the region "Four" (tests/sim/server/preview_wall.py).
constexpr int kFourCameras = 4;

// The rows of the wall's project "Wall": its region "Four" (cam-00 ..
// cam-03) and that region's child "Rest" (the other cameras).
inline bool regionRow(const PreviewRig& rig, ScreenRect* r) { return treeRow(rig, {"Wall", "Four"}, r); }
// A wall of no more than kFourCameras cameras leaves "Rest" without any,
// and the tree shows no row for a region without devices: false at once.
inline bool restRegionRow(const PreviewRig& rig, ScreenRect* r) {
    if (rig.cameras() <= kFourCameras) {
        std::fprintf(stderr, "the wall's %d cameras all sit in \"Four\": \"Rest\" has none and no row\n",
                     rig.cameras());
        return false;
    }
    return treeRow(rig, {"Wall", "Four", "Rest"}, r);
}
// A camera of the region "Four".
inline bool cameraRow(const PreviewRig& rig, const std::string& camera, ScreenRect* r) {
    return treeRow(rig, {"Wall", "Four", camera}, r);
}

// The server's channel commands in the order asked: {command, device}.
inline std::vector<std::pair<std::string, std::string>> channelCommands(PreviewRig& rig) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& line : rig.server().logLines()) {
        const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
        if (!e.is_object() || !e.contains("channel") || !e["channel"].is_object()) continue;
        out.emplace_back(e["channel"].value("command", ""), e["channel"].value("device", ""));
    }
    return out;
}

inline size_t firstIndex(const std::vector<std::pair<std::string, std::string>>& commands,
                         const std::string& command, const std::string& device) {
    for (size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].first == command && commands[i].second == device) return i;
    }
    return commands.size();
}

// "Open all" of the region's menu on the region row `row`, until the
// server is asked for a channel of `firstDevice`: the region becomes the
// tree's current row, then its menu's first entry ("打开监控区域全部预览")
// is taken by the keyboard. A menu that did not open, or an entry not yet
// enabled, is tried again.
inline bool openAllOf(PreviewRig& rig, const ScreenRect& row, const std::string& firstDevice) {
    const int x = row.x + row.width * 3 / 5;
    const int y = row.y + row.height / 2;
    const auto asked = [&] {
        const auto commands = channelCommands(rig);
        return firstIndex(commands, "addPreviewChn", firstDevice) < commands.size();
    };
    return program::waitFor(
        [&] {
            if (asked()) return true;
            program::clickAt(x, y);
            runCommand({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "3"});
            runCommand({"xdotool", "key", "--delay", "100", "Down", "Return"});
            return program::waitFor(asked, 3000);
        },
        kPlayDeadlineMs);
}

// The first file named `name` below `folder`, or "".
inline std::string fileNamed(const std::string& folder, const std::string& name) {
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && entry.path().filename() == name) return entry.path().string();
    }
    return {};
}

// The user's database key as the client keeps it without a keyring: the
// hex of its 32 bytes in the configuration folder; empty when unreadable.
inline std::string clientDatabaseKey() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string folder = config && *config ? config : std::string(std::getenv("HOME")) + "/.config";
    std::string hex = program::readFile(folder + "/Quorvex/HalvoClient/database-key.key");
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    std::string key(32, '\0');
    if (hex.size() != 64 || !kutil::string::hexToBytes(hex, static_cast<int>(key.size()), &key[0])) return {};
    return key;
}

}  // namespace halvo::test::e2e
