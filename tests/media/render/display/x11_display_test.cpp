#include "media/render/display/x11_display.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/render/video_render_manager.h"
#include "tests/media/render/render_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/xvfb.h"

namespace {

using halvo::test::Xvfb;
using halvo::test::render::kQuadrants;
using halvo::test::render::RenderEvents;
using kmedia::FrameQueue;
using kmedia::render::AVSync;
using kmedia::render::PrepareInfo;
using kmedia::render::RenderProgram;
using kmedia::render::VideoRenderManager;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;
constexpr int kTolerance = 4;
constexpr int kVideoWidth = 640;
constexpr int kVideoHeight = 360;

struct Area {
    int x, y, width, height;
};

// The number the stripe of a picture shown in `area` spells.
int readStripe(const Xvfb::Image& image, const Area& a) {
    int number = 0;
    for (int bit = 0; bit < halvo::test::render::kStripeBits; ++bit) {
        const int x = a.x + (2 * bit + 1) * a.width / (2 * halvo::test::render::kStripeBits);
        const int y = a.y + a.height * 15 / 16;
        const auto p = image.at(x, y);
        if (p[0] + p[1] + p[2] > 3 * 128) number |= 1 << bit;
    }
    return number;
}

// Mean colour of the middle of each quadrant of `area` (TL, TR, BL, BR),
// away from the edges and from the stripe wherever a transform put it.
std::array<std::array<double, 3>, 4> quadrantMeans(const Xvfb::Image& image, const Area& a) {
    std::array<std::array<double, 3>, 4> means{};
    for (int q = 0; q < 4; ++q) {
        const int x0 = a.x + (q % 2 ? 5 : 1) * a.width / 8 + 4;
        const int y0 = a.y + (q / 2 ? 5 : 1) * a.height / 8 + 4;
        means[q] = image.mean(x0, y0, x0 + a.width / 4 - 8, y0 + a.height / 4 - 8);
    }
    return means;
}

// Whether each quadrant of `area` shows the pattern colour given for it.
bool showsQuadrants(const Xvfb::Image& image, const Area& a, const std::array<int, 4>& colours) {
    if (image.width == 0) return false;
    const auto means = quadrantMeans(image, a);
    for (int q = 0; q < 4; ++q)
        for (int c = 0; c < 3; ++c)
            if (std::abs(means[q][c] - kQuadrants[colours[q]][c]) > kTolerance) return false;
    return true;
}

std::string describe(const Xvfb::Image& image, const Area& a) {
    std::string text;
    for (const auto& m : quadrantMeans(image, a))
        text += "(" + std::to_string(m[0]) + "," + std::to_string(m[1]) + "," + std::to_string(m[2]) + ") ";
    return text;
}

// Grabs the screen until it satisfies the check, for at most 20 s; the last grab.
Xvfb::Image screenWhen(const Xvfb& server, const std::function<bool(const Xvfb::Image&)>& check) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Xvfb::Image image = server.grab();
    while (!check(image) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        image = server.grab();
    }
    // HALVO_SCREENSHOT_DIR keeps what each test saw last, named after the test.
    if (const char* dir = std::getenv("HALVO_SCREENSHOT_DIR")) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        image.savePpm(std::string(dir) + "/" + name + ".ppm");
    }
    return image;
}

// A test's own X server, a window on it, and one program played into the
// window through the video render manager; every frame is due at once.
struct Stage {
    bool startServer(const std::vector<std::string>& args = {}) {
        if (!server.start(kScreenWidth, kScreenHeight, args)) {
            ADD_FAILURE() << server.failure();
            return false;
        }
        // Set before any render thread starts; the outputs connect to it.
        setenv("DISPLAY", server.display().c_str(), 1);
        connection = XOpenDisplay(server.display().c_str());
        return connection != nullptr;
    }
    ~Stage() {
        manager.reset();
        if (connection) XCloseDisplay(connection);
    }

    Window makeWindow(const Area& a) {
        const int screen = DefaultScreen(connection);
        Window w = XCreateSimpleWindow(connection, RootWindow(connection, screen), a.x, a.y,
                                       static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), 0,
                                       BlackPixel(connection, screen), BlackPixel(connection, screen));
        XMapWindow(connection, w);
        XSync(connection, False);
        return w;
    }

    void play(Window window, std::shared_ptr<PrepareInfo> prepare = nullptr) {
        cb = events.callbacks();
        sync->setSyncMode(AVSync::SyncToVideo);
        RenderProgram program;
        program.window = window;
        program.handle = kHandle;
        program.videoInput = queue;
        manager->addProgram(program, sync, std::move(prepare), &cb);
        manager->setRenderMode(kHandle, 1);
    }

    // Pushes frame `number` and waits until the render took it.
    void show(int number) {
        size_t before;
        {
            std::lock_guard<std::mutex> lock(events.mutex);
            before = events.shownPts.size();
        }
        ASSERT_TRUE(halvo::test::render::pushPattern(*queue, kVideoWidth, kVideoHeight, number, number * 3600));
        ASSERT_TRUE(events.waitFor([&] { return events.shownPts.size() > before; }));
    }

    // Shows frame `number` and waits until the screen shows it upright in
    // `area` (a grab read while the server draws can mix two frames).
    Xvfb::Image showAndGrab(int number, const Area& area) {
        show(number);
        return screenWhen(server, [&](const Xvfb::Image& i) {
            return i.width && readStripe(i, area) == number && showsQuadrants(i, area, {0, 1, 2, 3});
        });
    }

    static constexpr int64_t kHandle = 77;
    Xvfb server;
    ::Display* connection = nullptr;
    RenderEvents events;
    kmedia::render::VideoRenderCB cb;
    std::shared_ptr<FrameQueue> queue = std::make_shared<FrameQueue>(8);
    std::shared_ptr<AVSync> sync = std::make_shared<AVSync>(kHandle);
    std::unique_ptr<VideoRenderManager> manager = std::make_unique<VideoRenderManager>();
};

const std::array<int, 4> kUpright = {0, 1, 2, 3};

TEST(X11Display, ThePatternAndItsFrameNumberShowAtEveryWindowSize) {
    Stage s;
    ASSERT_TRUE(s.startServer());
    struct Row {
        const char* name;
        Area area;
    };
    const Row rows[] = {
        {"same size", {0, 0, 640, 360}},
        {"scaled down", {700, 20, 480, 270}},
        {"scaled up", {100, 100, 960, 540}},
    };
    int number = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        s.manager = std::make_unique<VideoRenderManager>();
        s.queue = std::make_shared<FrameQueue>(8);
        s.sync = std::make_shared<AVSync>(Stage::kHandle);
        const Window window = s.makeWindow(row.area);
        s.play(window);
        for (int i = 0; i < 3; ++i, ++number) {
            const Xvfb::Image image = s.showAndGrab(number, row.area);
            EXPECT_EQ(readStripe(image, row.area), number);
            EXPECT_TRUE(showsQuadrants(image, row.area, kUpright)) << describe(image, row.area);
        }
        s.manager.reset();
        XDestroyWindow(s.connection, window);
        XSync(s.connection, False);
    }
}

TEST(X11Display, TransformsMoveTheQuadrants) {
    Stage s;
    ASSERT_TRUE(s.startServer());
    const Area area{0, 0, 640, 360};
    s.play(s.makeWindow(area));
    struct Row {
        int32_t transform;
        const char* name;
        std::array<int, 4> colours;  // pattern quadrant shown at TL, TR, BL, BR
    };
    const Row rows[] = {
        {0, "none", {0, 1, 2, 3}},
        {1, "rotate 90 clockwise: red to the top right", {2, 0, 3, 1}},
        {2, "rotate 180: red to the bottom right", {3, 2, 1, 0}},
        {3, "rotate 90 counter-clockwise: red to the bottom left", {1, 3, 0, 2}},
        {4, "mirror left-right: red to the top right", {1, 0, 3, 2}},
        {5, "mirror top-bottom: red to the bottom left", {2, 3, 0, 1}},
        {6, "transpose: red stays, green and blue swap", {0, 2, 1, 3}},
    };
    int number = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(s.manager->setTransformType(Stage::kHandle, row.transform), 0);
        s.show(number++);
        const Xvfb::Image image =
            screenWhen(s.server, [&](const Xvfb::Image& i) { return showsQuadrants(i, area, row.colours); });
        EXPECT_TRUE(showsQuadrants(image, area, row.colours)) << describe(image, area);
    }
}

TEST(X11Display, KeepingTheAspectLeavesBlackBars) {
    Stage s;
    ASSERT_TRUE(s.startServer());
    const Area window{0, 0, 640, 480};
    auto prepare = std::make_shared<PrepareInfo>();
    prepare->scaleMode = 1;
    s.play(s.makeWindow(window), prepare);
    const Area picture{0, 60, 640, 360};  // 16:9 in 4:3: 60 rows above and below
    const Xvfb::Image image = s.showAndGrab(5, picture);
    EXPECT_EQ(readStripe(image, picture), 5);
    EXPECT_TRUE(showsQuadrants(image, picture, kUpright)) << describe(image, picture);
    for (const auto& bar : {image.mean(0, 0, 640, 58), image.mean(0, 422, 640, 480)})
        for (double channel : bar) EXPECT_LT(channel, 1.0);
}

TEST(X11Display, FallbackOrderIsLoggedAndThePictureStillMatches) {
    struct Row {
        const char* name;
        std::vector<std::string> serverArgs;
        std::vector<std::string> logged;  // in this order
    };
    const Row rows[] = {
        {"no XVideo adaptor: shared memory",
         {},
         {"XVideo display not available: ", "shared-memory display on window"}},
        {"no MIT-SHM either: plain X11",
         {"-extension", "MIT-SHM"},
         {"XVideo display not available: ", "shared-memory display not available: the X server has no MIT-SHM extension",
          "plain X11 display on window"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        halvo::test::LogCapture log;
        {
            Stage inner;  // a server, window and program of this row's own
            ASSERT_TRUE(inner.startServer(row.serverArgs));
            const Area area{40, 40, 480, 270};
            inner.play(inner.makeWindow(area));
            const Xvfb::Image image = inner.showAndGrab(9, area);
            EXPECT_EQ(readStripe(image, area), 9);
            EXPECT_TRUE(showsQuadrants(image, area, kUpright)) << describe(image, area);
        }
        const std::string text = log.take();
        size_t at = 0;
        for (const std::string& line : row.logged) {
            const size_t found = text.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << "\n" << text;
            if (found != std::string::npos) at = found;
        }
    }
}

TEST(X11Display, AWindowClosedDuringPlayIsNoCrash) {
    Stage s;
    ASSERT_TRUE(s.startServer());
    const Area area{0, 0, 320, 180};
    const Window window = s.makeWindow(area);
    s.play(window);
    s.showAndGrab(1, area);
    XDestroyWindow(s.connection, window);
    XSync(s.connection, False);
    for (int i = 2; i < 6; ++i) s.show(i);  // taken and dropped by a display that cannot draw
    EXPECT_EQ(s.manager->setRenderMode(Stage::kHandle, 4), 0);
    EXPECT_TRUE(s.events.waitFor([&] { return s.events.finished.size() == 1; }));
}

TEST(X11Display, NoWindowMeansNoDisplay) {
    Stage s;
    ASSERT_TRUE(s.startServer());
    kmedia::render::X11Display display(kmedia::render::Display::TypeSharedMemory);
    EXPECT_EQ(display.init(0), -1);
    kmedia::render::X11Display gone(kmedia::render::Display::TypePlainX11);
    EXPECT_EQ(gone.init(0x7fffff), -1);  // no such window
}

}  // namespace
