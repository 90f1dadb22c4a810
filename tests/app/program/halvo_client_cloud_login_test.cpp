// The client program logging in to the simulated business cloud as a
// person does: the account typed into the dialog by xdotool, the
// enterprise and project picked in the chooser by the pointer, and the main
// window with the user's name; a wrong password keeps the dialog with the
// cloud's text. The password is in no file the program wrote.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/program/program_rig.h"
#include "tests/app/program/screenshot_checks.h"
#include "tests/support/bus_session.h"

namespace {

namespace p = halvo::test::program;
using halvo::test::ChildProcess;
using halvo::test::runCommand;
using halvo::test::Simulator;
using halvo::test::TempDir;
using halvo::test::TestCA;
using nlohmann::json;

constexpr int kChooserWidth = 640;
constexpr int kChooserHeight = 480;
// The chooser's form: the project column (right of the enterprises, below
// the title and the column's header), a point on a project's name and the
// "确定" button.
constexpr int kTreeLeft = 240;
constexpr int kTreeTop = 80;
constexpr int kTreeHeight = 320;
constexpr int kProjectX = 100;
constexpr int kExpanderX = 256;
constexpr int kSaveX = 565;
constexpr int kSaveY = 440;
// The project button's centre: right of the tab row, below the title bar.
constexpr int kProjectButtonFromRight = 120;
constexpr int kProjectButtonY = 64;
// The error line's font size.
constexpr int kErrorPixels = 12;
// Lighter than #1785E6's grey, darker than the view's light greys.
constexpr int kRowInkLimit = 160;
// The login dialog's field column (the error line spans it) and the rows
// from the password's bottom to below the login button.
constexpr int kColumnX = 614;
constexpr int kColumnWidth = 280;
constexpr int kErrorTop = 305;
constexpr int kErrorBottom = 400;

constexpr const char* kWrongPassword = "pw-Wrong-0815";
constexpr int kRefusedCode = -80100;
constexpr const char* kRefusedText = "用户名或密码错误";
constexpr const char* kEnterprises = "/korrin/resource/v1/getEnterpriseList";
constexpr const char* kSetCurrent = "/korrin/resource/v1/setCurrentProject";

std::string pathOf(const json& e) {
    const auto path = e.find("path");
    return path != e.end() && path->is_string() ? path->get<std::string>() : std::string();
}

std::string bodyOf(const json& e) {
    const auto body = e.find("body");
    return body != e.end() && body->is_string() ? body->get<std::string>() : body != e.end() ? body->dump() : "";
}

std::vector<json> entriesOf(const Simulator& server) {
    std::vector<json> out;
    for (const std::string& line : server.logLines()) {
        json e = json::parse(line, nullptr, false);
        if (e.is_object()) out.push_back(std::move(e));
    }
    return out;
}

// The cloud's request log, for failure messages.
std::string pathsOf(const Simulator& server) {
    std::string all;
    for (const json& e : entriesOf(server)) all += pathOf(e) + " " + (e.contains("error") ? e["error"].dump() : std::string()) + "\n";
    return all;
}

// The client's windows with their sizes, for failure messages.
std::string windowsText(pid_t pid) {
    std::string all;
    for (const std::string& w : p::windowsOf(pid)) {
        p::Geometry g;
        p::geometryOf(w, &g);
        all += w + " " + std::to_string(g.width) + "x" + std::to_string(g.height) + "\n";
    }
    return all;
}

// The screen rows (centres) of the text lines inside `area`: runs of pixel
// rows with ink, dark or the selection's blue.
std::vector<int> textRows(const QImage& shot, const QRect& area) {
    std::vector<int> centres;
    if (shot.isNull()) return centres;
    const QImage grey = shot.convertToFormat(QImage::Format_Grayscale8);
    int start = -1;
    for (int y = area.top(); y <= area.bottom() + 1; ++y) {
        const bool ink = y <= area.bottom() && !p::inkOf(grey, QRect(area.left(), y, area.width(), 1), kRowInkLimit).isEmpty();
        if (ink && start < 0) start = y;
        if (!ink && start >= 0) {
            centres.push_back((start + y - 1) / 2);
            start = -1;
        }
    }
    return centres;
}

bool isLogin(const json& e) { return pathOf(e).find("/app/login") != std::string::npos; }

// The first window of the client that `fits`, with its place.
bool findWindow(pid_t pid, const std::function<bool(const p::Geometry&)>& fits, std::string* window,
                p::Geometry* g) {
    for (const std::string& w : p::windowsOf(pid)) {
        if (p::geometryOf(w, g) && fits(*g)) {
            *window = w;
            return true;
        }
    }
    return false;
}

// The program, started in a session bus of its own against the simulated
// business cloud that its deployment file names.
class ClientCloudLogin : public testing::Test {
protected:
    size_t setCurrentCount() {
        const std::vector<json> entries = entriesOf(server_);
        return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [](const json& e) {
            return pathOf(e) == kSetCurrent;
        }));
    }
    void startAndTypeLogin(const char* password, const json& business) {
        std::string why;
        ASSERT_TRUE(p::startBusinessCloud(server_, dir_, ca_, &why, business)) << why;
        ASSERT_TRUE(rig_.start(&why)) << why;
        // This bus has no unlocked keyring to ask.
        setenv("HALVO_SECRET_STORE", "keyfile", 1);
        ASSERT_TRUE(rig_.startClient(client_, "client.out"));
        std::vector<std::string> windows;
        ASSERT_TRUE(p::waitFor([&] { return !(windows = p::windowsOf(client_.pid())).empty(); }))
            << rig_.output("client.out");
        dialog_ = windows.front();
        ASSERT_TRUE(p::typeCloudLogin(dialog_, p::kServerUser, password));
        ASSERT_TRUE(p::waitFor([&] {
            const std::vector<json> entries = entriesOf(server_);
            return std::any_of(entries.begin(), entries.end(), isLogin);
        })) << "no login reached the cloud\n"
            << rig_.output("client.out");
    }
    // Neither password is in a file below the program's home, its output included.
    void expectNoPasswordInFiles() {
        for (const char* secret : {p::kServerPassword, kWrongPassword})
            EXPECT_EQ(p::filesHolding(rig_.home(), secret), std::vector<std::string>()) << secret;
    }

    TempDir dir_;
    TestCA ca_{"Halvo Cloud Test Root"};
    Simulator server_{Simulator::Kind::Server};
    p::ProgramRig rig_;
    ChildProcess client_;
    std::string dialog_;
};

TEST_F(ClientCloudLogin, TypedAccountShowsTheUserAndThePickedProjectBecomesCurrent) {
    if (!halvo::test::inBusSession()) return;
    ASSERT_NO_FATAL_FAILURE(startAndTypeLogin(p::kServerPassword, json::object()));
    // The one enterprise's first project is made current at the login.
    ASSERT_TRUE(p::waitFor([&] { return setCurrentCount() >= 1; })) << pathsOf(server_);
    std::string main;
    p::Geometry g;
    const auto isMain = [](const p::Geometry& w) { return w.width >= p::kMainWindowMinWidth && w.width != p::kLoginDialogWidth; };
    ASSERT_TRUE(p::waitFor([&] { return findWindow(client_.pid(), isMain, &main, &g); }))
        << windowsText(client_.pid()) << rig_.output("client.out");
    // The name is set when the session starts; the window may still settle.
    const QRect expected = p::renderedInk(QString::fromUtf8(p::kServerUser), p::kAccountPixels);
    ASSERT_FALSE(expected.isEmpty());
    QRect shown;
    EXPECT_TRUE(p::waitFor([&] {
        if (!p::geometryOf(main, &g)) return false;
        runCommand({"import", "-window", "root", "halvo_client_cloud_login.png"});
        shown = p::accountLabelInk(QImage(QStringLiteral("halvo_client_cloud_login.png")),
                                   QRect(g.x, g.y, g.width, g.height));
        return p::sameExtent(shown, expected);
    })) << "the user name in the title bar: " << shown.width() << "x" << shown.height() << " instead of "
        << expected.width() << "x" << expected.height() << " (halvo_client_cloud_login.png)";

    // The project button opens the chooser over the window; the pointer
    // picks the second project and "确定" until the cloud is told.
    p::clickAt(g.x + g.width - kProjectButtonFromRight, g.y + kProjectButtonY);
    std::string chooser;
    p::Geometry c;
    const auto isChooser = [](const p::Geometry& w) { return w.width == kChooserWidth && w.height == kChooserHeight; };
    ASSERT_TRUE(p::waitFor([&] { return findWindow(client_.pid(), isChooser, &chooser, &c); }))
        << pathsOf(server_) << windowsText(client_.pid()) << rig_.output("client.out");
    // The tree's rows are where its names are drawn, once they have come:
    // the enterprise's root project, whose arrow opens its children.
    std::vector<int> rows;
    const auto rowsShown = [&](size_t count) {
        if (!p::geometryOf(chooser, &c)) return false;
        runCommand({"import", "-window", "root", "halvo_client_cloud_chooser.png"});
        rows = textRows(QImage(QStringLiteral("halvo_client_cloud_chooser.png")),
                        QRect(c.x + kTreeLeft, c.y + kTreeTop, kChooserWidth - kTreeLeft, kTreeHeight));
        return rows.size() >= count;
    };
    ASSERT_TRUE(p::waitFor([&] { return rowsShown(1); })) << "the root project (halvo_client_cloud_chooser.png)";
    p::clickAt(c.x + kExpanderX, rows[0]);
    ASSERT_TRUE(p::waitFor([&] { return rowsShown(2); })) << "its child (halvo_client_cloud_chooser.png)";
    p::clickAt(c.x + kTreeLeft + kProjectX, rows[1]);
    p::clickAt(c.x + kSaveX, c.y + kSaveY);
    // The chooser tells the cloud the picked project before it closes.
    EXPECT_TRUE(p::waitFor([&] {
        for (const json& e : entriesOf(server_))
            if (pathOf(e) == kSetCurrent && bodyOf(e).find("\"P2\"") != std::string::npos) return true;
        return false;
    })) << "the second project made current\n"
        << pathsOf(server_) << rig_.output("client.out");
    EXPECT_TRUE(p::waitFor([&] { return !findWindow(client_.pid(), isChooser, &chooser, &c); })) << "the chooser closes";
    client_.stop();
    expectNoPasswordInFiles();
}

TEST_F(ClientCloudLogin, WrongPasswordKeepsTheDialogWithTheCloudsText) {
    if (!halvo::test::inBusSession()) return;
    // The cloud refuses the account as it does a wrong password.
    const json refusing = {{"platform", {{"mode", "cloud"}, {"refuse_login", kRefusedCode}}}};
    ASSERT_NO_FATAL_FAILURE(startAndTypeLogin(kWrongPassword, refusing));
    const std::vector<json> entries = entriesOf(server_);
    const auto login = std::find_if(entries.begin(), entries.end(), isLogin);
    ASSERT_NE(login, entries.end());
    EXPECT_FALSE((*login)["login"].value("accepted", true));
    // The error line shows the cloud's text, red, in the field column.
    const QRect expected = p::renderedInk(QString::fromUtf8(kRefusedText), kErrorPixels);
    ASSERT_FALSE(expected.isEmpty());
    QRect shown;
    const bool seen = p::waitFor([&] {
        p::Geometry g;
        if (!p::geometryOf(dialog_, &g)) return false;
        runCommand({"import", "-window", "root", "halvo_client_cloud_refused.png"});
        QImage shot(QStringLiteral("halvo_client_cloud_refused.png"));
        if (shot.isNull()) return false;
        shot = shot.convertToFormat(QImage::Format_RGB32);
        shown = p::redInkOf(shot, QRect(g.x + kColumnX, g.y + kErrorTop, kColumnWidth, kErrorBottom - kErrorTop));
        return p::sameExtent(shown, expected);
    });
    EXPECT_TRUE(seen) << "red ink " << shown.width() << "x" << shown.height() << " instead of " << expected.width()
                      << "x" << expected.height() << " (halvo_client_cloud_refused.png)";
    // No main window came.
    std::string main;
    p::Geometry g;
    EXPECT_FALSE(findWindow(
        client_.pid(), [](const p::Geometry& w) { return w.width >= p::kMainWindowMinWidth && w.width != p::kLoginDialogWidth; }, &main,
        &g));
    client_.stop();
    expectNoPasswordInFiles();
}

}  // namespace
