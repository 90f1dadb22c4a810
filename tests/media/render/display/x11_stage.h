#pragma once

// A test's own X server with a window, one program played into it through
// the video render manager, and readers of what the screen shows.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "media/render/video_render_manager.h"
#include "tests/media/render/render_test_support.h"
#include "tests/support/xvfb.h"

namespace halvo::test::render {

using kmedia::FrameQueue;
using kmedia::render::AVSync;
using kmedia::render::PrepareInfo;
using kmedia::render::RenderProgram;
using kmedia::render::VideoRenderManager;

inline constexpr int kScreenWidth = 1280;
inline constexpr int kScreenHeight = 720;
inline constexpr int kTolerance = 4;
inline constexpr int kVideoWidth = 640;
inline constexpr int kVideoHeight = 360;

struct Area {
    int x, y, width, height;
};

// The number the stripe of a picture shown in `area` spells.
inline int readStripe(const Xvfb::Image& image, const Area& a) {
    int number = 0;
    for (int bit = 0; bit < kStripeBits; ++bit) {
        const int x = a.x + (2 * bit + 1) * a.width / (2 * kStripeBits);
        const int y = a.y + a.height * 15 / 16;
        const auto p = image.at(x, y);
        if (p[0] + p[1] + p[2] > 3 * 128) number |= 1 << bit;
    }
    return number;
}

// Mean colour of the middle of each quadrant of `area` (TL, TR, BL, BR),
// away from the edges and from the stripe wherever a transform put it.
inline std::array<std::array<double, 3>, 4> quadrantMeans(const Xvfb::Image& image, const Area& a) {
    std::array<std::array<double, 3>, 4> means{};
    for (int q = 0; q < 4; ++q) {
        const int x0 = a.x + (q % 2 ? 5 : 1) * a.width / 8 + 4;
        const int y0 = a.y + (q / 2 ? 5 : 1) * a.height / 8 + 4;
        means[q] = image.mean(x0, y0, x0 + a.width / 4 - 8, y0 + a.height / 4 - 8);
    }
    return means;
}

// Whether each quadrant of `area` shows the pattern colour given for it.
inline bool showsQuadrants(const Xvfb::Image& image, const Area& a, const std::array<int, 4>& colours) {
    if (image.width == 0) return false;
    const auto means = quadrantMeans(image, a);
    for (int q = 0; q < 4; ++q)
        for (int c = 0; c < 3; ++c)
            if (std::abs(means[q][c] - kQuadrants[colours[q]][c]) > kTolerance) return false;
    return true;
}

inline std::string describe(const Xvfb::Image& image, const Area& a) {
    std::string text;
    for (const auto& m : quadrantMeans(image, a))
        text += "(" + std::to_string(m[0]) + "," + std::to_string(m[1]) + "," + std::to_string(m[2]) + ") ";
    return text;
}

// Grabs the screen until it satisfies the check, for at most 20 s; the last grab.
inline Xvfb::Image screenWhen(const Xvfb& server, const std::function<bool(const Xvfb::Image&)>& check) {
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
        ASSERT_TRUE(pushPattern(*queue, kVideoWidth, kVideoHeight, number, number * 3600));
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

}  // namespace halvo::test::render
