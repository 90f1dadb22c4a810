#include "app/main_window/halvo_embedded_web_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QWebEngineDownloadItem>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "app/main_window/halvo_main_window.h"
#include "app/main_window/ignore_authen_page.h"
#include "app/main_window/ui_halvo_main_window_class.h"
// The gateway's headers, which these include, name a member `signals`.
#undef signals
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#define signals Q_SIGNALS
#include "net/aio/ssl_manager.h"
#include "tests/app/main_window/app_config_fixture.h"
#include "tests/net/aio/http_peers.h"
#include "tests/support/free_port.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/keyed_database_file.h"
#include "tests/support/test_ca.h"

namespace {

using halvo::test::gui::waitUntil;
using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::project::setCurrentProjectId;

// A management server with an international name ("bücher.de"), as the
// login keeps and pins it; WebEngine finds it on 127.0.0.1.
const char* const kInternationalHost = "xn--bcher-kva.de";

// WebEngine's render process runs as root here, which its sandbox refuses;
// the GL contexts must be shared before the application object exists.
const bool kWebEngineReady = [] {
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    // Added to what is there (the test main may start the process again).
    const std::string rule = std::string("--host-resolver-rules=\"MAP ") + kInternationalHost + " 127.0.0.1\"";
    const char* flags = getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const std::string given = flags ? flags : "";
    if (given.find(rule) == std::string::npos)
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", (given.empty() ? rule : given + " " + rule).c_str(), 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

constexpr int kWebWaitMs = 60000;

const char* const kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>start</title>
<script src="qwebchannel.js"></script>
<script>
new QWebChannel(qt.webChannelTransport, function(channel) {
  window.bridge = channel.objects.HalvoClient;
  bridge.setCurrentProject.connect(function(id) { document.title = "project:" + id; });
  document.title = "ready";
  bridge.webLoadFinished();
});
</script></head><body></body></html>
)";

std::string readQtResource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// nginx over TLS on three ports with one certificate, the third speaking
// HTTP/2, serving the test page, a 2048-byte file, a file whose proposed
// name climbs out of the folder, a file named as a bigger one that comes at
// 1 KB/s, a file whose connection breaks after its first bytes each time it
// is asked for, a file whose server falls quiet after its first bytes, a
// file of 8192 bytes whose second half comes after a pause of 4 s, a path
// that always answers 502 and one that never answers. It listens on
// 127.0.0.1, or on the IPv6 address it is given ("::1").
class WebServer {
public:
    static constexpr int kHttp2 = 2;  // the port index that speaks HTTP/2

    explicit WebServer(const std::string& address = "127.0.0.1")
        : ipv6_(address.find(':') != std::string::npos), urlHost_(ipv6_ ? "[" + address + "]" : address) {
        certificate_ = ca_.issue(address, {{}, {address}});
        other_ = ca_.issue(address, {{}, {address}});
    }
    bool start() {
        if (!certificate_.ok || !other_.ok) return false;
        halvo::test::runCommand({"mkdir", "-p", nginx_.www() + "/files"});
        std::ofstream(nginx_.www() + "/index.html") << kPage;
        std::ofstream(nginx_.www() + "/qwebchannel.js") << readQtResource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        std::ofstream(nginx_.www() + "/files/data.bin") << std::string(2048, 'x');
        std::ofstream(nginx_.www() + "/files/big.bin") << std::string(200000, 'y');
        // Tests run side by side: a port another server took meanwhile is
        // given up for fresh ones.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) nginx_.renewPorts();
            const std::vector<int> ports = {nginx_.port(0), nginx_.port(1), nginx_.port(kHttp2)};
            if (!ipv6_ && nginx_.start(servers(), ports)) return true;
            if (ipv6_ && nginx_.start(servers(), {}) &&
                std::all_of(ports.begin(), ports.end(), [](int p) { return halvo::test::waitForTcpPort6(p); })) {
                return true;
            }
        }
        return false;
    }
    std::string servers() const {
        std::string servers;
        for (int i = 0; i < 3; ++i) {
            servers += "  server {\n    listen " + urlHost_ + ":" + std::to_string(nginx_.port(i)) +
                       (i == kHttp2 ? " ssl http2;\n" : " ssl;\n") +
                       "    ssl_certificate " + certificate_.certPath + ";\n    ssl_certificate_key " +
                       certificate_.keyPath + ";\n    root " + nginx_.www() + ";\n" +
                       "    location /evil { add_header Content-Disposition 'attachment; filename=\"../evil.txt\"'; "
                       "default_type application/octet-stream; alias " + nginx_.www() + "/files/data.bin; }\n" +
                       "    location /bad { return 502; }\n" +
                       "    location /slow { add_header Content-Disposition 'attachment; filename=\"big.bin\"'; "
                       "default_type application/octet-stream; limit_rate 1k; alias " + nginx_.www() + "/files/big.bin; }\n" +
                       "    location /fast { add_header Content-Disposition 'attachment; filename=\"big.bin\"'; "
                       "default_type application/octet-stream; alias " + nginx_.www() + "/files/data.bin; }\n" +
                       "    location /cut { add_header Content-Disposition 'attachment; filename=\"cut.bin\"'; "
                       "proxy_pass https://" + urlHost_ + ":" + std::to_string(nginx_.port(i)) + "/stalls; "
                       "proxy_buffering off; proxy_read_timeout 1s; }\n" +
                       "    location /stalls { default_type application/octet-stream; echo_duplicate 4096 'z'; "
                       "echo_flush; echo_sleep 600; }\n" +
                       "    location /silent { echo_sleep 600; }\n" +
                       "    location /quiet { add_header Content-Disposition 'attachment; filename=\"quiet.bin\"'; "
                       "default_type application/octet-stream; echo_duplicate 4096 'q'; echo_flush; echo_sleep 600; }\n" +
                       "    location /pause { add_header Content-Disposition 'attachment; filename=\"pause.bin\"'; "
                       "default_type application/octet-stream; echo_duplicate 4096 'p'; echo_flush; echo_sleep 4; "
                       "echo_duplicate 4096 'p'; }\n" +
                       "    location /files/ { default_type application/octet-stream; }\n  }\n";
        }
        return servers;
    }
    int port(int i) const { return nginx_.port(i); }
    std::string url(int i, const std::string& path) const {
        return "https://" + urlHost_ + ":" + std::to_string(port(i)) + path;
    }
    const halvo::test::TestCertificate& certificate() const { return certificate_; }
    const halvo::test::TestCertificate& otherCertificate() const { return other_; }
    // Requests for `uri` in the access log so far.
    int requestsFor(const std::string& uri) const {
        int count = 0;
        std::istringstream in(halvo::test::readWhole(nginx_.file("access.log")));
        for (std::string line; std::getline(in, line);)
            if (halvo::test::logField(line, 3) == uri) ++count;
        return count;
    }
    // The Cookie header of the last request for `uri`, or "" when none came.
    std::string cookieOf(const std::string& uri) const {
        std::string cookie;
        std::istringstream in(halvo::test::readWhole(nginx_.file("access.log")));
        for (std::string line; std::getline(in, line);) {
            if (halvo::test::logField(line, 3) != uri) continue;
            const size_t first = line.find("\" \"");
            const size_t end = line.find('"', first + 3);
            cookie = line.substr(first + 3, end - first - 3);
        }
        return cookie;
    }

private:
    bool ipv6_;
    std::string urlHost_;  // the address as a URL writes it
    halvo::test::TestCA ca_;
    halvo::test::TestCertificate certificate_;
    halvo::test::TestCertificate other_;
    halvo::test::HttpNginx nginx_;
};

class EmbeddedWebWidgetX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::gui::onX11()) GTEST_SKIP() << "needs the X server of its own";
        ASSERT_TRUE(server_.start());
        downloads_ = config_.path() + "/external";
        ASSERT_EQ(config_.config().setExternalDataPath(downloads_), 0);
        pin(server_.port(0), server_.certificate().sha256Fingerprint());
    }
    void TearDown() override {
        for (int i = 0; i < 3; ++i) pins().unpin("127.0.0.1", server_.port(i));
        pins().unpin(kInternationalHost, server_.port(0));
        if (ipv6Port_ != 0) pins().unpin("::1", ipv6Port_);
    }
    static knet::aio::PeerPinStore& pins() { return knet::aio::SSLManager::instance().pins(); }
    // As a login pins the server it trusted on first use.
    void pin(int port, const std::string& fingerprint) { ASSERT_TRUE(pins().pin("127.0.0.1", port, fingerprint)); }

    // A shown widget on the pinned server, its page loaded and its script
    // connected to the bridge.
    std::unique_ptr<HalvoEmbeddedWebWidget> openPage(const std::string& cookie = "t=1", int port = 0) {
        auto widget = std::make_unique<HalvoEmbeddedWebWidget>();
        widget->resize(400, 300);
        widget->show();
        widget->setServer("127.0.0.1", static_cast<unsigned>(server_.port(port)), cookie);
        widget->loadUrl(QString::fromStdString(server_.url(port, "/index.html")));
        return widget;
    }
    static bool pageReady(HalvoEmbeddedWebWidget& widget) {
        return waitUntil([&] { return widget.view()->title() == QLatin1String("ready") && !widget.isLoading(); },
                         kWebWaitMs);
    }
    static void script(HalvoEmbeddedWebWidget& widget, const QString& code) { widget.view()->page()->runJavaScript(code); }
    // A shown main window on the pinned server with the test page offered
    // as its device page and as its TV wall page, the TV wall's tab in
    // front; the page's address.
    QString openServerPages(HalvoMainWindow& window) {
        window.setServer("127.0.0.1", server_.port(0), "t=1");
        window.show();
        const QString url = QString::fromStdString(server_.url(0, "/index.html"));
        window.showServerPage(HalvoMainWindow::kDevicePage, url);
        window.setPageUrl(HalvoMainWindow::kTvWallPage, url);
        window.slotTabButtonClick(HalvoMainWindow::kTvWallPage);
        return url;
    }

    halvo::test::AppConfigFolder config_;
    WebServer server_;
    std::string downloads_;
    int ipv6Port_ = 0;  // the port pinned on ::1, if any
};

TEST_F(EmbeddedWebWidgetX11, TheScriptReachesTheBridgeAndOnlyTheBridge) {
    auto widget = openPage();
    ASSERT_TRUE(pageReady(*widget));
    EXPECT_EQ(widget->stack()->currentWidget()->objectName(), QStringLiteral("pageWeb"));

    QSignalSpy playback(widget.get(), &HalvoEmbeddedWebWidget::signalEMapToPlayback);
    QSignalSpy messages(widget.get(), &HalvoEmbeddedWebWidget::signalEMapToAlertMsg);
    QSignalSpy expired(widget.get(), &HalvoEmbeddedWebWidget::webPageLoginExpire);
    QSignalSpy done(widget.get(), &HalvoEmbeddedWebWidget::signalSimulateDone);
    script(*widget, QStringLiteral("bridge.mapToUtilityPlayback('d1'); bridge.mapToUtilityMsg('d2');"));
    ASSERT_TRUE(waitUntil([&] { return playback.count() == 1 && messages.count() == 1; }, kWebWaitMs));
    EXPECT_EQ(playback.at(0).at(0).toString(), QStringLiteral("d1"));
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("d2"));

    // The project the window set, not one announced to the page since.
    widget->setProjectId(QStringLiteral("p7"));
    widget->slotProjectChanged(QStringLiteral("other"));
    ASSERT_TRUE(waitUntil([&] { return widget->view()->title() == QLatin1String("project:other"); }, kWebWaitMs));
    script(*widget, QStringLiteral("bridge.reqGetCurrentProjectID();"));
    EXPECT_TRUE(waitUntil([&] { return widget->view()->title() == QLatin1String("project:p7"); }, kWebWaitMs));

    script(*widget, QStringLiteral("bridge.loginExpire(); bridge.deviceTreeChanged();"));
    ASSERT_TRUE(waitUntil([&] { return expired.count() == 1 && widget->deviceTreeChangedFlag(); }, kWebWaitMs));
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done.at(0).at(0).toInt(), 1);

    // The widget's own slots are out of the page's reach.
    QPointer<HalvoEmbeddedWebWidget> alive(widget.get());
    script(*widget, QStringLiteral("document.title = typeof bridge.close + ',' + typeof bridge.show; "
                                   "if (bridge.deleteLater) bridge.deleteLater(); if (bridge.close) bridge.close();"));
    ASSERT_TRUE(waitUntil([&] { return widget->view()->title().startsWith(QLatin1String("undefined")); }, kWebWaitMs));
    EXPECT_EQ(widget->view()->title(), QStringLiteral("undefined,undefined"));
    script(*widget, QStringLiteral("bridge.mapToUtilityPlayback('d3');"));
    ASSERT_TRUE(waitUntil([&] { return playback.count() == 2; }, kWebWaitMs));
    EXPECT_EQ(playback.at(1).at(0).toString(), QStringLiteral("d3"));
    EXPECT_TRUE(alive);
    EXPECT_TRUE(widget->isVisible());
}

TEST_F(EmbeddedWebWidgetX11, OnlyThePinnedCertificateOfTheLoginServerIsLetThrough) {
    // Another port of the same host, with no pin of its own.
    {
        auto widget = openPage("t=1", 1);
        QSignalSpy finished(widget->view(), &QWebEngineView::loadFinished);
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, kWebWaitMs));
        EXPECT_FALSE(finished.at(0).at(0).toBool());
        EXPECT_EQ(widget->stack()->currentWidget()->objectName(), QStringLiteral("pageLoading"));
    }
    // The pinned port now presents another certificate than the login saw.
    pin(server_.port(0), server_.otherCertificate().sha256Fingerprint());
    {
        auto widget = openPage();
        QSignalSpy finished(widget->view(), &QWebEngineView::loadFinished);
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, kWebWaitMs));
        EXPECT_FALSE(finished.at(0).at(0).toBool());
    }
    EXPECT_EQ(server_.requestsFor("/index.html"), 0);
    pin(server_.port(0), server_.certificate().sha256Fingerprint());
    auto widget = openPage();
    EXPECT_TRUE(pageReady(*widget));
    EXPECT_EQ(server_.requestsFor("/index.html"), 1);
}

TEST_F(EmbeddedWebWidgetX11, TheLoginCookieReachesTheServerAsSet) {
    struct Case {
        const char* cookie;
        const char* sent;  // as nginx logs it: "-" for none
    };
    const Case cases[] = {{"a=b", "a=b"}, {"a=b==", "a=b=="}, {"a=", "a="}, {"ab", "-"}};
    for (const Case& c : cases) {
        auto widget = openPage(c.cookie);
        ASSERT_TRUE(pageReady(*widget)) << c.cookie;
        EXPECT_EQ(server_.cookieOf("/index.html"), c.sent) << c.cookie;
    }
    // A later cookie text without "=" is ignored: the page and its cookie stay.
    auto widget = openPage("a=b");
    ASSERT_TRUE(pageReady(*widget));
    const QWebEnginePage* page = widget->view()->page();
    widget->setServer("127.0.0.1", static_cast<unsigned>(server_.port(0)), "ab");
    EXPECT_EQ(widget->view()->page(), page);
    const int asked = server_.requestsFor("/index.html");
    widget->loadUrl(QString::fromStdString(server_.url(0, "/index.html")));
    ASSERT_TRUE(waitUntil([&] { return server_.requestsFor("/index.html") > asked; }, kWebWaitMs));
    EXPECT_EQ(server_.cookieOf("/index.html"), "a=b");
}

// The login keeps a server named by its IPv6 address as the bare address.
TEST_F(EmbeddedWebWidgetX11, AServerOnAnIpv6AddressGetsThePageRequestWithTheLoginCookie) {
    if (!QTcpServer().listen(QHostAddress::LocalHostIPv6)) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    WebServer server("::1");
    ASSERT_TRUE(server.start());
    ipv6Port_ = server.port(0);
    ASSERT_TRUE(pins().pin("::1", ipv6Port_, server.certificate().sha256Fingerprint()));
    HalvoEmbeddedWebWidget widget;
    widget.resize(400, 300);
    widget.show();
    widget.setServer("::1", static_cast<unsigned>(ipv6Port_), "t=1");
    EXPECT_EQ(widget.baseUrl().toStdString(), "https://[::1]:" + std::to_string(ipv6Port_));
    QSignalSpy finished(widget.view(), &QWebEngineView::loadFinished);
    widget.loadUrl(QString::fromStdString(server.url(0, "/index.html")));
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, kWebWaitMs));
    ASSERT_TRUE(finished.at(0).at(0).toBool());
    ASSERT_TRUE(pageReady(widget));
    EXPECT_EQ(widget.stack()->currentWidget()->objectName(), QStringLiteral("pageWeb"));
    EXPECT_EQ(server.cookieOf("/index.html"), "t=1");
}

// Qt shows a name under ".de" decoded ("bücher.de"); the pin is kept under
// the name the login used, and still holds only for its own certificate.
TEST_F(EmbeddedWebWidgetX11, AServerWithAnInternationalNameGetsThePageRequestWithTheLoginCookie) {
    const int port = server_.port(0);
    const QString url = QStringLiteral("https://%1:%2/index.html").arg(QLatin1String(kInternationalHost)).arg(port);
    const auto open = [&] {
        auto widget = std::make_unique<HalvoEmbeddedWebWidget>();
        widget->resize(400, 300);
        widget->show();
        widget->setServer(kInternationalHost, static_cast<unsigned>(port), "t=1");
        widget->loadUrl(url);
        return widget;
    };
    ASSERT_TRUE(pins().pin(kInternationalHost, port, server_.otherCertificate().sha256Fingerprint()));
    {
        auto widget = open();
        QSignalSpy finished(widget->view(), &QWebEngineView::loadFinished);
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, kWebWaitMs));
        EXPECT_FALSE(finished.at(0).at(0).toBool());
        EXPECT_EQ(widget->stack()->currentWidget()->objectName(), QStringLiteral("pageLoading"));
    }
    EXPECT_EQ(server_.requestsFor("/index.html"), 0);
    ASSERT_TRUE(pins().pin(kInternationalHost, port, server_.certificate().sha256Fingerprint()));
    auto widget = open();
    QSignalSpy finished(widget->view(), &QWebEngineView::loadFinished);
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, kWebWaitMs));
    ASSERT_TRUE(finished.at(0).at(0).toBool());
    ASSERT_TRUE(pageReady(*widget));
    EXPECT_EQ(widget->stack()->currentWidget()->objectName(), QStringLiteral("pageWeb"));
    EXPECT_EQ(server_.cookieOf("/index.html"), "t=1");
}

TEST_F(EmbeddedWebWidgetX11, DownloadsLandInsideTheExternalFolderUnderUniqueNames) {
    auto widget = openPage();
    ASSERT_TRUE(pageReady(*widget));
    QList<VideoDownloadItem> updates;
    QObject::connect(widget.get(), &HalvoEmbeddedWebWidget::signalUpdateWebDownloadItem,
                     [&](const VideoDownloadItem& item) { updates.append(item); });
    auto download = [&](const char* path) {
        updates.clear();
        script(*widget, QStringLiteral("var a = document.createElement('a'); a.href = '%1'; a.download = ''; "
                                       "document.body.appendChild(a); a.click();")
                            .arg(QLatin1String(path)));
        EXPECT_TRUE(waitUntil([&] { return !updates.isEmpty() && updates.last().progress == 100; }, kWebWaitMs))
            << path;
        return updates.isEmpty() ? VideoDownloadItem() : updates.last();
    };
    const QString folder = QString::fromStdString(downloads_);
    struct Case {
        const char* path;
        const char* fileName;
    };
    const Case cases[] = {{"/files/data.bin", "data.bin"}, {"/files/data.bin", "data(1).bin"},
                          {"/evil", "evil.txt"}, {"/evil", "evil(1).txt"}};
    for (const Case& c : cases) {
        const VideoDownloadItem item = download(c.path);
        EXPECT_EQ(item.status, VideoDownloadItem::kFinished) << c.fileName;
        EXPECT_EQ(item.sizeText, QStringLiteral("2.00KB")) << c.fileName;
        EXPECT_EQ(item.path.toStdString(), QDir(folder).filePath(QLatin1String(c.fileName)).toStdString());
        EXPECT_FALSE(item.showControlButton);
        EXPECT_TRUE(item.openListOnFinish);
        EXPECT_EQ(QFileInfo(item.path).size(), 2048) << c.fileName;
        ASSERT_FALSE(updates.isEmpty());
        EXPECT_EQ(updates.first().status, VideoDownloadItem::kStarted);
        for (const VideoDownloadItem& update : updates)
            if (update.status != VideoDownloadItem::kFinished) { EXPECT_LE(update.progress, 99); }
    }
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(folder).absolutePath() + QStringLiteral("/evil.txt")));
}

// WebEngine keeps a download whose connection broke waiting for a resume and
// never reports it finished. Its row ends as failed, and its name is free
// again: the same download asked for again gets the same name.
TEST_F(EmbeddedWebWidgetX11, ADownloadWhoseConnectionBrokeLeavesItsNameFree) {
    if (!std::ifstream(halvo::test::HttpNginx::kEchoModule).good()) GTEST_SKIP() << "nginx has no echo module";
    // Over HTTP/2 a broken download ends its stream only, and the download
    // asked for again shares the connection the page trusted.
    pin(server_.port(WebServer::kHttp2), server_.certificate().sha256Fingerprint());
    auto widget = openPage("t=1", WebServer::kHttp2);
    ASSERT_TRUE(pageReady(*widget));
    QList<VideoDownloadItem> updates;
    QObject::connect(widget.get(), &HalvoEmbeddedWebWidget::signalUpdateWebDownloadItem,
                     [&](const VideoDownloadItem& item) { updates.append(item); });
    const QString expected = QDir(QString::fromStdString(downloads_)).filePath(QStringLiteral("cut.bin"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        updates.clear();
        script(*widget, QStringLiteral("var a = document.createElement('a'); a.href = '/cut'; a.download = ''; "
                                       "document.body.appendChild(a); a.click();"));
        ASSERT_TRUE(waitUntil([&] { return !updates.isEmpty() && updates.last().progress == 100; }, kWebWaitMs))
            << "attempt " << attempt;
        EXPECT_EQ(updates.last().status, VideoDownloadItem::kFailed) << "attempt " << attempt;
        EXPECT_EQ(updates.last().errorText, QString::fromUtf8("导出失败，请重试")) << "attempt " << attempt;
        EXPECT_EQ(updates.last().path.toStdString(), expected.toStdString()) << "attempt " << attempt;
    }
    EXPECT_GE(server_.requestsFor("/cut"), 2);
}

// A download whose server sends its first bytes and then nothing, keeping
// the connection open, would run for good in a row the user cannot end. It
// ends as failed once it gets no bytes for a while.
TEST_F(EmbeddedWebWidgetX11, ADownloadWhoseServerFellQuietEndsAsFailed) {
    if (!std::ifstream(halvo::test::HttpNginx::kEchoModule).good()) GTEST_SKIP() << "nginx has no echo module";
    QList<VideoDownloadItem> updates;
    // Over HTTP/2, so the download shares the connection the page trusted:
    // one WebEngine opens beside it is checked without asking the page and
    // may fail before the server's answer names the file.
    pin(server_.port(WebServer::kHttp2), server_.certificate().sha256Fingerprint());
    auto widget = openPage("t=1", WebServer::kHttp2);
    ASSERT_TRUE(pageReady(*widget));
    widget->setDownloadStallMs(1000);
    QObject::connect(widget.get(), &HalvoEmbeddedWebWidget::signalUpdateWebDownloadItem,
                     [&](const VideoDownloadItem& item) { updates.append(item); });
    script(*widget, QStringLiteral("var a = document.createElement('a'); a.href = '/quiet'; a.download = ''; "
                                   "document.body.appendChild(a); a.click();"));
    ASSERT_TRUE(waitUntil([&] { return !updates.isEmpty() && updates.last().progress == 100; }, kWebWaitMs));
    EXPECT_EQ(updates.first().status, VideoDownloadItem::kStarted);
    EXPECT_EQ(updates.last().status, VideoDownloadItem::kFailed);
    EXPECT_FALSE(updates.last().errorText.isEmpty());
    EXPECT_EQ(updates.last().path.toStdString(),
              QDir(QString::fromStdString(downloads_)).filePath(QStringLiteral("quiet.bin")).toStdString());
}

TEST_F(EmbeddedWebWidgetX11, ADownloadBesideARunningOneOfTheSameNameGetsAFileOfItsOwn) {
    QList<VideoDownloadItem> updates;
    // The device page and the TV wall, each with a download of its own. Over
    // HTTP/2 each download shares the connection its page trusted; over
    // HTTP/1.1 one may need a new connection, whose certificate WebEngine
    // checks without asking the page.
    pin(server_.port(WebServer::kHttp2), server_.certificate().sha256Fingerprint());
    auto slowPage = openPage("t=1", WebServer::kHttp2);
    auto fastPage = openPage("t=1", WebServer::kHttp2);
    ASSERT_TRUE(pageReady(*slowPage));
    ASSERT_TRUE(pageReady(*fastPage));
    for (HalvoEmbeddedWebWidget* page : {slowPage.get(), fastPage.get()})
        QObject::connect(page, &HalvoEmbeddedWebWidget::signalUpdateWebDownloadItem,
                         [&](const VideoDownloadItem& item) { updates.append(item); });
    auto click = [&](HalvoEmbeddedWebWidget& page, const char* path) {
        script(page, QStringLiteral("var a = document.createElement('a'); a.href = '%1'; a.download = ''; "
                                    "document.body.appendChild(a); a.click();")
                         .arg(QLatin1String(path)));
    };
    const QString folder = QString::fromStdString(downloads_);
    // The slow one takes minutes; it is still under way when the other ends.
    click(*slowPage, "/slow");
    ASSERT_TRUE(waitUntil([&] { return !updates.isEmpty() && updates.last().status == VideoDownloadItem::kRunning; },
                          kWebWaitMs));
    EXPECT_EQ(updates.last().path.toStdString(), QDir(folder).filePath(QStringLiteral("big.bin")).toStdString());
    updates.clear();
    click(*fastPage, "/fast");
    ASSERT_TRUE(waitUntil([&] { return !updates.isEmpty() && updates.last().progress == 100; }, kWebWaitMs));
    const VideoDownloadItem item = updates.last();
    EXPECT_EQ(item.status, VideoDownloadItem::kFinished);
    EXPECT_EQ(item.path.toStdString(), QDir(folder).filePath(QStringLiteral("big(1).bin")).toStdString());
    EXPECT_EQ(QFileInfo(item.path).size(), 2048);
}

TEST_F(EmbeddedWebWidgetX11, TwoDownloadsOfOnePageEachEndInARowOfTheirOwn) {
    struct Case {
        const char* name;
        int port;
        // Over HTTP/2 the second shares the connection the page trusted.
        // Over HTTP/1.1 it needs a new one, whose certificate WebEngine
        // checks without asking the page, so it may never reach the server.
        bool reachesServer;
    };
    const Case cases[] = {{"HTTP/2", WebServer::kHttp2, true}, {"HTTP/1.1", 0, false}};
    const QString folder = QString::fromStdString(downloads_);
    const QString slowPath = QDir(folder).filePath(QStringLiteral("big.bin"));
    for (const Case& c : cases) {
        pin(server_.port(c.port), server_.certificate().sha256Fingerprint());
        auto widget = openPage("t=1", c.port);
        ASSERT_TRUE(pageReady(*widget)) << c.name;
        QList<QPointer<QWebEngineDownloadItem>> items;
        QObject::connect(widget->profile(), &QWebEngineProfile::downloadRequested,
                         [&](QWebEngineDownloadItem* item) { items.append(item); });
        QList<VideoDownloadItem> updates;
        QObject::connect(widget.get(), &HalvoEmbeddedWebWidget::signalUpdateWebDownloadItem,
                         [&](const VideoDownloadItem& item) { updates.append(item); });
        const auto lastOf = [&](const QString& path) {
            for (int i = updates.size() - 1; i >= 0; --i)
                if (updates.at(i).path == path) return updates.at(i);
            return VideoDownloadItem();
        };
        auto click = [&](const char* path) {
            script(*widget, QStringLiteral("var a = document.createElement('a'); a.href = '%1'; a.download = ''; "
                                           "document.body.appendChild(a); a.click();")
                                .arg(QLatin1String(path)));
        };
        // The slow one takes minutes; it is still under way when the other ends.
        // Over HTTP/1.1 the page's own connection may still be busy when
        // the click comes, and then the first download needs a new one
        // too: its row ends failed, and the user clicks again.
        bool slowRunning = false;
        for (int attempt = 0; attempt < (c.reachesServer ? 1 : 5) && !slowRunning; ++attempt) {
            const int before = updates.size();
            click("/slow");
            ASSERT_TRUE(waitUntil(
                [&] {
                    if (lastOf(slowPath).status == VideoDownloadItem::kRunning) return true;
                    for (int i = before; i < updates.size(); ++i)
                        if (updates.at(i).status == VideoDownloadItem::kFailed) return true;
                    return false;
                },
                kWebWaitMs))
                << c.name << ": the slow download's row neither ran nor ended";
            slowRunning = lastOf(slowPath).status == VideoDownloadItem::kRunning;
        }
        ASSERT_TRUE(slowRunning) << c.name;
        // Only the running one is left to cancel below.
        items = {items.last()};
        const int slowUpdates = updates.size();
        click("/fast");
        ASSERT_TRUE(waitUntil([&] { return items.size() == 2; }, kWebWaitMs)) << c.name;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (int i = slowUpdates; i < updates.size(); ++i)
                    if (updates.at(i).path != slowPath && updates.at(i).progress == 100) return true;
                return false;
            },
            kWebWaitMs))
            << c.name << ": the second download's row never ended";
        QString fastPath;
        for (int i = slowUpdates; i < updates.size() && fastPath.isEmpty(); ++i)
            if (updates.at(i).path != slowPath) fastPath = updates.at(i).path;
        const VideoDownloadItem fast = lastOf(fastPath);
        if (c.reachesServer || fast.status == VideoDownloadItem::kFinished) {
            EXPECT_EQ(fast.status, VideoDownloadItem::kFinished) << c.name;
            EXPECT_EQ(fastPath, QDir(folder).filePath(QStringLiteral("big(1).bin"))) << c.name;
            EXPECT_EQ(QFileInfo(fastPath).size(), 2048) << c.name;
            EXPECT_EQ(fast.sizeText, QStringLiteral("2.00KB")) << c.name;
        } else {
            EXPECT_EQ(fast.status, VideoDownloadItem::kFailed) << c.name;
            EXPECT_FALSE(fast.errorText.isEmpty()) << c.name;
        }
        if (c.reachesServer) { EXPECT_EQ(server_.requestsFor("/fast"), 1) << c.name; }
        // The first goes on reporting under its own name, and ends as the
        // user ends it.
        const int fastEnded = updates.size();
        ASSERT_TRUE(waitUntil(
            [&] {
                for (int i = fastEnded; i < updates.size(); ++i)
                    if (updates.at(i).path == slowPath && updates.at(i).status == VideoDownloadItem::kRunning)
                        return true;
                return false;
            },
            kWebWaitMs))
            << c.name << ": the first download's row stopped";
        EXPECT_EQ(widget->downloadItem().path, fastPath) << c.name;
        ASSERT_TRUE(items.first()) << c.name;
        items.first()->cancel();
        ASSERT_TRUE(waitUntil([&] { return lastOf(slowPath).progress == 100; }, kWebWaitMs)) << c.name;
        EXPECT_EQ(lastOf(slowPath).status, VideoDownloadItem::kFailed) << c.name;
        EXPECT_EQ(lastOf(fastPath).status, fast.status) << c.name;
        // WebEngine removes the cancelled one's partial file on a thread of
        // its own; the next case's slow download is named after it only
        // once it is gone.
        ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(slowPath); }, kWebWaitMs))
            << c.name << ": the cancelled download's file stayed";
    }
}

TEST(EmbeddedWebWidget, ProgressIsAPercentPlusOneBelowTheEnd) {
    struct Case {
        qint64 received;
        qint64 total;
        int progress;
    };
    const Case cases[] = {{50, 100, 51}, {0, 100, 1}, {99, 100, 99}, {100, 100, 99}, {10, 0, 0}, {10, -1, 0},
                          {(qint64(1) << 40), (qint64(1) << 41), 51}};
    for (const Case& c : cases)
        EXPECT_EQ(HalvoEmbeddedWebWidget::runningProgress(c.received, c.total), c.progress)
            << c.received << "/" << c.total;
}

// A certificate that does not validate passes only on the login server's
// host and port with the certificate pinned there, however the host is
// spelled: the login pins an international name in its "xn--" form, and Qt
// shows it decoded.
TEST(IgnoreAuthenPageRules, OnlyThePinnedCertificateOnTheLoginServerPasses) {
    const std::string pinned(64, 'a');
    const std::string other(64, 'b');
    knet::aio::PeerPinStore& pins = knet::aio::SSLManager::instance().pins();
    ASSERT_TRUE(pins.pin("xn--bcher-kva.de", 8443, pinned));
    ASSERT_TRUE(pins.pin("xn--fsqu00a.cn", 8443, pinned));
    ASSERT_TRUE(pins.pin("10.0.0.5", 8443, pinned));
    const struct {
        const char* origin;
        const char* url;
        const std::string& fingerprint;
        bool passes;
    } kRows[] = {
        {"https://xn--bcher-kva.de:8443", "https://xn--bcher-kva.de:8443/#/utilityTvWall", pinned, true},
        {"https://xn--bcher-kva.de:8443", "https://bücher.de:8443/#/utilityMap", pinned, true},
        {"https://bücher.de:8443", "https://xn--bcher-kva.de:8443/", pinned, true},
        {"https://xn--fsqu00a.cn:8443", "https://例子.cn:8443/", pinned, true},
        {"https://10.0.0.5:8443", "https://10.0.0.5:8443/", pinned, true},
        {"https://xn--bcher-kva.de:8443", "https://xn--bcher-kva.de:8443/", other, false},
        {"https://xn--bcher-kva.de:8443", "https://xn--bcher-kva.de:8444/", pinned, false},
        {"https://xn--bcher-kva.de:8443", "https://buecher.de:8443/", pinned, false},
        {"https://xn--bcher-kva.de:8443", "http://xn--bcher-kva.de:8443/", pinned, false},
        {"https://xn--bcher-kva.de:8444", "https://xn--bcher-kva.de:8444/", pinned, false},
        {"https://xn--bcher-kva.example:8443", "https://xn--bcher-kva.example:8443/", pinned, false},
        {"", "https://xn--bcher-kva.de:8443/", pinned, false},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(std::string(row.origin) + " " + row.url + " " + row.fingerprint.substr(0, 1));
        EXPECT_EQ(IgnoreAuthenPage::pinnedCertificate(QUrl(QString::fromUtf8(row.url)), QUrl(QString::fromUtf8(row.origin)),
                                                      QString::fromStdString(row.fingerprint)),
                  row.passes);
    }
    pins.unpin("xn--bcher-kva.de", 8443);
    pins.unpin("xn--fsqu00a.cn", 8443);
    pins.unpin("10.0.0.5", 8443);
}

TEST_F(EmbeddedWebWidgetX11, AFailingPageIsRetriedWithBackOffAndThenWaits) {
    auto widget = std::make_unique<HalvoEmbeddedWebWidget>();
    widget->show();
    widget->setServer("127.0.0.1", static_cast<unsigned>(server_.port(0)), "t=1");
    QSignalSpy finished(widget->view(), &QWebEngineView::loadFinished);
    widget->loadUrl(QString::fromStdString(server_.url(0, "/bad")));
    int expectedDelay = HalvoEmbeddedWebWidget::kFirstRetryDelayMs;
    for (int retry = 0; retry < HalvoEmbeddedWebWidget::kMaxRetries; ++retry) {
        ASSERT_TRUE(waitUntil([&] { return widget->retryTimer().isActive(); }, kWebWaitMs)) << retry;
        EXPECT_EQ(widget->retryTimer().interval(), expectedDelay) << retry;
        expectedDelay = std::min(expectedDelay * 2, HalvoEmbeddedWebWidget::kMaxRetryDelayMs);
        widget->retryTimer().start(0);  // the back-off passes at once
        ASSERT_TRUE(waitUntil([&] { return widget->retriesDone() == retry + 1; }, kWebWaitMs));
    }
    ASSERT_TRUE(waitUntil([&] { return finished.count() == HalvoEmbeddedWebWidget::kMaxRetries + 1; }, kWebWaitMs));
    EXPECT_FALSE(widget->retryTimer().isActive());
    EXPECT_EQ(server_.requestsFor("/bad"), HalvoEmbeddedWebWidget::kMaxRetries + 1);
    EXPECT_EQ(widget->stack()->currentWidget()->objectName(), QStringLiteral("pageLoading"));
    // A new load starts the count again.
    widget->reload();
    ASSERT_TRUE(waitUntil([&] { return widget->retryTimer().isActive(); }, kWebWaitMs));
    EXPECT_EQ(widget->retryTimer().interval(), HalvoEmbeddedWebWidget::kFirstRetryDelayMs);
}

// The equipment page is kept for the whole session: once its retries ran
// out, the user coming back to it (the page shown again) asks the server
// again instead of leaving the loading page up until the next login.
TEST_F(EmbeddedWebWidgetX11, APageThatGaveUpIsAskedAgainWhenShownAgain) {
    auto widget = std::make_unique<HalvoEmbeddedWebWidget>();
    widget->show();
    widget->setServer("127.0.0.1", static_cast<unsigned>(server_.port(0)), "t=1");
    QSignalSpy finished(widget->view(), &QWebEngineView::loadFinished);
    widget->loadUrl(QString::fromStdString(server_.url(0, "/bad")));
    for (int retry = 0; retry < HalvoEmbeddedWebWidget::kMaxRetries; ++retry) {
        ASSERT_TRUE(waitUntil([&] { return widget->retryTimer().isActive(); }, kWebWaitMs)) << retry;
        widget->retryTimer().start(0);
        ASSERT_TRUE(waitUntil([&] { return widget->retriesDone() == retry + 1; }, kWebWaitMs));
    }
    const int asked = HalvoEmbeddedWebWidget::kMaxRetries + 1;
    ASSERT_TRUE(waitUntil([&] { return finished.count() == asked; }, kWebWaitMs));
    ASSERT_EQ(server_.requestsFor("/bad"), asked);
    widget->hide();
    widget->show();
    ASSERT_TRUE(waitUntil([&] { return server_.requestsFor("/bad") == asked + 1; }, kWebWaitMs));
    ASSERT_TRUE(waitUntil([&] { return widget->retryTimer().isActive(); }, kWebWaitMs));
    EXPECT_EQ(widget->retryTimer().interval(), HalvoEmbeddedWebWidget::kFirstRetryDelayMs);
    // Shown again while it still retries, it does not ask on top of that
    // (the back-off is held so that only the showing could ask).
    widget->retryTimer().stop();
    widget->hide();
    widget->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(server_.requestsFor("/bad"), asked + 1);
}

// A server that takes the request and never answers: WebEngine would wait
// for it as long as the connection stays. The load is stopped at its
// deadline and goes the way of a failing page, asked again after the back-off.
TEST_F(EmbeddedWebWidgetX11, APageWhoseServerNeverAnswersIsStoppedAndAskedAgain) {
    if (!std::ifstream(halvo::test::HttpNginx::kEchoModule).good()) GTEST_SKIP() << "nginx has no echo module";
    auto widget = std::make_unique<HalvoEmbeddedWebWidget>();
    widget->show();
    widget->setServer("127.0.0.1", static_cast<unsigned>(server_.port(0)), "t=1");
    EXPECT_EQ(widget->loadTimer().interval(), HalvoEmbeddedWebWidget::kLoadTimeoutMs);
    widget->loadTimer().setInterval(1000);  // nothing comes from this server anyway
    QSignalSpy finished(widget->view(), &QWebEngineView::loadFinished);
    widget->loadUrl(QString::fromStdString(server_.url(0, "/silent")));
    for (int load = 0; load < 2; ++load) {
        ASSERT_TRUE(waitUntil([&] { return widget->retryTimer().isActive(); }, kWebWaitMs)) << load;
        ASSERT_EQ(finished.count(), load + 1);
        EXPECT_FALSE(finished.last().at(0).toBool());
        EXPECT_TRUE(widget->isLoading());
        EXPECT_EQ(widget->stack()->currentWidget()->objectName(), QStringLiteral("pageLoading"));
        widget->retryTimer().start(0);  // the back-off passes at once
        ASSERT_TRUE(waitUntil([&] { return widget->retriesDone() == load + 1; }, kWebWaitMs));
    }
}

TEST_F(EmbeddedWebWidgetX11, AnEmptyAddressShowsTheLoadingPageAndLoadsNothing) {
    HalvoEmbeddedWebWidget widget;
    widget.show();
    QSignalSpy started(widget.view(), &QWebEngineView::loadStarted);
    widget.loadUrl(QString());
    EXPECT_TRUE(widget.isLoading());
    EXPECT_FALSE(widget.isEnabled());
    EXPECT_EQ(started.count(), 0);
}

// Whether the page is gone, once the deletions the window asked for ran.
bool deletedLater(const QPointer<HalvoEmbeddedWebWidget>& page) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !page;
}

TEST_F(EmbeddedWebWidgetX11, TheTvWallTabMakesAFreshPageEachTimeAndOtherTabsDeleteIt) {
    HalvoMainWindow window;
    window.setServer("127.0.0.1", server_.port(0), "t=1");
    window.setPageUrl(HalvoMainWindow::kTvWallPage, QString::fromStdString(server_.url(0, "/index.html")));
    window.show();
    window.slotTabButtonClick(HalvoMainWindow::kTvWallPage);
    QPointer<HalvoEmbeddedWebWidget> first = window.mapWebWidget();
    ASSERT_TRUE(first);
    EXPECT_EQ(window.form()->stackedWidget->currentIndex(), HalvoMainWindow::kWebStackIndex);
    EXPECT_EQ(first->baseUrl(), QString::fromStdString(server_.url(0, "")));
    window.slotTabButtonClick(HalvoMainWindow::kTvWallPage);
    QPointer<HalvoEmbeddedWebWidget> second = window.mapWebWidget();
    ASSERT_TRUE(second);
    EXPECT_NE(first.data(), second.data());
    EXPECT_TRUE(waitUntil([&] { return deletedLater(first); }));
    ASSERT_TRUE(pageReady(*second));
    window.slotTabButtonClick(1);
    EXPECT_TRUE(waitUntil([&] { return deletedLater(second); }));
    EXPECT_EQ(window.form()->stackedWidget->currentIndex(), 1);
}

TEST_F(EmbeddedWebWidgetX11, TheDevicePageIsBuiltOnItsStackPageWithTheLoginsSessionAndStays) {
    HalvoMainWindow window;
    window.setServer("127.0.0.1", server_.port(0), "t=1");
    window.show();
    const QString url = QString::fromStdString(server_.url(0, "/index.html"));
    window.showServerPage(HalvoMainWindow::kDevicePage, url);
    QPointer<HalvoEmbeddedWebWidget> page = window.deviceWebWidget();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->parentWidget(), window.form()->deviceWebWidget);
    EXPECT_EQ(page->baseUrl(), QString::fromStdString(server_.url(0, "")));
    // The tab shows it, loaded with this login's session.
    window.slotTabButtonClick(HalvoMainWindow::kDevicePage);
    EXPECT_EQ(window.form()->stackedWidget->currentIndex(), HalvoMainWindow::kDevicePage);
    ASSERT_TRUE(pageReady(*page));
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(server_.cookieOf("/index.html"), "t=1");
    // Other tabs leave it; the next offer reloads the same page.
    window.slotTabButtonClick(1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(page);
    window.setServer("127.0.0.1", server_.port(0), "t=2");
    window.showServerPage(HalvoMainWindow::kDevicePage, url + QStringLiteral("?again"));
    EXPECT_EQ(window.deviceWebWidget(), page.data());
    ASSERT_TRUE(waitUntil([&] { return server_.requestsFor("/index.html?again") == 1; }, kWebWaitMs));
    EXPECT_EQ(server_.cookieOf("/index.html?again"), "t=2");
    EXPECT_EQ(window.form()->deviceWebWidget->findChildren<HalvoEmbeddedWebWidget*>().size(), 1);
}

TEST_F(EmbeddedWebWidgetX11, ADevicePageThatLoadedWhileHiddenIsUncoveredOnItsTab) {
    HalvoMainWindow window;
    window.setServer("127.0.0.1", server_.port(0), "t=1");
    window.show();
    window.slotTabButtonClick(1);
    const QString url = QString::fromStdString(server_.url(0, "/index.html"));
    // Offered by two logins, as a session change does, before the user looks.
    for (int offer = 0; offer < 2; ++offer) {
        window.showServerPage(HalvoMainWindow::kDevicePage, url);
        HalvoEmbeddedWebWidget* page = window.deviceWebWidget();
        ASSERT_TRUE(page);
        ASSERT_FALSE(page->isVisible());
        QSignalSpy finished(page->view(), &QWebEngineView::loadFinished);
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, kWebWaitMs)) << offer;
        ASSERT_TRUE(finished.at(0).at(0).toBool()) << offer;
        // The script's bridge calls, up to its start-up's end, have been served.
        ASSERT_TRUE(waitUntil([&] { return page->view()->title() == QLatin1String("ready"); }, kWebWaitMs));
        script(*page, QStringLiteral("bridge.reqGetCurrentProjectID();"));
        ASSERT_TRUE(waitUntil([&] { return page->view()->title().startsWith(QLatin1String("project:")); }, kWebWaitMs));
    }
    window.slotTabButtonClick(HalvoMainWindow::kDevicePage);
    HalvoEmbeddedWebWidget* page = window.deviceWebWidget();
    ASSERT_TRUE(page->isVisible());
    EXPECT_FALSE(page->isLoading());
    EXPECT_TRUE(page->isEnabled());
    EXPECT_EQ(page->stack()->currentWidget()->objectName(), QStringLiteral("pageWeb"));
}

// The user's device-tree cache, which keeps the current project, open for
// as long as the object lives.
class ProjectStore {
public:
    ProjectStore() { opened_ = DeviceTreeCacheDb::instance()->open(file_.path()) == 0; }
    ~ProjectStore() { DeviceTreeCacheDb::instance()->close(); }
    bool opened() const { return opened_; }

private:
    halvo::test::KeyedDatabaseFile file_{"dev.db", 2801};
    bool opened_ = false;
};

// The project a page's script was last told, as its title shows it.
bool pageShowsProject(HalvoEmbeddedWebWidget& page, const char* projectId) {
    const QString title = QStringLiteral("project:") + QLatin1String(projectId);
    return waitUntil([&] { return page.view()->title() == title; }, kWebWaitMs);
}

// A project the user switches to reaches the server's pages open then,
// the device page behind its tab as well as the one in front.
TEST_F(EmbeddedWebWidgetX11, ASwitchedProjectReachesTheOpenServerPages) {
    ProjectStore store;
    ASSERT_TRUE(store.opened());
    ASSERT_EQ(setCurrentProjectId("pA"), 0);
    HalvoMainWindow window;
    openServerPages(window);
    HalvoEmbeddedWebWidget* device = window.deviceWebWidget();
    HalvoEmbeddedWebWidget* wall = window.mapWebWidget();
    ASSERT_TRUE(device);
    ASSERT_TRUE(wall);
    for (HalvoEmbeddedWebWidget* page : {device, wall}) {
        ASSERT_TRUE(waitUntil([&] { return page->view()->title() == QLatin1String("ready"); }, kWebWaitMs));
    }

    ASSERT_EQ(setCurrentProjectId("pB"), 0);
    window.followProject(QStringLiteral("pB"));
    EXPECT_TRUE(pageShowsProject(*device, "pB")) << device->view()->title().toStdString();
    EXPECT_TRUE(pageShowsProject(*wall, "pB")) << wall->view()->title().toStdString();
}

// A file the TV wall is downloading when the user leaves the page, by
// another tab or by logging out, still lands whole: the page goes, its
// download does not.
TEST_F(EmbeddedWebWidgetX11, ADownloadOfAPageThatGoesLandsWhole) {
    if (!std::ifstream(halvo::test::HttpNginx::kEchoModule).good()) GTEST_SKIP() << "nginx has no echo module";
    struct Case {
        const char* name;
        std::function<void(HalvoMainWindow&)> leave;
    };
    const Case cases[] = {
        {"another tab", [](HalvoMainWindow& window) { window.slotTabButtonClick(1); }},
        {"a logout", [](HalvoMainWindow& window) { window.dropServerPages(); }},
    };
    // Over HTTP/2, so the download shares the connection the page trusted.
    pin(server_.port(WebServer::kHttp2), server_.certificate().sha256Fingerprint());
    for (const Case& c : cases) {
        HalvoMainWindow window;
        window.setServer("127.0.0.1", server_.port(WebServer::kHttp2), "t=1");
        window.setPageUrl(HalvoMainWindow::kTvWallPage,
                          QString::fromStdString(server_.url(WebServer::kHttp2, "/index.html")));
        window.show();
        window.slotTabButtonClick(HalvoMainWindow::kTvWallPage);
        QPointer<HalvoEmbeddedWebWidget> wall = window.mapWebWidget();
        ASSERT_TRUE(wall) << c.name;
        ASSERT_TRUE(pageReady(*wall)) << c.name;
        QPointer<QWebEngineDownloadItem> item;
        QObject::connect(wall->profile(), &QWebEngineProfile::downloadRequested,
                         [&](QWebEngineDownloadItem* requested) { item = requested; });
        QList<VideoDownloadItem> updates;
        QObject::connect(wall.data(), &HalvoEmbeddedWebWidget::signalUpdateWebDownloadItem,
                         [&](const VideoDownloadItem& update) { updates.append(update); });
        script(*wall, QStringLiteral("var a = document.createElement('a'); a.href = '/pause'; a.download = ''; "
                                     "document.body.appendChild(a); a.click();"));
        // The first half has come; the second waits on the server.
        ASSERT_TRUE(waitUntil([&] { return !updates.isEmpty() && updates.last().status == VideoDownloadItem::kRunning; },
                              kWebWaitMs))
            << c.name;
        ASSERT_TRUE(item) << c.name;
        const QString path = updates.last().path;

        c.leave(window);
        EXPECT_TRUE(waitUntil([&] { return deletedLater(wall); })) << c.name;
        // Once the download has ended nothing of the page stays behind.
        ASSERT_TRUE(waitUntil([&] { return !item; }, kWebWaitMs)) << c.name;
        EXPECT_EQ(QFileInfo(path).size(), 8192) << c.name << ": " << path.toStdString();
        QFile::remove(path);
    }
}

// A logout ends the pages with the session: the next user's device page is
// a new one, on that user's project and session.
TEST_F(EmbeddedWebWidgetX11, ALogoutDropsTheServerPagesAndTheNextSessionBuildsItsOwn) {
    ProjectStore store;
    ASSERT_TRUE(store.opened());
    ASSERT_EQ(setCurrentProjectId("pA"), 0);
    HalvoMainWindow window;
    const QString url = openServerPages(window);
    QPointer<HalvoEmbeddedWebWidget> first = window.deviceWebWidget();
    QPointer<HalvoEmbeddedWebWidget> wall = window.mapWebWidget();
    ASSERT_TRUE(first);
    ASSERT_TRUE(wall);

    window.dropServerPages();
    EXPECT_FALSE(first);
    EXPECT_FALSE(wall);
    EXPECT_EQ(window.deviceWebWidget(), nullptr);
    EXPECT_EQ(window.mapWebWidget(), nullptr);

    ASSERT_EQ(setCurrentProjectId("pB"), 0);
    window.setServer("127.0.0.1", server_.port(0), "t=2");
    window.showServerPage(HalvoMainWindow::kDevicePage, url + QStringLiteral("?next"));
    HalvoEmbeddedWebWidget* page = window.deviceWebWidget();
    ASSERT_TRUE(page);
    window.slotTabButtonClick(HalvoMainWindow::kDevicePage);
    ASSERT_TRUE(pageReady(*page));
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(server_.cookieOf("/index.html?next"), "t=2");
    script(*page, QStringLiteral("bridge.reqGetCurrentProjectID();"));
    EXPECT_TRUE(pageShowsProject(*page, "pB")) << page->view()->title().toStdString();
    EXPECT_EQ(window.form()->deviceWebWidget->findChildren<HalvoEmbeddedWebWidget*>().size(), 1);
}

// An account event ends the session without a logout and keeps the device
// page; whoever logs in next, the page his login offers asks for his
// project, not the one of the user before.
TEST_F(EmbeddedWebWidgetX11, TheDevicePageKeptPastAnAccountEventAsksForTheNextLoginsProject) {
    ProjectStore store;
    ASSERT_TRUE(store.opened());
    ASSERT_EQ(setCurrentProjectId("pA"), 0);
    HalvoMainWindow window;
    const QString url = openServerPages(window);
    QPointer<HalvoEmbeddedWebWidget> first = window.deviceWebWidget();
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitUntil([&] { return first->view()->title() == QLatin1String("ready"); }, kWebWaitMs));

    // The next login, with the project stored for its user.
    ASSERT_EQ(setCurrentProjectId("pB"), 0);
    window.hideServerPages();
    window.setServer("127.0.0.1", server_.port(0), "t=2");
    window.showServerPage(HalvoMainWindow::kDevicePage, url + QStringLiteral("?next"));
    ASSERT_EQ(window.deviceWebWidget(), first.data());
    window.slotTabButtonClick(HalvoMainWindow::kDevicePage);
    ASSERT_TRUE(waitUntil([&] { return server_.requestsFor("/index.html?next") == 1; }, kWebWaitMs));
    ASSERT_TRUE(pageReady(*first));
    script(*first, QStringLiteral("bridge.reqGetCurrentProjectID();"));
    EXPECT_TRUE(pageShowsProject(*first, "pB")) << first->view()->title().toStdString();
}

}  // namespace
