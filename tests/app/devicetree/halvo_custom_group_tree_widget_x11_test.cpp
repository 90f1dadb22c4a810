// The custom-group tree on an X server of its own under a window manager,
// drawn as the panel's group tab draws it and dragged by the real pointer
// (xdotool): Qt's own drag (QDrag::exec over X11 drag and drop) carries a
// member onto a group, a group below another, or is refused with a toast;
// the rows a person reads on the screen, their "(online/total)" counts, the
// toasts and the custom group manager, also after a save and a load, follow.
// A drag from another view after a refused one moves nothing.

#include "app/devicetree/halvo_custom_group_tree_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTreeWidget>
#include <QWindow>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/devicetree/halvo_device_item_delegate.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "tests/app/devicetree/custom_group_tree_fixture.h"
#include "tests/app/devicetree/screen_pictures.h"
#include "tests/support/gui/gui_session.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;
namespace gui = halvo::test::gui;
using halvo::test::Xvfb;

constexpr int kLeft = 40;
constexpr int kTop = 30;
// One pointer step and what the GUI thread makes of it, and a whole drag;
// generous for a machine loaded to twice its cores.
constexpr std::chrono::seconds kStepDeadline{30};
constexpr int kDragDeadlineMs = 120000;

// What the GUI thread saw of the pointer in this application's windows, in
// screen coordinates, for another thread to wait on. Recorded by an event
// filter on the application, ahead of the receivers' own handling; a drag's
// moves and its drop as the window under the pointer gets them, whether or
// not a widget in it takes the drag.
class PointerLog : public QObject {
public:
    enum Kind { kPress, kMove, kDragMove, kDrop };

    PointerLog() { qApp->installEventFilter(this); }
    ~PointerLog() override { qApp->removeEventFilter(this); }

    // Any thread.
    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_.size();
    }
    // Any thread: until an event of `kind` at `at` was seen after the first
    // `after` ones, or the deadline passed; whether it was.
    bool waitFor(Kind kind, const QPoint& at, size_t after, std::chrono::steady_clock::duration deadline) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] {
            for (size_t i = after; i < seen_.size(); ++i) {
                if (seen_[i].first == kind && seen_[i].second == at) return true;
            }
            return false;
        });
    }
    // Any thread: the events seen, for a failure's message.
    std::string describe() const {
        static const char* const kNames[] = {"press", "move", "drag move", "drop"};
        std::lock_guard<std::mutex> lock(mutex_);
        std::ostringstream out;
        for (const auto& [kind, at] : seen_) out << " " << kNames[kind] << "@" << at.x() << "," << at.y();
        return out.str();
    }

protected:
    // GUI thread.
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* window = qobject_cast<QWindow*>(object);
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                if (window) record(kPress, static_cast<QMouseEvent*>(event)->globalPos());
                break;
            case QEvent::MouseMove:
                if (window && (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) {
                    record(kMove, static_cast<QMouseEvent*>(event)->globalPos());
                }
                break;
            case QEvent::DragMove:
                if (window) record(kDragMove, window->mapToGlobal(static_cast<QDropEvent*>(event)->pos()));
                break;
            case QEvent::Drop:
                if (window) record(kDrop, window->mapToGlobal(static_cast<QDropEvent*>(event)->pos()));
                break;
            default:
                break;
        }
        return false;
    }

private:
    void record(Kind kind, const QPoint& at) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.emplace_back(kind, at);
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::pair<Kind, QPoint>> seen_;  // guarded by mutex_
};

// xdotool commands run one after another on a thread of their own,
// "pointerDrag", each waiting until the GUI thread saw what it did. A drag
// the pointer starts runs a nested event loop (QDrag::exec) inside the GUI
// thread's handling of a pointer move, so its moves and its release must
// come from outside that thread; and one step at a time, as Qt merges
// pointer moves that reach it together into one. A step that is never seen
// ends the drag (Escape, then the button let go) so the GUI thread gets out
// of the nested loop.
class PointerScript {
public:
    struct Step {
        std::vector<std::string> xdotool;
        bool awaited;  // whether the GUI thread must see `kind` at `at` before the next step
        PointerLog::Kind kind;
        QPoint at;
    };

    PointerScript(const PointerLog& log, std::vector<Step> steps) : log_(log), steps_(std::move(steps)) {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "pointerDrag");
            run();
        });
    }
    ~PointerScript() { thread_.join(); }
    PointerScript(const PointerScript&) = delete;
    PointerScript& operator=(const PointerScript&) = delete;

    bool finished() const { return finished_; }
    // Once finished: empty, or the step that failed.
    const std::string& failure() const { return failure_; }

private:
    void run() {
        for (const Step& step : steps_) {
            const size_t before = log_.size();
            std::string command;
            for (const std::string& word : step.xdotool) command += " " + word;
            if (!gui::xdotool(step.xdotool)) {
                failure_ = "xdotool" + command + " failed";
                break;
            }
            if (step.awaited && !log_.waitFor(step.kind, step.at, before, kStepDeadline)) {
                failure_ = "xdotool" + command + ": not seen; seen:" + log_.describe();
                break;
            }
        }
        if (!failure_.empty()) {
            gui::xdotool({"key", "Escape"});
            gui::xdotool({"mouseup", "1"});
        }
        finished_ = true;
    }

    const PointerLog& log_;
    const std::vector<Step> steps_;
    std::string failure_;  // written by the thread before finished_
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

std::string num(int v) { return std::to_string(v); }

// The least mean difference between `text` and the screen anywhere inside
// `row`: near 0 where the row shows it.
double bestMatch(const Xvfb::Image& shot, const QRect& row, const QImage& text) {
    double best = std::numeric_limits<double>::max();
    for (int top = row.top(); top + text.height() <= row.bottom() + 1; ++top) {
        for (int left = row.left(); left + text.width() <= row.right() + 1; ++left) {
            best = std::min(best, halvo::test::devicetree::differenceAt(shot, QPoint(left, top), text, text.height()));
        }
    }
    return best;
}

// A row a person reads: a group's name with its "(online/total)", or a
// member's name, grey when it is offline.
struct ShownRow {
    QString name;
    QString count;
    bool grey;
};

enum Where { kAbove, kOnto, kBelow };

// One drag of the table: the groups before it ("a:d1,d2 b:"), where the
// pointer takes which row, and what there is afterwards.
struct DropCase {
    const char* name;
    const char* groups;
    std::set<std::string> offline;
    bool open;             // groups open before the drag
    const char* dragged;   // "b" a group, "b/d4" a member
    const char* target;
    Where where;
    const char* shape;     // the tree and the manager afterwards
    std::vector<const char*> toasts;
    // The rows read on the screen from the top before and after the drop,
    // as "Alpha(3/3) d1 ~d2 Beta(0/0)": "~d2" a grey (offline) member.
    const char* before;
    const char* after;
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

const char* const kThree = "a:d1,d2,d3 b:d4 c:";

const DropCase kCases[] = {
    {"MemberOntoAnotherGroupIsFirstThere", kThree, {}, true, "b/d4", "a", kOnto, "a:d4,d1,d2,d3 b: c:", {},
     "Alpha(3/3) d1 d2 d3 Beta(1/1) d4 Gamma(0/0)", "Alpha(4/4) d4 d1 d2 d3 Beta(0/0) Gamma(0/0)"},
    {"MemberOntoAGroupThatHasItLeavesOneItem", "a:d1 b:d1,d2", {}, true, "b/d1", "a", kOnto, "a:d1 b:d2", {},
     "Alpha(1/1) d1 Beta(2/2) d1 d2", "Alpha(1/1) d1 Beta(1/1) d2"},
    {"GroupOntoAGroupIsRefused", kThree, {}, true, "b", "a", kOnto, kThree, {"不能将分组移到分组中"},
     "Alpha(3/3) d1 d2 d3 Beta(1/1) d4 Gamma(0/0)", "Alpha(3/3) d1 d2 d3 Beta(1/1) d4 Gamma(0/0)"},
    // Between Beta's last member and Gamma: outside every group.
    {"MemberBetweenGroupsIsRefused", kThree, {}, true, "a/d1", "c", kAbove, kThree, {"请拖到某个分组中"},
     "Alpha(3/3) d1 d2 d3 Beta(1/1) d4 Gamma(0/0)", "Alpha(3/3) d1 d2 d3 Beta(1/1) d4 Gamma(0/0)"},
    {"FirstOfThreeGroupsBelowTheThirdEndsLast", kThree, {}, false, "a", "c", kBelow, "b:d4 c: a:d1,d2,d3", {},
     "Alpha(3/3) Beta(1/1) Gamma(0/0)", "Beta(1/1) Gamma(0/0) Alpha(3/3)"},
    {"OnlineCountsFollowTheMember", kThree, {"d2"}, true, "a/d1", "c", kOnto, "a:d2,d3 b:d4 c:d1", {},
     "Alpha(2/3) d1 ~d2 d3 Beta(1/1) d4 Gamma(0/0)", "Alpha(1/2) ~d2 d3 Beta(1/1) d4 Gamma(1/1) d1"},
};

std::vector<ShownRow> rowsOf(const std::string& text) {
    std::vector<ShownRow> rows;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        const size_t paren = word.find('(');
        if (paren != std::string::npos) {
            rows.push_back({QString::fromStdString(word.substr(0, paren)), QString::fromStdString(word.substr(paren)),
                            false});
        } else {
            const bool grey = word[0] == '~';
            rows.push_back({QString::fromStdString("name of " + word.substr(grey ? 1 : 0)), QString(), grey});
        }
    }
    return rows;
}

// The tree at (kLeft, kTop) of the screen, 300 x 600, under openbox.
class GroupTreeX11 : public halvo::test::devicetree::CustomGroupTreeFixture {
protected:
    void SetUp() override {
        HALVO_REQUIRE_X11();
        // A person's desktop has one: it frames, places and focuses the
        // window, and takes the first look at every press.
        ASSERT_TRUE(gui::x11()->startWindowManager());
        CustomGroupTreeFixture::SetUp();
        // As the panel's group tab has it.
        tree_->setWindowFlags(Qt::FramelessWindowHint);
        tree_->setIndentation(0);
        tree_->setRootIsDecorated(false);
        tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tree_->setStyleSheet("QTreeView{background-color: #F0F0F0; border: none; font-size: 13px;}"
                             "QTreeView::item{height: 32px;}"
                             "QTreeView::branch{image: none;}");
        delegate_.setLoaded(true);
        tree_->setItemDelegate(&delegate_);
        tree_->setGeometry(kLeft, kTop, 300, 600);
        ASSERT_TRUE(show(tree_.get(), screen_, QPoint(kLeft, kTop)));
        log_ = std::make_unique<PointerLog>();
    }
    void TearDown() override {
        log_.reset();
        CustomGroupTreeFixture::TearDown();
    }

    // Shows `window` at `origin` of the screen and waits until both the X
    // server and Qt have it there (Qt places a drag's events by it).
    static bool show(QWidget* window, halvo::test::devicetree::ScreenPlacement& placement, const QPoint& origin) {
        window->show();
        return gui::waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }) &&
               placement.place(window, origin) &&
               gui::waitUntil([&] { return window->mapToGlobal(QPoint(0, 0)) == origin; });
    }
    QTreeWidgetItem* find(const std::string& path) const {
        const size_t slash = path.find('/');
        const QString groupId = QString::fromStdString(path.substr(0, slash));
        for (int g = 0; g < tree_->topLevelItemCount(); ++g) {
            QTreeWidgetItem* group = top(g);
            if (group->data(0, 285).toString() != groupId) continue;
            if (slash == std::string::npos) return group;
            const QString memberId = QString::fromStdString(path.substr(slash + 1));
            for (int i = 0; i < group->childCount(); ++i) {
                if (group->child(i)->data(0, util::kRoleDeviceId).toString() == memberId) return group->child(i);
            }
        }
        return nullptr;
    }
    // Where on the screen the pointer takes `item`'s row: its top quarter,
    // its middle or its bottom quarter.
    QPoint onScreen(QTreeWidgetItem* item, Where where) const {
        const QRect r = screen_.onScreen(tree_->viewport(), tree_->visualItemRect(item));
        const int y[] = {r.top() + 2, r.center().y(), r.bottom() - 1};
        return QPoint(r.center().x(), y[where]);
    }
    // The rows the viewport shows from its top, each on the screen.
    std::vector<QRect> rowsOnScreen() const {
        std::vector<QRect> rows;
        QWidget* viewport = tree_->viewport();
        for (int y = 0; y < viewport->height();) {
            QTreeWidgetItem* item = tree_->itemAt(viewport->width() / 2, y);
            if (!item) break;
            const QRect r = tree_->visualItemRect(item);
            rows.push_back(screen_.onScreen(viewport, r));
            y = r.bottom() + 1;
        }
        return rows;
    }
    // Whether `shot` shows `expected` from the tree's top, row by row, and
    // nothing below; when not, `why` says where it differs.
    bool reads(const Xvfb::Image& shot, const char* expected, std::string* why) const {
        const std::vector<ShownRow> want = rowsOf(expected);
        const std::vector<QRect> rows = rowsOnScreen();
        if (rows.size() != want.size()) {
            *why = num(static_cast<int>(rows.size())) + " rows";
            return false;
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto b = shot.at(rows[i].right() - 2, rows[i].top() + 2);
            const QColor pen(want[i].grey ? "#999999" : "#333333");
            const QImage text = halvo::test::devicetree::writtenText(want[i].name, want[i].count, pen, QColor(b[0], b[1], b[2]));
            const double difference = bestMatch(shot, rows[i], text);
            if (difference > kMaxDifference) {
                *why = "row " + num(static_cast<int>(i)) + " does not read " +
                       (want[i].name + want[i].count).toStdString() + " (mean difference " +
                       std::to_string(difference) + ")";
                return false;
            }
        }
        return true;
    }
    // Until the screen reads `expected`; the grab is kept as `file` when it never does.
    ::testing::AssertionResult screenReads(const char* expected, const std::string& file) const {
        std::string why;
        if (halvo::test::devicetree::screenShows([&](const Xvfb::Image& shot) { return reads(shot, expected, &why); },
                                                 file)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the screen does not read \"" << expected << "\": " << why << "; see "
                                             << gui::failureFolder() << "/" << file;
    }

    // Presses the left button at `press`, moves past Qt's drag distance,
    // across to `drop` in several steps and within the row there, and lets
    // go: the real pointer, through Qt's X11 drag. With `dropTaken` the
    // drag must end in a drop there, else it may end either way.
    ::testing::AssertionResult dragByPointer(const QPoint& press, const QPoint& drop, bool dropTaken = true) {
        const int down = drop.y() >= press.y() ? 1 : -1;
        // The first move only readies the view; the second, beyond the
        // drag distance, starts the drag.
        const QPoint ready = press + QPoint(3, 0);
        const QPoint started = press + QPoint(3, down * (QApplication::startDragDistance() + 6));
        using K = PointerLog::Kind;
        auto move = [](const QPoint& p) {
            return std::vector<std::string>{"mousemove", "--sync", num(p.x()), num(p.y())};
        };
        std::vector<PointerScript::Step> steps = {
            {move(press), false, K::kMove, {}},
            {{"mousedown", "1"}, true, K::kPress, press},
            {move(ready), true, K::kMove, ready},
            {move(started), true, K::kDragMove, started},
        };
        const QPoint near(drop.x() - 8, drop.y());
        for (int i = 1; i <= 3; ++i) {
            const QPoint p = started + (near - started) * i / 3;
            steps.push_back({move(p), true, K::kDragMove, p});
        }
        steps.push_back({move(drop), true, K::kDragMove, drop});
        steps.push_back({{"mouseup", "1"}, dropTaken, K::kDrop, drop});
        PointerScript script(*log_, std::move(steps));
        // Its end is seen here only once the drag's own event loop is left.
        if (!gui::waitUntil([&] { return script.finished(); }, kDragDeadlineMs)) {
            return ::testing::AssertionFailure() << "the pointer's steps did not end";
        }
        if (!script.failure().empty()) return ::testing::AssertionFailure() << script.failure();
        return ::testing::AssertionSuccess();
    }

    // The mean difference under which a row reads a text: the row's own
    // text differs by under 0.1, one digit of the count more by near 2.
    static constexpr double kMaxDifference = 0.5;

    HalvoDeviceItemDelegate delegate_{util::kModePreview};
    halvo::test::devicetree::ScreenPlacement screen_;
    std::unique_ptr<PointerLog> log_;
};

class GroupTreeDragX11 : public GroupTreeX11, public testing::WithParamInterface<DropCase> {};

TEST_P(GroupTreeDragX11, RealPointerDrop) {
    const DropCase& c = GetParam();
    addGroups(c.groups, c.offline);
    tree_->loadGroups(true);
    if (c.open) tree_->expandAll();
    const std::string name = c.name;
    ASSERT_TRUE(screenReads(c.before, name + "-before.ppm"));

    QTreeWidgetItem* dragged = find(c.dragged);
    QTreeWidgetItem* target = find(c.target);
    ASSERT_NE(dragged, nullptr);
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(dragByPointer(onScreen(dragged, kOnto), onScreen(target, c.where)));

    EXPECT_EQ(treeShape(), c.shape);
    EXPECT_EQ(shape(), treeShape());
    QStringList toastsWanted;
    for (const char* t : c.toasts) toastsWanted << QString::fromUtf8(t);
    EXPECT_EQ(toasts(), toastsWanted);
    EXPECT_TRUE(screenReads(c.after, name + "-after.ppm"));
    // The reading tells one count from another: the first group's total
    // one higher is not what the screen shows.
    std::string wrong = c.after;
    const size_t close = wrong.find(')');
    const size_t slash = wrong.rfind('/', close);
    wrong.replace(slash + 1, close - slash - 1, num(std::stoi(wrong.substr(slash + 1, close - slash - 1)) + 1));
    std::string why;
    EXPECT_FALSE(reads(gui::x11()->grab(), wrong.c_str(), &why)) << wrong;
    EXPECT_NE(why.find("row 0 does not read"), std::string::npos) << why;

    ASSERT_EQ(manager_->save(), 0);
    auto again = make();
    ASSERT_EQ(again->load(), 0);
    EXPECT_EQ(shapeOf(*again), treeShape());
}

INSTANTIATE_TEST_SUITE_P(Drops, GroupTreeDragX11, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

// A drag the tree refused leaves the pressed row behind it: the view never
// sees that press's release, the drag takes it. A drag from another item
// view (of this program or any other Qt program: they carry the same kind
// of data) must not then be taken for a move of that row.
TEST_F(GroupTreeX11, ADragFromAnotherViewAfterARefusedOneMovesNothing) {
    fill();
    const char* const rows = "Alpha(3/3) d1 d2 d3 Beta(1/1) d4 Gamma(0/0)";
    ASSERT_TRUE(dragByPointer(onScreen(find("b"), kOnto), onScreen(find("a"), kOnto)));
    ASSERT_EQ(toasts(), QStringList{QString::fromUtf8("不能将分组移到分组中")});

    // Right of the tree, touching it, so that the whole way is over the two.
    QTreeWidget other;
    other.setWindowFlags(Qt::FramelessWindowHint);
    other.setHeaderHidden(true);
    other.setDragEnabled(true);
    other.addTopLevelItem(new QTreeWidgetItem(QStringList{"elsewhere"}));
    other.setGeometry(kLeft + 300, kTop, 200, 300);
    halvo::test::devicetree::ScreenPlacement otherScreen;
    ASSERT_TRUE(show(&other, otherScreen, QPoint(kLeft + 300, kTop)));
    const QRect item = otherScreen.onScreen(other.viewport(), other.visualItemRect(other.topLevelItem(0)));
    ASSERT_TRUE(dragByPointer(item.center(), onScreen(find("c"), kBelow), false));

    EXPECT_EQ(treeShape(), kThree);
    EXPECT_EQ(shape(), treeShape());
    EXPECT_EQ(toasts().size(), 1);
    EXPECT_TRUE(screenReads(rows, "drag-from-another-view.ppm"));
}

}  // namespace
