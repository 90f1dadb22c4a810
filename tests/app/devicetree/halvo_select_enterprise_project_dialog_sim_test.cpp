// The cloud's enterprise and project chooser against the simulated platform,
// with the device-tree cache in a temporary dev.db: the row and projects it
// opens on, what a clicked enterprise leaves stored (dev.db read back by
// sqlcipher) once "确定", a double click or "取消" ends the dialog, what
// they send (the platform's request log) and end with, and its failed and empty
// pages. The enterprises' logos come from nginx over HTTPS (the transfer
// tests' server and CA) through a file cache in a temporary folder; they
// are checked in the rows' grabbed pixels and nginx's access log. On an X
// server of its own, the close button's cross in its states, the rows'
// bound mark, the refresh spinner's ground and the enterprise column's frame
// are checked on the grabbed screen.

#include "app/devicetree/halvo_select_enterprise_project_dialog.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/devicetree/device_tree_resources.h"
#include "app/devicetree/halvo_project_tree_view.h"
#include "app/devicetree/halvo_project_tree_widget.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/enterprise.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/project_region_tree_loader.h"
#include "net/gateway/gateway_endpoints.h"
#include "tests/app/devicetree/gui_signal_waiter.h"
#include "tests/app/devicetree/screen_pictures.h"
#include "tests/business/transfer/facade_kinds.h"
#include "tests/business/transfer/transfer_nginx.h"
#include "tests/business/halvo/device_list_sim.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/file/file_cache.h"
#include "ui/widgets/lum_loading_base_widget.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using Dialog = HalvoSelectEnterpriseProjectDialog;
using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::HalvoProtocolSpec;
using kbusiness::HalvoBusiness::ProjectRegionTreeLoader;
using kbusiness::HalvoBusiness::enterprise::currentEnterpriseId;
using kbusiness::HalvoBusiness::enterprise::Enterprises;
using kbusiness::HalvoBusiness::enterprise::setCurrentEnterpriseId;
using kbusiness::HalvoBusiness::project::getCurrentProjectId;
using kbusiness::HalvoBusiness::project::setCurrentProjectId;
using nlohmann::json;

constexpr const char* kEnterprises = "/korrin/resource/v1/getEnterpriseList";
constexpr const char* kSetCurrent = "/korrin/resource/v1/setCurrentProject";
constexpr int kDeadlineMs = 60000;

// E1 (root P1 > P2) and E2 (root P3).
json twoEnterprises(bool withList = true) {
    json enterprises = json::array();
    if (withList) {
        enterprises = json::array({{{"enterpriseId", "E1"}, {"enterpriseName", "企业一"}, {"enterpriseCode", "one"},
                                    {"owner", 1}, {"projects", {"P1"}}},
                                   {{"enterpriseId", "E2"}, {"enterpriseName", "企业二"}, {"enterpriseCode", "two"},
                                    {"owner", 0}, {"projects", {"P3"}}}});
    }
    return {{"enterprises", enterprises},
            {"projects", json::array({{{"projectId", "P1"}, {"projectName", "北京"}, {"enterpriseId", "E1"}},
                                      {{"projectId", "P2"}, {"projectName", "上海"}, {"enterpriseId", "E1"},
                                       {"parentId", "P1"}},
                                      {{"projectId", "P3"}, {"projectName", "广州"}, {"enterpriseId", "E2"}}})},
            {"regions", json::array()}};
}

class Events : public halvo::test::devicetree::GuiSignalWaiter {
public:
    explicit Events(Dialog& dialog) : GuiSignalWaiter(kDeadlineMs) {
        connect(&dialog, &QDialog::finished, this, [this](int result) {
            results.push_back(result);
            wake();
        });
        connect(dialog.projectLoader(), &HalvoProjectLoader::signalLoadProjectFinish, this, [this](int) {
            loads++;
            wake();
        });
        // Queued after the dialog's own handler: counts a list the dialog has shown.
        connect(dialog.enterpriseLoader(), &HalvoEnterpriseLoader::signalGetEnterprises, this,
                [this](int, const std::vector<HalvoEnterpriseLoader::Enterprise>&) {
                    lists++;
                    wake();
                },
                Qt::QueuedConnection);
        // A row's logo arrives as a change of its data.
        connect(dialog.enterpriseModel(), &QAbstractItemModel::dataChanged, this, [this] { wake(); });
    }
    using GuiSignalWaiter::waitFor;
    std::vector<int> results;
    int loads = 0;
    int lists = 0;
};

class Chooser : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("dev.db");
        key_ = halvo::test::makeDatabaseKey(7811);
        kutil::sql::SQLiteEncrypted::setKey(path_, key_);
        ASSERT_EQ(DeviceTreeCacheDb::instance()->open(path_), 0);
        HalvoProtocolSpec::instance().reset();
        Enterprises::instance().clear();
    }
    void TearDown() override {
        events_.reset();
        dialog_.reset();
        if (sim_) sim_->stop();
        Enterprises::instance().clear();
        DeviceTreeCacheDb::instance()->close();
    }
    void serve(const json& lists, const json& rules = json::array()) {
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_TRUE(halvo::test::platform::startDeviceLists(*sim_, lists, rules)) << sim_->error();
        dialog_ = std::make_unique<Dialog>(nullptr, sim_->gateway());
        events_ = std::make_unique<Events>(*dialog_);
    }
    // Shows the chooser and waits for its list and the projects it loads.
    void showLoaded(int wantedPage = Dialog::kEnterprisePage) {
        const int loads = events_->loads;
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
        ASSERT_TRUE(events_->waitFor([&] { return events_->lists > 0; }));
        ASSERT_TRUE(events_->waitFor([&] { return dialog_->currentPage() != Dialog::kLoadingPage; }));
        ASSERT_EQ(dialog_->currentPage(), wantedPage);
        if (wantedPage == Dialog::kEnterprisePage) {
            ASSERT_TRUE(events_->waitFor([&] { return events_->loads > loads; }));
        }
    }
    // E1 stored with P1 current, the chooser shown on them.
    void showOnTheFirstEnterprise() {
        setCurrentEnterpriseId("E1");
        ASSERT_EQ(setCurrentProjectId("P1"), 0);
        ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises()));
        ASSERT_NO_FATAL_FAILURE(showLoaded());
    }
    void clickEnterprise(int row) {
        QTreeView* view = dialog_->enterpriseView();
        const QRect r = view->visualRect(dialog_->enterpriseModel()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    }
    // Does what a person does, then waits for the projects it asked for.
    void awaitProjects(const std::function<void()>& act) {
        const int loads = events_->loads;
        ASSERT_NO_FATAL_FAILURE(act());
        ASSERT_TRUE(events_->waitFor([&] { return events_->loads > loads; }));
    }
    // "currentEnterpriseID" as another reader of dev.db finds it.
    std::string storedEnterpriseId() {
        const auto r = halvo::test::sqlcipher(
            path_, "SELECT StringValue FROM KeyValue WHERE Key = 'currentEnterpriseID';", key_);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::string out = r.out;
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // The root project ids the chooser's loads asked the platform for.
    std::vector<std::string> rootsAsked() {
        std::vector<std::string> out;
        for (const json& e : sim_->loggedEntriesOf(ProjectRegionTreeLoader::kRootProjectsPath)) {
            const json body = json::parse(e.value("body", ""), nullptr, false);
            out.push_back(body.is_object() ? body.value("projectId", "") : "");
        }
        return out;
    }

    // `project` made current: one setCurrentProject named it. None: nothing
    // was sent and P1, current before, still is.
    void expectMadeCurrent(const char* project) {
        if (project) {
            const auto bodies = halvo::test::platform::bodiesOf(*sim_, kSetCurrent, 1);
            ASSERT_EQ(bodies.size(), 1u);
            EXPECT_EQ(bodies[0], (json{{"projectId", project}}));
            EXPECT_EQ(getCurrentProjectId(), project);
        } else {
            EXPECT_TRUE(sim_->loggedEntriesOf(kSetCurrent).empty());
            EXPECT_EQ(getCurrentProjectId(), "P1");
        }
    }
    // The dialog ended with `result`, `stored` left in dev.db and `project`
    // made current (see expectMadeCurrent); then the next row starts afresh.
    void expectEnded(int result, const char* stored, const char* project) {
        ASSERT_TRUE(events_->waitFor([&] { return !events_->results.empty(); }));
        EXPECT_EQ(events_->results, std::vector<int>{result});
        EXPECT_EQ(dialog_->projectChanged(), project != nullptr);
        EXPECT_EQ(storedEnterpriseId(), stored);
        ASSERT_NO_FATAL_FAILURE(expectMadeCurrent(project));
        events_.reset();
        dialog_.reset();
        sim_.reset();
    }

    halvo::test::TempDir dir_;
    std::string path_;
    std::string key_;
    std::unique_ptr<PlatformSim> sim_;
    std::unique_ptr<Dialog> dialog_;
    std::unique_ptr<Events> events_;
};

TEST_F(Chooser, OpensOnTheStoredEnterpriseAndLoadsItsRootProject) {
    setCurrentEnterpriseId("E2");
    ASSERT_EQ(setCurrentProjectId("P3"), 0);
    ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises()));
    ASSERT_NO_FATAL_FAILURE(showLoaded());
    EXPECT_EQ(dialog_->enterpriseHeader(), QStringLiteral("企业（2）"));
    ASSERT_EQ(dialog_->enterpriseModel()->rowCount(), 2);
    EXPECT_EQ(dialog_->enterpriseView()->currentIndex().row(), 1);
    const QModelIndex first = dialog_->enterpriseModel()->index(0, 0);
    EXPECT_EQ(first.data(Dialog::kEnterpriseCodeRole).toString(), QStringLiteral("one"));
    EXPECT_EQ(first.data(Dialog::kRootProjectIdRole).toString(), QStringLiteral("P1"));
    // Only an enterprise the account does not own (E2, owner 0) is marked bound.
    EXPECT_FALSE(first.data(Dialog::kBoundRole).toBool());
    EXPECT_TRUE(dialog_->enterpriseModel()->index(1, 0).data(Dialog::kBoundRole).toBool());
    EXPECT_EQ(rootsAsked(), std::vector<std::string>{"P3"});
    EXPECT_EQ(dialog_->projectTree()->selectedProjectId(), QStringLiteral("P3"));
}

// A click on E2 shows its projects at once; what ends the dialog decides
// what stays stored (read back from dev.db by another reader) and what the
// platform is asked.
TEST_F(Chooser, AClickedEnterpriseIsStoredOnlyWhenTheChoiceIsConfirmed) {
    enum class End { kCancel, kSave, kDoubleClickProject, kBackToFirstThenSave };
    struct Row {
        const char* name;
        End end;
        int result;
        const char* stored;     // "currentEnterpriseID" afterwards
        const char* madeCurrent;  // the project asked for; null: no request
    };
    const std::vector<Row> rows = {
        {"取消: the stored enterprise stays with its project", End::kCancel, 0, "E1", nullptr},
        {"确定: the clicked enterprise and its project", End::kSave, 1, "E2", "P3"},
        {"a double click on a project acts as 确定", End::kDoubleClickProject, 1, "E2", "P3"},
        {"clicked back to the stored one: nothing changed, nothing sent", End::kBackToFirstThenSave, 1, "E1",
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(showOnTheFirstEnterprise());
        ASSERT_NO_FATAL_FAILURE(awaitProjects([&] { clickEnterprise(1); }));
        EXPECT_EQ(rootsAsked(), (std::vector<std::string>{"P1", "P3"}));
        // Shown, not stored.
        EXPECT_EQ(dialog_->projectTree()->selectedProjectId(), QStringLiteral("P3"));
        EXPECT_EQ(storedEnterpriseId(), "E1");
        switch (row.end) {
            case End::kCancel:
                QTest::mouseClick(dialog_->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
                break;
            case End::kSave:
                QTest::mouseClick(dialog_->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
                break;
            case End::kDoubleClickProject: {
                QTreeView* view = dialog_->projectTree()->projectView();
                const QRect r = view->visualRect(dialog_->projectTree()->projectModel()->index(0, 0));
                ASSERT_FALSE(r.isEmpty());
                QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 60, r.center().y()));
                break;
            }
            case End::kBackToFirstThenSave:
                ASSERT_NO_FATAL_FAILURE(awaitProjects([&] { clickEnterprise(0); }));
                EXPECT_EQ(dialog_->projectTree()->selectedProjectId(), QStringLiteral("P1"));
                QTest::mouseClick(dialog_->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
                break;
        }
        ASSERT_NO_FATAL_FAILURE(expectEnded(row.result, row.stored, row.madeCurrent));
    }
}

// After a click on E1 the keys move along the list: the row they reach is
// chosen as a click chooses it (its projects asked for and shown), and
// "确定" stores that one with its project.
TEST_F(Chooser, AnEnterpriseReachedWithTheKeysIsTheOneChosen) {
    struct Row {
        const char* name;
        std::vector<Qt::Key> keys;
        std::vector<std::string> roots;  // asked for after the click's
        const char* selected;            // the project the tree selects
        const char* stored;              // "currentEnterpriseID" after "确定"
        const char* madeCurrent;         // null: no request
    };
    const std::vector<Row> rows = {
        {"Down onto E2", {Qt::Key_Down}, {"P3"}, "P3", "E2", "P3"},
        {"End onto E2", {Qt::Key_End}, {"P3"}, "P3", "E2", "P3"},
        {"Down and Up back to the stored E1: nothing changed, nothing sent", {Qt::Key_Down, Qt::Key_Up},
         {"P3", "P1"}, "P1", "E1", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(showOnTheFirstEnterprise());
        ASSERT_NO_FATAL_FAILURE(awaitProjects([&] { clickEnterprise(0); }));
        std::vector<std::string> roots = {"P1", "P1"};
        ASSERT_EQ(rootsAsked(), roots);
        for (Qt::Key key : row.keys) {
            ASSERT_NO_FATAL_FAILURE(awaitProjects([&] { QTest::keyClick(dialog_->enterpriseView(), key); }));
        }
        roots.insert(roots.end(), row.roots.begin(), row.roots.end());
        EXPECT_EQ(rootsAsked(), roots);
        // The row drawn chosen is the one whose projects are shown.
        const QModelIndexList drawn = dialog_->enterpriseView()->selectionModel()->selectedRows();
        ASSERT_EQ(drawn.size(), 1);
        EXPECT_EQ(drawn.first().data(Dialog::kEnterpriseIdRole).toString(), QString::fromLatin1(row.stored));
        EXPECT_EQ(dialog_->projectTree()->selectedProjectId(), QString::fromLatin1(row.selected));
        EXPECT_EQ(storedEnterpriseId(), "E1");
        QTest::mouseClick(dialog_->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
        ASSERT_NO_FATAL_FAILURE(expectEnded(1, row.stored, row.madeCurrent));
    }
}

TEST_F(Chooser, SaveSendsOnlyAChangedChoiceAndClosesWithOne) {
    struct Row {
        const char* name;
        const char* pick;  // project selected before "确定"; null: the current one
        bool changed;
        json rules = json::array();
    };
    const std::vector<Row> rows = {
        {"nothing changed: closes at once, nothing sent", nullptr, false},
        {"another project: made current, then closes", "P2", true},
        {"another project the platform refuses: closes all the same", "P2", true,
         json::array({once(kSetCurrent, {{"reply", {{"error_code", -30001}}}})})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setCurrentEnterpriseId("E1");
        ASSERT_EQ(setCurrentProjectId("P1"), 0);
        ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises(), row.rules));
        ASSERT_NO_FATAL_FAILURE(showLoaded());
        if (row.pick) dialog_->projectTree()->selectProject(QString::fromLatin1(row.pick));
        QTest::mouseClick(dialog_->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
        ASSERT_TRUE(events_->waitFor([&] { return !events_->results.empty(); }));
        EXPECT_EQ(events_->results, std::vector<int>{1});
        EXPECT_EQ(dialog_->projectChanged(), row.changed);
        if (row.rules.empty()) {
            ASSERT_NO_FATAL_FAILURE(expectMadeCurrent(row.changed ? row.pick : nullptr));
        } else {
            // Refused: asked once, and the project before stays current.
            const auto bodies = halvo::test::platform::bodiesOf(*sim_, kSetCurrent, 1);
            ASSERT_EQ(bodies.size(), 1u);
            EXPECT_EQ(bodies[0], (json{{"projectId", row.pick}}));
            EXPECT_EQ(getCurrentProjectId(), "P1");
        }
        events_.reset();
        dialog_.reset();
        sim_.reset();
    }
}

TEST_F(Chooser, AFailedOrEmptyListShowsItsPage) {
    struct Row {
        const char* name;
        bool withList;
        json rules;
        int page;
        QString header;
    };
    const json refused = json::array({once(kEnterprises, {{"reply", {{"error_code", -30001}}}})});
    const std::vector<Row> rows = {
        {"a refused list", true, refused, Dialog::kFailedPage, QStringLiteral("企业")},
        {"no enterprise: the count is set before the emptiness test", false, json::array(), Dialog::kEmptyPage,
         QStringLiteral("企业（0）")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setCurrentEnterpriseId("");
        ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises(row.withList), row.rules));
        ASSERT_NO_FATAL_FAILURE(showLoaded(row.page));
        EXPECT_EQ(dialog_->enterpriseHeader(), row.header);
        EXPECT_EQ(dialog_->enterpriseModel()->rowCount(), 0);
        EXPECT_TRUE(dialog_->findChild<QPushButton*>("btnRefresh")->isEnabled());
        EXPECT_TRUE(dialog_->isVisible());
        events_.reset();
        dialog_.reset();
        sim_.reset();
    }
}

// A second load while the list is still awaited: the platform holds the
// first answer back, and the loader drops it once a later load has begun.
// When the later list comes the overlay is gone and the dialog answers a
// person again: the rows are there, a click on one shows its projects and
// "取消" closes it.
TEST_F(Chooser, ALoadStartedWhileTheListIsAwaitedLeavesTheDialogUsable) {
    struct Row {
        const char* name;
        std::function<void(Dialog&)> loadAgain;
    };
    const std::vector<Row> rows = {
        {"hidden and shown again", [](Dialog& d) {
             d.hide();
             d.show();
         }},
        {"a second show event, as on restoring it from the task bar", [](Dialog& d) {
             QShowEvent event;
             QCoreApplication::sendEvent(&d, &event);
         }},
        // The refresh and retry buttons' slot; the buttons themselves are
        // inert while the overlay is up.
        {"the list asked for again", [](Dialog& d) { d.slotBtnRefresh(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setCurrentEnterpriseId("E1");
        ASSERT_EQ(setCurrentProjectId("P1"), 0);
        ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises(), json::array({once(kEnterprises, {{"delay_ms", 60000}})})));
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
        ASSERT_EQ(sim_->entriesOf(kEnterprises, 1).size(), 1u);
        EXPECT_TRUE(dialog_->isLoading());
        EXPECT_FALSE(dialog_->isEnabled());
        row.loadAgain(*dialog_);
        ASSERT_EQ(sim_->entriesOf(kEnterprises, 2).size(), 2u);
        ASSERT_TRUE(events_->waitFor([&] { return events_->lists > 0 && events_->loads > 0; }));
        ASSERT_FALSE(dialog_->isLoading()) << "the overlay still covers the dialog";
        ASSERT_TRUE(dialog_->isEnabled());
        EXPECT_EQ(dialog_->loadingCount(), 0);
        EXPECT_EQ(dialog_->currentPage(), Dialog::kEnterprisePage);
        EXPECT_TRUE(dialog_->enterpriseView()->isVisible());
        EXPECT_EQ(dialog_->enterpriseModel()->rowCount(), 2);
        EXPECT_EQ(dialog_->projectTree()->selectedProjectId(), QStringLiteral("P1"));
        const int loads = events_->loads;
        ASSERT_NO_FATAL_FAILURE(clickEnterprise(1));
        ASSERT_TRUE(events_->waitFor([&] { return events_->loads > loads; }));
        EXPECT_EQ(dialog_->projectTree()->selectedProjectId(), QStringLiteral("P3"));
        QTest::mouseClick(dialog_->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
        ASSERT_TRUE(events_->waitFor([&] { return !events_->results.empty(); }));
        EXPECT_EQ(events_->results, std::vector<int>{0});
        events_.reset();
        dialog_.reset();
        sim_.reset();
    }
}

// Logos: a row shows the picture its download brought; a second opening
// takes it from the cache; a deleted cache file is fetched again; a failed
// or oversized picture leaves the row's default look.

constexpr QRgb kGreen = 0xFF22AA44;
constexpr QRgb kRed = 0xFFCC3322;

// Records the addresses the desktop is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

// Gives the platform's web site another address until it goes.
class WebSite {
public:
    explicit WebSite(const std::string& url) : saved_(kbusiness::gateway::gatewayEndpoints()) {
        kbusiness::gateway::GatewayEndpoints endpoints = saved_;
        endpoints.platformWebUrl = url;
        kbusiness::gateway::setGatewayEndpoints(endpoints);
    }
    ~WebSite() { kbusiness::gateway::setGatewayEndpoints(saved_); }

private:
    const kbusiness::gateway::GatewayEndpoints saved_;
};

class ChooserLogos : public Chooser {
protected:
    void SetUp() override {
        Chooser::SetUp();
        ASSERT_TRUE(halvo::test::facadeKinds().started);
        // The platform's root goes first: a host takes the first pattern it
        // matches, and nginx's pattern is its address, which the platform's
        // host is too.
        ASSERT_NE(halvo::test::gateway::businessCloudCA(), nullptr);
        ASSERT_TRUE(nginx_.start()) << nginx_.nginx().errorLog();
        ASSERT_EQ(halvo::test::runCommand({"mkdir", "-p", nginx_.nginx().www() + "/logos"}).exitCode, 0);
        ASSERT_TRUE(picture(kGreen, 40, 30).save(QString::fromStdString(www("/logos/e1.png")), "PNG"));
        ASSERT_TRUE(picture(kRed, 40, 30).save(QString::fromStdString(www("/logos/e2.png")), "PNG"));
        site_ = std::make_unique<WebSite>(nginx_.httpsUrl(""));
        cache_ = std::make_shared<kutil::FileCache>();
        cache_->open(dir_.file("cache"));  // a new folder holds nothing: false
    }
    void TearDown() override {
        Chooser::TearDown();
        EXPECT_TRUE(halvo::test::waitIdle(*halvo::test::facadeKinds().download));
        site_.reset();
    }
    static QImage picture(QRgb colour, int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    }
    std::string www(const std::string& path) { return nginx_.nginx().www() + path; }
    // The two enterprises with these pictures.
    static json withPictures(const char* first, const char* second) {
        json lists = twoEnterprises();
        lists["enterprises"][0]["pictureUrl"] = first;
        lists["enterprises"][1]["pictureUrl"] = second;
        return lists;
    }
    // A new chooser over the running platform and the same cache.
    void open() {
        events_.reset();
        dialog_.reset();
        dialog_ = std::make_unique<Dialog>(nullptr, sim_->gateway(), nullptr, cache_);
        events_ = std::make_unique<Events>(*dialog_);
        ASSERT_NO_FATAL_FAILURE(showLoaded());
    }
    QString logoPath(int row) const {
        return dialog_->enterpriseModel()->index(row, 0).data(Dialog::kLogoPathRole).toString();
    }
    bool waitLogo(int row) {
        return events_->waitFor([&] { return !logoPath(row).isEmpty(); });
    }
    // The colour painted in the middle of the row's logo box.
    QRgb logoPixel(int row) {
        QTreeView* view = dialog_->enterpriseView();
        const QRect r = view->visualRect(dialog_->enterpriseModel()->index(row, 0));
        const QImage shot = view->viewport()->grab().toImage();
        return shot.pixel(r.x() + 16 + 36, r.y() + 13 + 27) | 0xFF000000;
    }
    // nginx's answers to GETs of `path` so far, each as its status.
    std::vector<std::string> answers(const std::string& path) {
        std::vector<std::string> out;
        for (const std::string& line : nginx_.nginx().accessLines(0)) {
            std::istringstream in(line);
            std::string connection, requests, status, method, uri;
            in >> connection >> requests >> status >> method >> uri;
            if (method == "GET" && uri == path) out.push_back(status);
        }
        return out;
    }
    // Waits for nginx to have answered `path` `count` times, then for the
    // engine to have run the downloads' finishes and the GUI thread what
    // they posted. Nothing in this process signals nginx's log: it is
    // looked at between slices of the GUI thread's events.
    void settle(const std::string& path, size_t count) {
        ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return answers(path).size() >= count; }, kDeadlineMs));
        ASSERT_TRUE(halvo::test::waitIdle(*halvo::test::facadeKinds().download));
        QCoreApplication::sendPostedEvents();
    }

    halvo::test::TransferNginx nginx_;
    std::unique_ptr<WebSite> site_;
    std::shared_ptr<kutil::FileCache> cache_;
};

TEST_F(ChooserLogos, TheRowsShowTheirLogosAndASecondOpeningTakesThemFromTheCache) {
    setCurrentEnterpriseId("E1");
    ASSERT_NO_FATAL_FAILURE(serve(withPictures("/logos/e1.png", "logos/e2.png")));
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(waitLogo(0));
    ASSERT_TRUE(waitLogo(1));
    EXPECT_EQ(logoPixel(0), kGreen);
    EXPECT_EQ(logoPixel(1), kRed);
    const std::string key = "download_any_file_" + nginx_.httpsUrl("/logos/e1.png");
    std::string cached;
    ASSERT_TRUE(cache_->getPath(cached, key));
    EXPECT_EQ(QString::fromStdString(cached), logoPath(0));
    ASSERT_NO_FATAL_FAILURE(settle("/logos/e2.png", 1));
    EXPECT_EQ(answers("/logos/e1.png"), std::vector<std::string>{"200"});

    // Shown as the list arrives, with no new request.
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(logoPath(0), QString::fromStdString(cached));
    EXPECT_FALSE(logoPath(1).isEmpty());
    EXPECT_EQ(logoPixel(0), kGreen);
    EXPECT_EQ(answers("/logos/e1.png").size(), 1u);
    EXPECT_EQ(answers("/logos/e2.png").size(), 1u);

    // A cache file deleted meanwhile is fetched again.
    ASSERT_EQ(std::remove(cached.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(waitLogo(0));
    EXPECT_EQ(logoPixel(0), kGreen);
    EXPECT_EQ(answers("/logos/e1.png").size(), 2u);
    EXPECT_EQ(answers("/logos/e2.png").size(), 1u);
}

TEST_F(ChooserLogos, AFailedOrOversizedLogoLeavesTheDefaultLook) {
    // 20000 × 20000 one-bit pixels: some 50 KB as PNG, 50 MB decoded.
    QImage huge(20000, 20000, QImage::Format_Mono);
    huge.fill(0);
    ASSERT_TRUE(huge.save(QString::fromStdString(www("/logos/huge.png")), "PNG"));
    struct Row {
        const char* name;
        const char* path;
        const char* status;
    };
    const std::vector<Row> rows = {
        {"not found", "/logos/missing.png", "404"},
        {"claims more pixels than a logo may have", "/logos/huge.png", "200"},
    };
    setCurrentEnterpriseId("E1");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(serve(withPictures(row.path, "/logos/e2.png")));
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_NO_FATAL_FAILURE(settle(row.path, 1));
        ASSERT_TRUE(waitLogo(1));
        EXPECT_TRUE(logoPath(0).isEmpty());
        const QRgb shown = logoPixel(0);
        EXPECT_TRUE(shown == 0xFFFFFFFF || shown == 0xFFE5F3FF) << std::hex << shown;
        EXPECT_EQ(answers(row.path), std::vector<std::string>{row.status});
        std::string path;
        EXPECT_FALSE(cache_->getPath(path, "download_any_file_" + nginx_.httpsUrl(row.path)));
        events_.reset();
        dialog_.reset();
        sim_.reset();
    }
}

// A file the cache holds under a logo's key that is no usable logo (an
// error body an earlier version kept, a spoilt file) is dropped at the
// opening and the logo asked of the web site again, as a download that is
// no logo is: the row shows the logo, kept in the cache under its key.
TEST_F(ChooserLogos, AnUnusableCachedLogoIsFetchedAgain) {
    const struct {
        const char* name;
        std::function<bool(const QString&)> write;
    } rows[] = {
        {"bytes that are no picture",
         [](const QString& path) {
             QFile file(path);
             return file.open(QIODevice::WriteOnly) && file.write("<html>502 Bad Gateway</html>") > 0;
         }},
        {"a picture of more pixels than a logo may have",
         [](const QString& path) {
             QImage huge(20000, 20000, QImage::Format_Mono);
             huge.fill(0);
             return huge.save(path, "PNG");
         }},
    };
    setCurrentEnterpriseId("E1");
    ASSERT_NO_FATAL_FAILURE(serve(withPictures("/logos/e1.png", "/logos/e2.png")));
    const std::string key = "download_any_file_" + nginx_.httpsUrl("/logos/e1.png");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        cache_->remove(key);  // the logo the row before fetched
        const std::string path = cache_->pathOf(key);
        ASSERT_TRUE(row.write(QString::fromStdString(path)));
        ASSERT_TRUE(cache_->put(path, key, true));
        const size_t asked = answers("/logos/e1.png").size();
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_NO_FATAL_FAILURE(settle("/logos/e1.png", asked + 1));
        EXPECT_EQ(answers("/logos/e1.png").size(), asked + 1);
        ASSERT_TRUE(waitLogo(0));
        EXPECT_EQ(logoPixel(0), kGreen);
        std::string cached;
        ASSERT_TRUE(cache_->getPath(cached, key));
        EXPECT_EQ(QString::fromStdString(cached), logoPath(0));
    }
}

TEST(ChooserLogoAddress, APictureAddressCannotLeaveThePlatformsSite) {
    const QUrl site(QStringLiteral("https://web.example.test:8443"));
    struct Row {
        const char* picture;
        const char* wanted;  // empty: no download
    };
    const std::vector<Row> rows = {
        {"/logo/a.png", "https://web.example.test:8443/logo/a.png"},
        {"logo/a.png", "https://web.example.test:8443/logo/a.png"},
        {"https://web.example.test:8443/b.png", "https://web.example.test:8443/b.png"},
        // Pasted after the site's address these two would name another host.
        {"@other.test/a.png", "https://web.example.test:8443/@other.test/a.png"},
        {".other.test/a.png", "https://web.example.test:8443/.other.test/a.png"},
        {"//other.test/a.png", ""},
        {"https://other.test/a.png", ""},
        {"https://web.example.test/a.png", ""},
        {"http://web.example.test:8443/a.png", ""},
        {"https://user@web.example.test:8443/a.png", ""},
        {"file:///etc/passwd", ""},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.picture);
        EXPECT_EQ(Dialog::logoUrl(site, QString::fromUtf8(row.picture)).toString(), QString::fromUtf8(row.wanted));
    }
    EXPECT_TRUE(Dialog::logoUrl(QUrl(QStringLiteral("http://web.example.test")), QStringLiteral("/a.png")).isEmpty());
}

TEST_F(Chooser, BothPlatformLinksOpenThePlatformsSite) {
    const WebSite site("https://web.example.test:8443/home");
    struct Row {
        const char* name;
        bool withList;
        int page;
        const char* button;
    };
    const std::vector<Row> rows = {
        {"under the list", true, Dialog::kEnterprisePage, "btnOfficialPlatform"},
        {"on the empty page", false, Dialog::kEmptyPage, "btnOfficialPlatformEmpty"},
    };
    setCurrentEnterpriseId("");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UrlCatcher catcher;
        ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises(row.withList)));
        ASSERT_NO_FATAL_FAILURE(showLoaded(row.page));
        auto* button = dialog_->findChild<QPushButton*>(QString::fromLatin1(row.button));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl(QStringLiteral("https://web.example.test:8443/home"))});
        EXPECT_TRUE(dialog_->isVisible());
        events_.reset();
        dialog_.reset();
        sim_.reset();
    }
}

// Return with a search text searches and goes no further: no button of the
// chooser is its default, so the platform link under the list, the first
// button the shown dialog meets, is not clicked by it, nor is anything else.
TEST_F(Chooser, ReturnWithASearchTextSearchesAndClicksNoButton) {
    const WebSite site("https://web.example.test:8443/home");
    struct Row {
        const char* name;
        bool onTree;  // else in the search box
    };
    const std::vector<Row> rows = {
        {"in the search box", false},
        {"on the search results", true},
    };
    setCurrentEnterpriseId("E1");
    ASSERT_EQ(setCurrentProjectId("P1"), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UrlCatcher catcher;
        ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises()));
        ASSERT_NO_FATAL_FAILURE(showLoaded());
        auto* edit = dialog_->findChild<QLineEdit*>(QStringLiteral("searchLineEdit"));
        ASSERT_NE(edit, nullptr);
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QStringLiteral("北"), Qt::NoModifier);
        ASSERT_EQ(edit->text(), QStringLiteral("北"));
        QWidget* target = edit;
        if (row.onTree) target = dialog_->projectTree()->searchView();
        QTest::keyClick(target, Qt::Key_Return);
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(catcher.urls.isEmpty()) << catcher.urls.value(0).toString().toStdString();
        EXPECT_TRUE(dialog_->isVisible());
        EXPECT_TRUE(events_->results.empty());
        EXPECT_EQ(dialog_->projectTree()->currentPage(), 1);
        EXPECT_TRUE(dialog_->projectTree()->searchModel()->rowCount() > 0);
        EXPECT_TRUE(sim_->loggedEntriesOf(kSetCurrent).empty());
        events_.reset();
        dialog_.reset();
        sim_.reset();
    }
}

// The title bar's close button and the rows' bound mark as a person sees
// them: the chooser on its own X server, grabbed from the screen.
class ChooserX11 : public Chooser {
protected:
    void SetUp() override {
        HALVO_REQUIRE_X11();
        Chooser::SetUp();
    }
    // Shows the loaded chooser at a known place and waits until the X server has it there.
    void showOnScreen() {
        ASSERT_NO_FATAL_FAILURE(showLoaded());
        ASSERT_TRUE(screen_.place(dialog_.get(), QPoint(kLeft, kTop)));
    }
    // `r` of `widget` as a rectangle of the screen.
    QRect onScreen(const QWidget* widget, const QRect& r) const { return screen_.onScreen(widget, r); }
    static bool pointAt(const QPoint& p) { return halvo::test::devicetree::pointAt(p); }
    static bool screenShows(const std::function<bool(const halvo::test::Xvfb::Image&)>& check,
                            const std::string& file) {
        return halvo::test::devicetree::screenShows(check, file);
    }
    static bool near(const std::array<uint8_t, 3>& c, const QColor& want, int tolerance) {
        return halvo::test::devicetree::near(c, want, tolerance);
    }

    static constexpr int kLeft = 60;
    static constexpr int kTop = 50;
    halvo::test::devicetree::ScreenPlacement screen_;
};

// A cross in the state's colour over the title bar's white: both diagonals
// inked, the middle of each edge left white.
TEST_F(ChooserX11, TheCloseButtonShowsACrossInEachState) {
    setCurrentEnterpriseId("E1");
    ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises()));
    ASSERT_NO_FATAL_FAILURE(showOnScreen());
    auto* exit = dialog_->findChild<QPushButton*>("btnExit");
    ASSERT_NE(exit, nullptr);
    const QRect button = onScreen(exit, exit->rect());
    ASSERT_EQ(button.size(), QSize(16, 16));
    struct Row {
        const char* name;
        bool hovered;
        bool enabled;
        const char* colour;
    };
    const std::vector<Row> rows = {
        {"normal", false, true, "#666666"},
        {"under the pointer", true, true, "#1785E6"},
        {"disabled, as while the list loads", false, false, "#CCCCCC"},
        {"enabled again", false, true, "#666666"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dialog_->setEnabled(row.enabled);
        // Away from the button, outside the dialog, or on the button's
        // bottom edge: the screen shows the pointer's hand below that.
        ASSERT_TRUE(pointAt(row.hovered ? QPoint(button.right() - 1, button.bottom()) : QPoint(kLeft / 2, kTop / 2)));
        const QColor ink(row.colour);
        const QColor white(Qt::white);
        const bool seen = screenShows(
            [&](const halvo::test::Xvfb::Image& shot) {
                auto at = [&](int dx, int dy) { return shot.at(button.x() + dx, button.y() + dy); };
                return near(at(5, 5), ink, 40) && near(at(10, 10), ink, 40) && near(at(10, 5), ink, 40) &&
                       near(at(5, 10), ink, 40) && near(at(7, 1), white, 8) && near(at(1, 7), white, 8) &&
                       near(at(14, 8), white, 8) && near(at(8, 14), white, 8);
            },
            std::string("chooser_close_") + (row.hovered ? "hover" : row.enabled ? "normal" : "disabled") + ".ppm");
        EXPECT_TRUE(seen);
    }
    // Still the dialog's way out.
    QTest::mouseClick(exit, Qt::LeftButton);
    ASSERT_TRUE(events_->waitFor([&] { return !events_->results.empty(); }));
    EXPECT_EQ(events_->results, std::vector<int>{0});
}

// The title bar's refresh button and the search box's search and clear
// buttons as a person sees them: each grabbed button is its picture for
// the state over the white it sits on, not an empty face. The dialog is
// disabled as while it waits for the platform after "确定".
TEST_F(ChooserX11, TheRefreshAndSearchButtonsShowTheirPictures) {
    setCurrentEnterpriseId("E1");
    ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises()));
    ASSERT_NO_FATAL_FAILURE(showOnScreen());
    auto* edit = dialog_->findChild<QLineEdit*>("searchLineEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(QStringLiteral("上"));  // shows the clear button
    halvo::test::devicetree::expectLooks(
        screen_, *dialog_, halvo::test::devicetree::refreshSearchClearLooks("btnCancelSearch", true),
        [&](QPushButton*, bool enabled) { dialog_->setEnabled(enabled); }, QPoint(kLeft / 2, kTop / 2), "chooser_");
}

// The failed page's retry button shows the refresh pictures too.
TEST_F(ChooserX11, TheRetryButtonShowsTheRefreshPictures) {
    setCurrentEnterpriseId("");
    ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises(), json::array({once(kEnterprises, {{"error_code", -30001}})})));
    ASSERT_NO_FATAL_FAILURE(showLoaded(Dialog::kFailedPage));
    ASSERT_TRUE(screen_.place(dialog_.get(), QPoint(kLeft, kTop)));
    auto* retry = dialog_->findChild<QPushButton*>("btnRetry");
    ASSERT_NE(retry, nullptr);
    for (const bool hovered : {false, true}) {
        SCOPED_TRACE(hovered ? "hover" : "normal");
        EXPECT_TRUE(halvo::test::devicetree::buttonShows(screen_, retry,
                                                         hovered ? "refresh_hover.png" : "refresh_nor.png", hovered,
                                                         QPoint(kLeft / 2, kTop / 2),
                                                         std::string("chooser_btnRetry_") +
                                                             (hovered ? "hover" : "normal") + ".ppm"));
    }
}

// While another enterprise's projects load (the platform holds its answer
// back), the refresh button turns through its spinner in place of its
// picture: the grabbed button is one frame of the strip and then another,
// over the title bar's white. The pixels no frame inks and the ring just
// outside the button are that white too, not a square of another colour
// under the spinner.
TEST_F(ChooserX11, TheRefreshButtonTurnsItsSpinnerWhileProjectsLoad) {
    setCurrentEnterpriseId("E1");
    const json held = json::array(
        {{{"match", {{"path", ProjectRegionTreeLoader::kRootProjectsPath}}}, {"skip", 1}, {"delay_ms", 60000}}});
    ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises(), held));
    ASSERT_NO_FATAL_FAILURE(showOnScreen());
    ASSERT_TRUE(pointAt(QPoint(kLeft / 2, kTop / 2)));
    clickEnterprise(1);
    ASSERT_EQ(sim_->entriesOf(ProjectRegionTreeLoader::kRootProjectsPath, 2).size(), 2u);
    auto* refresh = dialog_->findChild<QPushButton*>("btnRefresh");
    ASSERT_NE(refresh, nullptr);
    EXPECT_FALSE(refresh->isEnabled());
    const QRect r = onScreen(refresh, refresh->rect());
    const QColor background(QStringLiteral("#FFFFFF"));  // the dialog's
    const std::string file = "chooser_btnRefresh_loading.ppm";
    size_t frames = 0;
    EXPECT_TRUE(halvo::test::devicetree::screenTurnsSpinner(r, background, file, &frames))
        << frames << " frames seen; see " << halvo::test::gui::failureFolder() << "/" << file;

    constexpr int kSpinnerFrames = LumLoadingBaseWidget<QPushButton>::kFrames;
    const QImage strip = QImage(QStringLiteral(":/HalvoClient/Resources/loading/refresh_loading_all.png"))
                             .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(strip.size(), QSize(r.width() * kSpinnerFrames, r.height()));
    std::vector<QPoint> ground;  // relative to the button's top left
    for (int y = -1; y <= r.height(); ++y) {
        for (int x = -1; x <= r.width(); ++x) {
            bool inked = false;
            const bool inside = x >= 0 && y >= 0 && x < r.width() && y < r.height();
            for (int f = 0; inside && f < kSpinnerFrames && !inked; ++f) {
                inked = qAlpha(strip.pixel(f * r.width() + x, y)) != 0;
            }
            if (!inked) ground.push_back(QPoint(x, y));
        }
    }
    ASSERT_GT(ground.size(), size_t(2 * (r.width() + r.height()) + 4 + 16)) << "the frames leave no corner clear";
    const std::string groundFile = "chooser_btnRefresh_ground.ppm";
    QPoint wrong;
    std::array<uint8_t, 3> seenColour{};
    const bool onWhite = screenShows(
        [&](const halvo::test::Xvfb::Image& shot) {
            for (const QPoint& p : ground) {
                const auto c = shot.at(r.x() + p.x(), r.y() + p.y());
                if (!near(c, background, 2)) {
                    wrong = p;
                    seenColour = c;
                    return false;
                }
            }
            return true;
        },
        groundFile);
    EXPECT_TRUE(onWhite) << "at (" << wrong.x() << ", " << wrong.y() << ") of the button the screen shows rgb("
                         << int(seenColour[0]) << ", " << int(seenColour[1]) << ", " << int(seenColour[2])
                         << "); see " << halvo::test::gui::failureFolder() << "/" << groundFile;
    EXPECT_FALSE(refresh->isEnabled()) << "the projects' answer is held back: still loading";
}

// The enterprise column's 1-pixel "#CCCCCC" frame as a person sees it, on
// each page the column shows: every pixel of its four sides is the frame's
// grey, none painted over by the header's grey or the list's white.
TEST_F(ChooserX11, TheEnterpriseColumnsFrameIsWholeOnEachPage) {
    struct Row {
        const char* name;
        const char* current;
        bool withList;
        json rules;
        int page;
    };
    const json refused = json::array({once(kEnterprises, {{"reply", {{"error_code", -30001}}}})});
    const std::vector<Row> rows = {
        {"the enterprise list", "E1", true, json::array(), Dialog::kEnterprisePage},
        {"the failed page", "", true, refused, Dialog::kFailedPage},
        {"the empty page", "", false, json::array(), Dialog::kEmptyPage},
    };
    const QColor line(QStringLiteral("#CCCCCC"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setCurrentEnterpriseId(row.current);
        ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises(row.withList), row.rules));
        ASSERT_NO_FATAL_FAILURE(showLoaded(row.page));
        ASSERT_TRUE(screen_.place(dialog_.get(), QPoint(kLeft, kTop)));
        ASSERT_TRUE(pointAt(QPoint(kLeft / 2, kTop / 2)));
        auto* column = dialog_->findChild<QWidget*>("leftWidget");
        ASSERT_NE(column, nullptr);
        const QRect frame = onScreen(column, column->rect());
        ASSERT_EQ(frame.width(), 240);
        std::vector<QPoint> border;
        for (int x = frame.left(); x <= frame.right(); ++x) {
            border.push_back(QPoint(x, frame.top()));
            border.push_back(QPoint(x, frame.bottom()));
        }
        for (int y = frame.top() + 1; y < frame.bottom(); ++y) {
            border.push_back(QPoint(frame.left(), y));
            border.push_back(QPoint(frame.right(), y));
        }
        const std::string file = std::string("chooser_leftWidget_page") + std::to_string(row.page) + ".ppm";
        size_t cut = 0;
        QPoint first;
        const bool whole = screenShows(
            [&](const halvo::test::Xvfb::Image& shot) {
                cut = 0;
                for (const QPoint& p : border) {
                    if (!near(shot.at(p.x(), p.y()), line, 2) && cut++ == 0) first = p - frame.topLeft();
                }
                return cut == 0;
            },
            file);
        EXPECT_TRUE(whole) << cut << " of the frame's " << border.size() << " pixels are not " << line.name().toStdString()
                           << ", the first at (" << first.x() << ", " << first.y() << ") of the column; see "
                           << halvo::test::gui::failureFolder() << "/" << file;
        events_.reset();
        dialog_.reset();
        sim_.reset();
    }
}

// The mark sits on the logo's lower left corner of E2's row (owner 0) only,
// over the selection's fill as over the plain row: the grabbed corner is
// the mark drawn over that background, and E1's same corner has no blue.
TEST_F(ChooserX11, OnlyAnEnterpriseNotOwnedCarriesTheBoundMark) {
    struct Row {
        const char* name;
        const char* current;  // its row is the selected one
        bool boundSelected;
    };
    const std::vector<Row> rows = {
        {"the owned enterprise selected", "E1", false},
        {"the bound enterprise selected", "E2", true},
    };
    initDeviceTreeResources();
    const QImage mark(QStringLiteral(":/HalvoClient/Resources/Common/binding.png"));
    ASSERT_EQ(mark.size(), QSize(16, 16));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setCurrentEnterpriseId(row.current);
        ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises()));
        ASSERT_NO_FATAL_FAILURE(showOnScreen());
        ASSERT_TRUE(pointAt(QPoint(kLeft / 2, kTop / 2)));
        QTreeView* view = dialog_->enterpriseView();
        auto corner = [&](int r) {
            const QRect item = view->visualRect(dialog_->enterpriseModel()->index(r, 0));
            return onScreen(view->viewport(), QRect(item.x() + 18, item.y() + 49, 16, 16));
        };
        const QRect owned = corner(0);
        const QRect bound = corner(1);
        QImage wanted(16, 16, QImage::Format_RGB32);
        wanted.fill(QColor(row.boundSelected ? "#E5F3FF" : "#FFFFFF"));
        {
            QPainter painter(&wanted);
            painter.drawImage(0, 0, mark);
        }
        const QColor blue("#1785E6");
        const std::string file = std::string("chooser_bound_") + row.current + ".ppm";
        const bool seen = screenShows(
            [&](const halvo::test::Xvfb::Image& shot) {
                double difference = 0;
                for (int y = 0; y < 16; ++y) {
                    for (int x = 0; x < 16; ++x) {
                        const auto c = shot.at(bound.x() + x, bound.y() + y);
                        const QColor w = wanted.pixelColor(x, y);
                        difference += std::abs(c[0] - w.red()) + std::abs(c[1] - w.green()) + std::abs(c[2] - w.blue());
                        if (near(shot.at(owned.x() + x, owned.y() + y), blue, 60)) return false;
                    }
                }
                return difference / (16 * 16 * 3) < 6;
            },
            file);
        EXPECT_TRUE(seen) << "see " << halvo::test::gui::failureFolder() << "/" << file;
        events_.reset();
        dialog_.reset();
        sim_.reset();
    }
}

}  // namespace

#include "halvo_select_enterprise_project_dialog_sim_test.moc"
