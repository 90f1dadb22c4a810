// The client program logging in to the simulated management server as a
// person does: the login typed into the dialog by xdotool, then what the
// server was asked, in which order (its request log), and the main window
// that shows, kept as a screenshot next to the test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/program/program_rig.h"
#include "tests/support/simulator.h"

namespace {

using halvo::test::ChildProcess;
using halvo::test::CommandResult;
using halvo::test::runCommand;
using halvo::test::Simulator;
using halvo::test::TempDir;
using halvo::test::program::ProgramRig;
using halvo::test::program::waitFor;
using halvo::test::program::windowsOf;
using nlohmann::json;
using Paths = std::vector<std::string>;

constexpr const char* kUser = "operator";
constexpr const char* kPassword = "pw-Secret-4711";
constexpr int kMainWindowMinWidth = 900;

constexpr const char* kModuleSpec = "/korrin/protocol/v1/getModuleSpec";
constexpr const char* kCurrentUser = "/korrin/account/v1/getCurrentUser";
constexpr const char* kEnterprises = "/korrin/resource/v1/getEnterpriseList";
constexpr const char* kRootProjects = "/korrin/resource/v1/getRootProjects";
constexpr const char* kSetCurrent = "/korrin/resource/v1/setCurrentProject";

// The management server of `mode`: its platform key, a self-signed
// certificate for 127.0.0.1 and one enterprise over two projects.
bool startServer(Simulator& server, TempDir& dir, const std::string& mode, std::string* why) {
    const std::string key = dir.file("platform-key.pem");
    const std::string tlsKey = dir.file("tls-key.pem");
    const std::string tlsCert = dir.file("tls-cert.pem");
    if (runCommand({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key})
            .exitCode != 0 ||
        runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", tlsKey, "-out", tlsCert, "-days", "2", "-subj", "/CN=halvo.mgmt.example", "-addext",
                    "subjectAltName=IP:127.0.0.1"})
                .exitCode != 0) {
        *why = "openssl";
        return false;
    }
    const json lists = {
        {"enterprises", json::array({{{"enterpriseId", "E1"}, {"enterpriseName", "企业"}, {"projects", {"P1"}}}})},
        {"projects", json::array({{{"projectId", "P1"}, {"projectName", "总部"}, {"enterpriseId", "E1"}},
                                  {{"projectId", "P2"}, {"projectName", "仓库"}, {"enterpriseId", "E1"},
                                   {"parentId", "P1"}}})},
        {"regions", json::array()}};
    const json scenario = {
        {"business",
         {{"cookies", json::array()}, {"device_lists", lists}, {"platform", {{"mode", mode}, {"private_key", key}}}}},
        {"rules", json::array()}};
    const std::string path = dir.file("scenario.json");
    std::ofstream(path) << scenario.dump();
    if (!server.start({"--scenario", path, "--cert", tlsCert, "--key", tlsKey})) {
        *why = server.error();
        return false;
    }
    return true;
}

Paths pathsOf(const std::vector<std::string>& lines) {
    Paths paths;
    for (const std::string& line : lines) {
        const json e = json::parse(line, nullptr, false);
        if (e.is_object()) paths.push_back(e.value("path", ""));
    }
    return paths;
}

size_t firstOf(const Paths& paths, const std::string& path) {
    return static_cast<size_t>(std::find(paths.begin(), paths.end(), path) - paths.begin());
}

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The window's place and size, by xdotool's "KEY=value" lines.
bool geometryOf(const std::string& window, Geometry* g) {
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

void clickAt(int x, int y) {
    runCommand({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
}

// Clicks the field at (x, y) and replaces its text by `text`.
void typeAt(int x, int y, const std::string& text) {
    clickAt(x, y);
    runCommand({"xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"});
    runCommand({"xdotool", "type", "--delay", "20", "--", text});
}

// The management-server login typed into the dialog `dialog` (its choice
// page first): the fields by their place in the fixed-size dialog.
bool typeServerLogin(const std::string& dialog, int port) {
    Geometry choice;
    if (!geometryOf(dialog, &choice)) return false;
    clickAt(choice.x + choice.width / 2 - 110, choice.y + choice.height / 2);
    // The server page replaces the choice page in the same dialog.
    Geometry g;
    if (!waitFor([&] { return geometryOf(dialog, &g) && g.width != choice.width; })) return false;
    typeAt(g.x + 754, g.y + 150, "127.0.0.1");
    typeAt(g.x + 754, g.y + 226, std::to_string(port));
    typeAt(g.x + 740, g.y + 288, kUser);
    typeAt(g.x + 754, g.y + 352, kPassword);
    clickAt(g.x + 754, g.y + 420);
    return true;
}

class ClientLogin : public testing::TestWithParam<const char*> {};

TEST_P(ClientLogin, TypedServerLoginAsksInOrderAndShowsTheMainWindow) {
    if (!std::getenv("HALVO_IN_BUS_SESSION")) {
        if (!halvo::test::haveProgram("dbus-run-session") || !halvo::test::haveProgram("xdotool")) {
            GTEST_SKIP() << "no dbus-run-session or xdotool";
        }
        const CommandResult run = halvo::test::rerunCurrentTest({"HALVO_IN_BUS_SESSION=1"}, {"dbus-run-session", "--"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        return;
    }
    const std::string mode = GetParam();
    TempDir dir;
    Simulator server(Simulator::Kind::Server);
    std::string why;
    ASSERT_TRUE(startServer(server, dir, mode, &why)) << why;
    ProgramRig rig;
    ASSERT_TRUE(rig.start(&why)) << why;
    // This bus has no unlocked keyring to ask.
    setenv("HALVO_SECRET_STORE", "keyfile", 1);
    ChildProcess client;
    ASSERT_TRUE(rig.startClient(client, "client.out"));
    std::vector<std::string> windows;
    ASSERT_TRUE(waitFor([&] { return !(windows = windowsOf(client.pid())).empty(); })) << rig.output("client.out");
    ASSERT_TRUE(typeServerLogin(windows.front(), server.port("https")));

    // The main window: the client's window at least kMainWindowMinWidth wide.
    ASSERT_TRUE(waitFor([&] {
        for (const std::string& w : windowsOf(client.pid())) {
            Geometry g;
            if (geometryOf(w, &g) && g.width >= kMainWindowMinWidth) return true;
        }
        return false;
    })) << rig.output("client.out");
    // The project is current once its rights are asked: the last step of the load.
    Paths paths;
    ASSERT_TRUE(waitFor([&] {
        paths = pathsOf(server.logLines());
        return firstOf(paths, kSetCurrent) < paths.size();
    })) << rig.output("client.out");
    const std::string shot = "halvo_client_" + mode + "_login.png";
    runCommand({"import", "-window", "root", shot});

    std::string all;
    for (const std::string& p : paths) all += p + " ";
    const size_t spec = firstOf(paths, kModuleSpec);
    const size_t login = std::min(firstOf(paths, "/korrin/account/v1/app/login"),
                                  firstOf(paths, "/korrin/account/v2/app/login"));
    const size_t roots = firstOf(paths, kRootProjects);
    ASSERT_LT(login, paths.size()) << all;
    EXPECT_LT(spec, login) << all;
    EXPECT_LT(login, roots) << all;
    EXPECT_LT(roots, firstOf(paths, kSetCurrent)) << all;
    if (mode == "v2") {
        // A version-2 server's projects wait for the current user, and its
        // enterprise comes before them.
        const size_t user = firstOf(paths, kCurrentUser);
        EXPECT_LT(login, user) << all;
        EXPECT_LT(user, firstOf(paths, kEnterprises)) << all;
        EXPECT_LT(firstOf(paths, kEnterprises), roots) << all;
    } else {
        // A version-1 server knows no enterprises: its projects load at once.
        EXPECT_EQ(firstOf(paths, kEnterprises), paths.size()) << all;
    }
    client.stop();
}

INSTANTIATE_TEST_SUITE_P(Servers, ClientLogin, testing::Values("v1", "v2"));

}  // namespace
