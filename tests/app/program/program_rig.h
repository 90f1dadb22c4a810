#pragma once

// What the client program is given when a test starts it as a person does:
// an X server, a home and a runtime folder of its own, and the logging
// ScreenSaver service on the session bus; with the helpers that find and
// drive its windows through xdotool.

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_paths.h"
#include "tests/support/xvfb.h"

namespace halvo::test::program {

constexpr int kDeadlineMs = 60000;

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool waitFor(const std::function<bool()>& done, int timeoutMs = kDeadlineMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// The visible top-level windows of `pid`, by xdotool.
inline std::vector<std::string> windowsOf(pid_t pid) {
    const CommandResult r = runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

inline std::string windowName(const std::string& window) {
    std::string name = runCommand({"xdotool", "getwindowname", window}).out;
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Focuses the window and types the key through XTEST: Qt does not take
// every synthetic (sent) key event.
inline void pressKey(const std::string& window, const std::string& key) {
    runCommand({"xdotool", "windowfocus", "--sync", window});
    runCommand({"xdotool", "key", key});
}

// Waits for the child to end by itself; its exit code, or -1 at the deadline.
inline int exitCodeOf(ChildProcess& child) {
    if (!waitFor([&] { return !child.running(); })) return -1;
    return child.stop();
}

// What the program is given: an X server, a home and a runtime folder of
// its own, and the logging ScreenSaver service on the session bus.
class ProgramRig {
public:
    bool start(std::string* why) {
        if (!xvfb_.start(1920, 1080)) {
            *why = xvfb_.failure();
            return false;
        }
        setenv("DISPLAY", xvfb_.display().c_str(), 1);
        setenv("HOME", home_.path().c_str(), 1);
        mkdir(runtime_.file("run").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime_.file("run").c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        // Under the sanitizer build the whole program's exit would report
        // what Qt's platform plugins, D-Bus and the font cache keep to the
        // end by design; its leaks are the libraries' tests' business.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        log_ = home_.file("screensaver.log");
        if (!service_.start(
                {"/usr/bin/python3", halvo::test::sourceDir() + "/tests/peers/screen_saver_service.py", log_})) {
            *why = "no ScreenSaver service";
            return false;
        }
        *why = "the ScreenSaver service did not come up";
        return waitFor([&] { return readFile(log_).find("ready\n") != std::string::npos; });
    }
    bool startClient(ChildProcess& client, const std::string& output) {
        return client.start({HALVO_CLIENT_PROGRAM}, home_.file(output));
    }
    std::string output(const std::string& name) const { return readFile(home_.file(name)); }
    const std::string& home() const { return home_.path(); }
    const halvo::test::Xvfb& xvfb() const { return xvfb_; }
    std::string calls() const { return readFile(log_); }
    // The files of this name below the home folder.
    std::vector<std::string> filesNamed(const std::string& name) const {
        std::vector<std::string> out;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path(), error))
            if (entry.path().filename() == name) out.push_back(entry.path().string());
        return out;
    }
    // What the program wrote to its own log files below the home folder,
    // each under its name: a failing test shows why the program did what
    // it did, not only its console.
    std::string programLogs() const {
        std::string out;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path(), error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("HalvoClient_", 0) != 0 || entry.path().extension() != ".log") continue;
            out += "--- " + name + "\n" + readFile(entry.path().string());
        }
        return out;
    }

private:
    halvo::test::Xvfb xvfb_;
    halvo::test::TempDir home_;
    halvo::test::TempDir runtime_;
    ChildProcess service_;
    std::string log_;
};

// The simulated management server's account (any name and password log in).
constexpr const char* kServerUser = "operator";
constexpr const char* kServerPassword = "pw-Secret-4711";

// The simulated server of `mode` ("v1", "v2" or "cloud") over the TLS
// certificate `tlsCert`: its platform key and one enterprise over two
// projects; members of `business` replace the scenario's own (other device
// lists, stream channels, accounts); `rules` are the scenario's rules
// (tests/sim/simcore/rules.py).
inline bool startSimulatedServer(Simulator& server, TempDir& dir, const std::string& mode, const std::string& tlsCert,
                                 const std::string& tlsKey, std::string* why, const nlohmann::json& business,
                                 const nlohmann::json& rules = nlohmann::json::array(),
                                 const nlohmann::json& devices = nlohmann::json()) {
    const std::string key = dir.file("platform-key.pem");
    if (runCommand({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key})
            .exitCode != 0) {
        *why = "openssl genpkey";
        return false;
    }
    const nlohmann::json lists = {
        {"enterprises", nlohmann::json::array({{{"enterpriseId", "E1"}, {"enterpriseName", "企业"}, {"projects", {"P1"}}}})},
        {"projects", nlohmann::json::array({{{"projectId", "P1"}, {"projectName", "总部"}, {"enterpriseId", "E1"}},
                                  {{"projectId", "P2"}, {"projectName", "仓库"}, {"enterpriseId", "E1"},
                                   {"parentId", "P1"}}})},
        {"regions", nlohmann::json::array()}};
    nlohmann::json scenario = {
        {"business",
         {{"cookies", nlohmann::json::array()}, {"device_lists", lists}, {"platform", {{"mode", mode}, {"private_key", key}}}}},
        {"rules", rules}};
    // The devices the server passes requests to (tests/sim/server/device_link.py).
    if (devices.is_object()) scenario["devices"] = devices;
    for (const auto& member : business.items()) {
        // The platform's members join the key made here.
        if (member.key() == "platform") {
            for (const auto& m : member.value().items()) scenario["business"]["platform"][m.key()] = m.value();
        } else {
            scenario["business"][member.key()] = member.value();
        }
    }
    const std::string path = dir.file("scenario.json");
    std::ofstream(path) << scenario.dump();
    if (!server.start({"--scenario", path, "--cert", tlsCert, "--key", tlsKey})) {
        *why = server.error();
        return false;
    }
    return true;
}

// The management server of `mode` with a self-signed certificate for
// 127.0.0.1 (trusted on first use, as a customer's server is).
inline bool startManagementServer(Simulator& server, TempDir& dir, const std::string& mode, std::string* why,
                                  const nlohmann::json& business = nlohmann::json::object(),
                                  const nlohmann::json& rules = nlohmann::json::array(),
                                  const nlohmann::json& devices = nlohmann::json()) {
    const std::string tlsKey = dir.file("tls-key.pem");
    const std::string tlsCert = dir.file("tls-cert.pem");
    if (runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", tlsKey, "-out", tlsCert, "-days", "2", "-subj", "/CN=halvo.mgmt.example", "-addext",
                    "subjectAltName=IP:127.0.0.1"})
            .exitCode != 0) {
        *why = "openssl req";
        return false;
    }
    return startSimulatedServer(server, dir, mode, tlsCert, tlsKey, why, business, rules, devices);
}

// The business cloud, as the deployment the program is started with names
// it: the simulator with a certificate of `ca` for 127.0.0.1, and the
// deployment file (HALVO_DEPLOYMENT) that sends every cloud host there and
// trusts `ca` for it.
inline bool startBusinessCloud(Simulator& server, TempDir& dir, TestCA& ca, std::string* why,
                               const nlohmann::json& business = nlohmann::json::object()) {
    const TestCertificate cert = ca.issue("127.0.0.1", LeafNames{{}, {"127.0.0.1"}});
    if (!ca.ok() || !cert.ok) {
        *why = "test CA: " + ca.error();
        return false;
    }
    if (!startSimulatedServer(server, dir, "cloud", cert.chainPath, cert.keyPath, why, business)) return false;
    nlohmann::json endpoints = {{"port", server.port("https")}};
    for (const char* name : {"cameraAppCloudUrl", "businessCloudUrl", "businessAppCloudUrl", "bizCloudUrl",
                             "shoppingCloudUrl", "msgAlarmCloudUrl", "messageCloudUrl", "findPwdCloudUrl"})
        endpoints[name] = "https://127.0.0.1";
    const nlohmann::json deployment = {
        {"endpoints", endpoints},
        {"roots", nlohmann::json::array({{{"pattern", "*127.0.0.1"}, {"certificates", {ca.certPath()}}}})}};
    const std::string path = dir.file("deployment.json");
    std::ofstream(path) << deployment.dump();
    setenv("HALVO_DEPLOYMENT", path.c_str(), 1);
    return true;
}

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The window's place and size, by xdotool's "KEY=value" lines.
inline bool geometryOf(const std::string& window, Geometry* g) {
    const CommandResult r = runCommand({"xdotool", "getwindowgeometry", "--shell", window});
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g->x = value;
        if (key == "Y") g->y = value;
        if (key == "WIDTH") g->width = value;
        if (key == "HEIGHT") g->height = value;
    }
    return g->width > 0 && g->height > 0;
}

inline void clickAt(int x, int y) {
    runCommand({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
}

// Clicks the field at (x, y) and replaces its text by `text`.
inline void typeAt(int x, int y, const std::string& text) {
    clickAt(x, y);
    runCommand({"xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"});
    runCommand({"xdotool", "type", "--delay", "20", "--", text});
}

// Waits until `dialog` shows a page of another width than `fromWidth` and
// its place has stopped changing: a window manager re-centres a dialog that
// changed its size, and a field clicked at the old place is missed. The
// geometry in *g.
inline bool waitForNewPage(const std::string& dialog, int fromWidth, Geometry* g) {
    Geometry last;
    int steady = 0;
    return waitFor([&] {
        Geometry now;
        if (!geometryOf(dialog, &now) || now.width == fromWidth) {
            steady = 0;
            return false;
        }
        const bool same = now.x == last.x && now.y == last.y && now.width == last.width && now.height == last.height;
        steady = same ? steady + 1 : 0;
        last = now;
        *g = now;
        return steady >= 4;
    });
}

// The management-server login typed into the dialog `dialog` (its choice
// page first, unless `fromChoicePage` is false: a start after a server
// login opens on the server page): the fields by their place in the
// fixed-size dialog.
inline bool typeServerLogin(const std::string& dialog, int port, bool autoLogin = false, bool fromChoicePage = true) {
    Geometry g;
    if (fromChoicePage) {
        Geometry choice;
        if (!geometryOf(dialog, &choice)) return false;
        clickAt(choice.x + choice.width / 2 - 110, choice.y + choice.height / 2);
        // The server page replaces the choice page in the same dialog.
        if (!waitForNewPage(dialog, choice.width, &g)) return false;
    } else if (!geometryOf(dialog, &g)) {
        return false;
    }
    typeAt(g.x + 754, g.y + 150, "127.0.0.1");
    typeAt(g.x + 754, g.y + 226, std::to_string(port));
    typeAt(g.x + 740, g.y + 288, kServerUser);
    typeAt(g.x + 754, g.y + 352, kServerPassword);
    // "记住密码，下次自动登录"
    if (autoLogin) clickAt(g.x + 622, g.y + 386);
    clickAt(g.x + 754, g.y + 420);
    return true;
}

// The business-cloud login (a Quorvex ID) typed into the dialog `dialog`
// from its choice page: the cloud page has the account type row where the
// server page has its address and port.
inline bool typeCloudLogin(const std::string& dialog, const std::string& account, const std::string& password) {
    Geometry choice;
    if (!geometryOf(dialog, &choice)) return false;
    clickAt(choice.x + choice.width / 2 + 110, choice.y + choice.height / 2);
    Geometry g;
    if (!waitForNewPage(dialog, choice.width, &g)) return false;
    typeAt(g.x + 740, g.y + 220, account);
    typeAt(g.x + 754, g.y + 284, password);
    clickAt(g.x + 754, g.y + 352);
    return true;
}

// The simulator's request log as paths, in order ("" for an entry without one).
inline std::vector<std::string> requestPaths(const Simulator& server) {
    std::vector<std::string> paths;
    for (const std::string& line : server.logLines()) {
        const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
        const auto path = e.is_object() ? e.find("path") : e.end();
        paths.push_back(e.is_object() && path != e.end() && path->is_string() ? path->get<std::string>() : "");
    }
    return paths;
}

// A management-server login as a person makes it: the client started over
// `rig` (output "client.out") with the key-file secret store, since a test's
// own bus has no unlocked keyring; its login dialog typed for `server`; then
// `mainShown` waited for. False with the reason in *why.
inline bool logInToServer(ProgramRig& rig, ChildProcess& client, const Simulator& server,
                          const std::function<bool()>& mainShown, std::string* why) {
    setenv("HALVO_SECRET_STORE", "keyfile", 1);
    if (!rig.startClient(client, "client.out")) {
        *why = "the client did not start";
        return false;
    }
    std::vector<std::string> windows;
    if (!waitFor([&] { return !(windows = windowsOf(client.pid())).empty(); })) {
        *why = "no login dialog\n" + rig.output("client.out");
        return false;
    }
    if (!typeServerLogin(windows.front(), server.port("https"))) {
        *why = "the login could not be typed";
        return false;
    }
    if (!waitFor(mainShown)) {
        *why = "no main window\n" + rig.output("client.out");
        return false;
    }
    return true;
}

// The client's main window with its place: its first window at least
// `minWidth` wide that is not `dialogWidth` wide (the login dialog's
// account page is wider than any other dialog).
inline bool findMainWindow(pid_t pid, int minWidth, int dialogWidth, std::string* window, Geometry* g) {
    for (const std::string& w : windowsOf(pid)) {
        if (geometryOf(w, g) && g->width >= minWidth && g->width != dialogWidth) {
            *window = w;
            return true;
        }
    }
    return false;
}

// The main window's close button: the last of the title bar's buttons, 28
// pixels square, inside the window's 8-pixel margin and the bar's 4-pixel
// right padding, in the middle of the 32-pixel bar.
constexpr int kCloseButtonFromRight = 8 + 4 + 28 / 2;
constexpr int kCloseButtonY = 8 + 32 / 2;

// The exit question's button row: 56 pixels high at the dialog's bottom,
// "确定" (97 x 32) and "取消" (96 wide) 8 pixels apart at its top, 24
// pixels from its right.
constexpr int kQuestionActionBarHeight = 56;
constexpr int kQuestionButtonsRight = 24;
constexpr int kOkWidth = 97;
constexpr int kOkHeight = 32;
constexpr int kCancelWidth = 96;
constexpr int kButtonSpacing = 8;
// The exit question's body is 430 pixels wide, under the dialog's title
// and above its buttons: larger than the button's tool tip.
constexpr int kExitQuestionMinWidth = 430;
constexpr int kExitQuestionMinHeight = 120;

// Ends the program as a person does: the main window's close button, then
// in the exit question that comes up ("确定退出程序吗？") "确定", or Return
// with `byReturnKey`. False when the question did not come; the process
// then ends by itself or not at all.
inline bool quitFromMainWindow(pid_t pid, const std::string& mainWindow, bool byReturnKey = false) {
    Geometry g;
    if (!geometryOf(mainWindow, &g)) return false;
    clickAt(g.x + g.width - kCloseButtonFromRight, g.y + kCloseButtonY);
    std::string question;
    if (!waitFor([&] {
            for (const std::string& w : windowsOf(pid)) {
                Geometry q;
                if (w != mainWindow && geometryOf(w, &q) && q.width >= kExitQuestionMinWidth &&
                    q.height >= kExitQuestionMinHeight) {
                    question = w;
                    return true;
                }
            }
            return false;
        }))
        return false;
    if (byReturnKey) {
        pressKey(question, "Return");
        return true;
    }
    Geometry q;
    if (!geometryOf(question, &q)) return false;
    // "确定", left of "取消" at the right of the button row, inside the
    // dialog's 1-pixel border.
    clickAt(q.x + q.width - 1 - kQuestionButtonsRight - kCancelWidth - kButtonSpacing - kOkWidth / 2,
            q.y + q.height - 1 - kQuestionActionBarHeight + kOkHeight / 2);
    return true;
}

// The files below `folder` whose bytes hold `text`.
inline std::vector<std::string> filesHolding(const std::string& folder, const std::string& text) {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && readFile(entry.path().string()).find(text) != std::string::npos)
            out.push_back(entry.path().string());
    }
    return out;
}

}  // namespace halvo::test::program
