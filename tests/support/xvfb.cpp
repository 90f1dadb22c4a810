#include "tests/support/xvfb.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace halvo::test {

namespace {

constexpr int kStartTimeoutMs = 30000;

uint32_t readBig32(const std::string& data, size_t offset) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data() + offset);
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

int shiftOf(uint32_t mask) {
    int shift = 0;
    while (mask && !(mask & 1u)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// The names of the properties on the display's root window.
std::vector<std::string> rootPropertyNames(const std::string& display) {
    std::vector<std::string> names;
    const CommandResult r = runCommand({"xprop", "-display", display, "-root"});
    if (r.exitCode != 0) return names;
    size_t start = 0;
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(start, end - start);
        start = end + 1;
        // Values that run over several lines go on indented.
        if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
        const size_t nameEnd = line.find_first_of("(:");
        if (nameEnd != std::string::npos && nameEnd > 0) names.push_back(line.substr(0, nameEnd));
    }
    return names;
}

}  // namespace

bool Xvfb::Image::savePpm(const std::string& path) const {
    if (width <= 0 || height <= 0) return false;
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    return static_cast<bool>(out);
}

std::array<uint8_t, 3> Xvfb::Image::at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::array<double, 3> Xvfb::Image::mean(int x0, int y0, int x1, int y1) const {
    std::array<double, 3> sum{};
    long count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const auto p = at(x, y);
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
            ++count;
        }
    }
    if (count) {
        for (double& s : sum) s /= static_cast<double>(count);
    }
    return sum;
}

bool Xvfb::start(int width, int height, const std::vector<std::string>& extraArgs) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        failure_ = "pipe failed";
        return false;
    }
    std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24",
                                     "-fbdir", dir_.path(), "-nolisten", "tcp", "-noreset"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    const bool started = server_.start(argv, dir_.file("xvfb.log"), fds[1]);
    close(fds[1]);
    if (!started) {
        close(fds[0]);
        failure_ = "Xvfb could not be started";
        return false;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            failure_ = "Xvfb did not report a display within 30 s";
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char c = 0;
        const ssize_t n = read(fds[0], &c, 1);
        if (n <= 0) {
            std::ifstream log(dir_.file("xvfb.log"));
            failure_ = "Xvfb ended: " + std::string(std::istreambuf_iterator<char>(log), {});
            break;
        }
        if (c == '\n') {
            display_ = ":" + number;
            break;
        }
        number.push_back(c);
    }
    close(fds[0]);
    return !display_.empty();
}

bool Xvfb::startWindowManager() {
    if (display_.empty()) return false;
    if (!windowManager_.running()) rootPropertiesBeforeManager_ = rootPropertyNames(display_);
    // An empty configuration folder: the user's own must not change the test.
    // --replace: a manager stopped just before may not have let go of the
    // screen yet, and openbox would give up on a screen that is taken.
    if (!windowManager_.start({"env", "DISPLAY=" + display_, "XDG_CONFIG_HOME=" + dir_.path(), "openbox",
                               "--sm-disable", "--replace"},
                              dir_.file("openbox.log")))
        return false;
    // env runs openbox in its own place, so this is openbox's pid.
    const std::string pid = std::to_string(windowManager_.pid());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!windowManager_.running()) return false;
        // The theme is the last thing openbox announces before it manages
        // windows; the check window alone comes earlier. The pid tells this
        // manager's announcement from anything another one left behind.
        const CommandResult r = runCommand(
            {"xprop", "-display", display_, "-root", "_NET_SUPPORTING_WM_CHECK", "_OB_THEME", "_OPENBOX_PID"});
        if (r.exitCode == 0 && r.out.find("window id") != std::string::npos &&
            r.out.find("_OB_THEME(UTF8_STRING)") != std::string::npos &&
            r.out.find("_OPENBOX_PID(CARDINAL) = " + pid + "\n") != std::string::npos) {
            return managesNewWindows(deadline);
        }
        // Polled until the deadline: the manager sends no signal we could wait on.
        std::this_thread::yield();
    }
    return false;
}

bool Xvfb::managesNewWindows(std::chrono::steady_clock::time_point deadline) {
    // openbox still makes windows of its own after that announcement, and a
    // window mapped in that stretch can stay unmapped and unmanaged for good
    // (seen when a test shows a dialog right after starting the manager). A
    // probe window is mapped, afresh each second, until the manager has
    // taken one (WM_STATE is the manager's mark on a client).
    while (std::chrono::steady_clock::now() < deadline) {
        ChildProcess probe;
        if (!probe.start({"env", "DISPLAY=" + display_, "xmessage", "-name", "halvo-wm-probe", "probe"},
                         dir_.file("probe.log")))
            return false;
        const auto tryUntil = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1));
        while (std::chrono::steady_clock::now() < tryUntil) {
            if (!windowManager_.running()) return false;
            const CommandResult found = runCommand(
                {"env", "DISPLAY=" + display_, "xdotool", "search", "--classname", "^halvo-wm-probe$"});
            std::istringstream ids(found.out);
            for (std::string id; ids >> id;) {
                const CommandResult state = runCommand({"xprop", "-display", display_, "-id", id, "WM_STATE"});
                if (state.exitCode == 0 && state.out.find("window state:") != std::string::npos) return true;
            }
            std::this_thread::yield();
        }
    }
    return false;
}

void Xvfb::stopWindowManager() {
    if (!windowManager_.running()) return;
    windowManager_.stop();
    // What a screen that never had a manager does not have. The manager is
    // gone by now and writes nothing more, so nothing puts these back.
    const std::vector<std::string> before = rootPropertiesBeforeManager_;
    for (const std::string& name : rootPropertyNames(display_)) {
        if (std::find(before.begin(), before.end(), name) != before.end()) continue;
        runCommand({"xprop", "-display", display_, "-root", "-remove", name});
    }
}

bool Xvfb::startCompositor() {
    if (display_.empty()) return false;
    return compositor_.start({"xcompmgr", "-d", display_}, dir_.file("xcompmgr.log"));
}

Xvfb::Image Xvfb::grab() const { return grab(0, 0, -1, -1); }

Xvfb::Image Xvfb::grab(int x0, int y0, int x1, int y1) const {
    Image image;
    // Only the header and the rows asked for are read: a test that polls
    // the screen stays quick on a loaded machine.
    const int fd = ::open(dir_.file("Xvfb_screen0").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return image;
    auto readAt = [fd](std::string& out, size_t size, size_t offset) {
        out.resize(size);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd, &out[done], size - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    };
    std::string header;
    if (!readAt(header, 100, 0)) {
        ::close(fd);
        return image;
    }
    // An XWD file: a header of 32-bit big-endian fields, the colour map, the pixels.
    const uint32_t headerSize = readBig32(header, 0);
    const int width = static_cast<int>(readBig32(header, 16));
    const int height = static_cast<int>(readBig32(header, 20));
    const uint32_t byteOrder = readBig32(header, 28);
    const uint32_t bitsPerPixel = readBig32(header, 44);
    const uint32_t bytesPerLine = readBig32(header, 48);
    const uint32_t masks[3] = {readBig32(header, 56), readBig32(header, 60), readBig32(header, 64)};
    const int shifts[3] = {shiftOf(masks[0]), shiftOf(masks[1]), shiftOf(masks[2])};
    const uint32_t colours = readBig32(header, 76);
    const size_t pixels = headerSize + static_cast<size_t>(colours) * 12;
    if (x1 < 0) x1 = width;
    if (y1 < 0) y1 = height;
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    x1 = std::min(width, x1);
    y1 = std::min(height, y1);
    std::string rows;
    if (bitsPerPixel != 32 || x0 >= x1 || y0 >= y1 || bytesPerLine < static_cast<uint32_t>(width) * 4 ||
        !readAt(rows, static_cast<size_t>(bytesPerLine) * (y1 - y0), pixels + static_cast<size_t>(bytesPerLine) * y0)) {
        ::close(fd);
        return image;
    }
    ::close(fd);
    image.width = x1 - x0;
    image.height = y1 - y0;
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(rows.data() + static_cast<size_t>(y) * bytesPerLine) + x0 * 4;
        uint8_t* out = &image.rgb[static_cast<size_t>(y) * image.width * 3];
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = row + static_cast<size_t>(x) * 4;
            const uint32_t v = byteOrder == 0 ? (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0])
                                              : (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
            for (int c = 0; c < 3; ++c) *out++ = static_cast<uint8_t>((v & masks[c]) >> shifts[c]);
        }
    }
    return image;
}

}  // namespace halvo::test
