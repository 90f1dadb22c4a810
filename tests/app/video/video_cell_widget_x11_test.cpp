// The player names a member "emit", which Qt defines as a macro: it comes first.
#include "media/player/player.h"

#include "app/video/video_cell_widget.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/video/video_cell_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/image_check.h"
#include "tests/support/temp_dir.h"

// A real player drawing into the cell's native render window on an X
// server without a compositor, and what a person then sees of the cell's
// overlays, read from the screen with ImageMagick.

namespace {

using halvo::test::TempDir;
using halvo::test::gui::waitUntil;
using kmedia::player::Player;
using kmedia::player::PlayParams;

// The bindings, the source, play, stop and the status query below pass this same id, so they all
// concern one source of the player.
constexpr int32_t kDataId = 1;
constexpr int kW = 640;
constexpr int kH = 360;
// A tenth of the clip's 640 x 360 each way, so one grid value averages about 100 pixels. Small
// differences from scaling and compression nearly vanish in it, while a wrong or black picture
// still stands out.
constexpr int kSmallW = 64;
constexpr int kSmallH = 36;

// Grabs the whole root window, so overlays and video come out as they are stacked on the screen.
// Each call overwrites the same file. A failed grab gives a null image, which the polling loops
// that test for it take as "not yet".
QImage screen(const TempDir& dir) {
    const std::string path = dir.file("screen.png");
    const auto grabbed = halvo::test::runCommand(
        {"import", "-display", halvo::test::gui::x11()->display(), "-window", "root", path});
    if (grabbed.exitCode != 0) return QImage();
    return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
}

// The area's mean colours on a kSmallW x kSmallH grid.
std::vector<double> shrink(const QImage& image, QRect area) {
    std::vector<double> out;
    for (int y = 0; y < kSmallH; ++y) {
        for (int x = 0; x < kSmallW; ++x) {
            // The right edge of one grid cell is the left edge of the next, so the cells cover the
            // area without gap or overlap even when it does not divide evenly. For an area at x =
            // 1 that is 638 wide, column 0 spans 1 to 9 and column 1 spans 10 to 19.
            const int x0 = area.x() + x * area.width() / kSmallW, x1 = area.x() + (x + 1) * area.width() / kSmallW;
            const int y0 = area.y() + y * area.height() / kSmallH, y1 = area.y() + (y + 1) * area.height() / kSmallH;
            double sum[3] = {0, 0, 0};
            for (int yy = y0; yy < y1; ++yy)
                for (int xx = x0; xx < x1; ++xx) {
                    const QRgb p = image.pixel(xx, yy);
                    sum[0] += qRed(p), sum[1] += qGreen(p), sum[2] += qBlue(p);
                }
            // The area must be at least kSmallW x kSmallH; in a smaller one some cells would hold
            // no pixel and n would be 0.
            const double n = double(x1 - x0) * (y1 - y0);
            // Red, green and blue follow each other cell by cell and row by row, the order of
            // ffmpeg's rgb24, so that bestMatch() can compare the two lists index by index.
            for (double s : sum) out.push_back(s / n);
        }
    }
    return out;
}

// The clip's pictures on the same grid, decoded by ffmpeg.
std::vector<std::vector<double>> references(const std::string& clip, const std::string& raw) {
    // Area scaling averages pixels much as shrink() does. The rawvideo output has no header, so
    // the pictures lie back to back, each 64 * 36 * 3 = 6912 bytes long.
    const auto made = halvo::test::runCommand({"ffmpeg", "-v", "error", "-y", "-i", clip, "-vf",
                                               "scale=" + std::to_string(kSmallW) + ":" + std::to_string(kSmallH) +
                                                   ":flags=area",
                                               "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
    std::vector<std::vector<double>> out;
    if (made.exitCode != 0) return out;
    QFile file(QString::fromStdString(raw));
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    const int frame = kSmallW * kSmallH * 3;
    // An incomplete picture at the end of the file is left out.
    for (int at = 0; at + frame <= bytes.size(); at += frame) {
        std::vector<double> picture(frame);
        // QByteArray holds char, which may be signed: without the cast a value of 200 could read
        // as -56.
        for (int i = 0; i < frame; ++i) picture[i] = static_cast<uint8_t>(bytes[at + i]);
        out.push_back(std::move(picture));
    }
    return out;
}

// Which picture the player shows at the time of a grab is not known, so the nearest one counts.
// The result is the mean difference per colour value, from 0 to 255, and stays at 1e9 when there
// are no references. Each reference must be at least as long as the picture.
double bestMatch(const std::vector<double>& picture, const std::vector<std::vector<double>>& refs) {
    double best = 1e9;
    for (const auto& ref : refs) {
        double sum = 0;
        for (size_t i = 0; i < picture.size(); ++i) sum += std::abs(picture[i] - ref[i]);
        best = std::min(best, sum / picture.size());
    }
    return best;
}

// Whether the screen shows the picture's opaque pixels at `origin`, each
// colour channel within `tolerance`.
::testing::AssertionResult showsPicture(const QImage& shot, QPoint origin, const QString& resource, int tolerance) {
    const QImage picture = QImage(resource).convertToFormat(QImage::Format_ARGB32);
    if (picture.isNull()) return ::testing::AssertionFailure() << "no picture " << resource.toStdString();
    int compared = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb want = picture.pixel(x, y);
            // A translucent pixel mixes with whatever lies behind it, so its colour on the screen
            // cannot be foretold.
            if (qAlpha(want) != 255) continue;
            const QRgb got = shot.pixel(origin.x() + x, origin.y() + y);
            if (std::abs(qRed(got) - qRed(want)) > tolerance || std::abs(qGreen(got) - qGreen(want)) > tolerance ||
                std::abs(qBlue(got) - qBlue(want)) > tolerance) {
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") of " << resource.toStdString()
                                                     << " reads " << QColor(got).name().toStdString();
            }
            ++compared;
        }
    }
    // Without this a picture with no opaque pixel would pass though nothing was compared.
    if (compared == 0) return ::testing::AssertionFailure() << "no opaque pixel";
    return ::testing::AssertionSuccess();
}

TEST(VideoCellWidgetX11, PlayerPicturesUnderTheOverlaysAPersonSees) {
    HALVO_REQUIRE_X11();
    TempDir dir;
    const std::string clip = dir.file("clip.ts");
    const auto made = halvo::test::runCommand(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=25", "-t", "20", "-c:v", "libx264",
         "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", "-x264-params", "log-level=error", "-f", "mpegts", clip});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto refs = references(clip, dir.file("ref.rgb"));
    // 20 seconds at 25 pictures a second make about 500; the lower bound only guards against a
    // clip that was cut short or not decoded.
    ASSERT_GE(refs.size(), 400u);

    halvo::test::video::TestCell cell;
    // Without a frame and at (0, 0) the cell's own coordinates are also screen coordinates. The
    // pixel checks below rely on that and add no offset.
    cell.setWindowFlags(Qt::FramelessWindowHint);
    cell.setGeometry(0, 0, kW, kH);
    cell.show();
    ASSERT_TRUE(waitUntil([&] { return cell.windowHandle() && cell.windowHandle()->isExposed(); }));
    cell.setCellStatus(CellStatePlaying, true, QString());
    const WId target = cell.videoWinId();
    ASSERT_TRUE(waitUntil([&] { return halvo::test::gui::windowOrigin(target).x >= 0; }));
    const auto origin = halvo::test::gui::windowOrigin(target);
    // The cell keeps a border of one pixel around the video, hence 638 x 358 at (1, 1).
    const QRect video(origin.x, origin.y, cell.videoViewSize().width(), cell.videoViewSize().height());
    ASSERT_EQ(video, QRect(1, 1, kW - 2, kH - 2)) << "the render area inside the frame";

    auto player = std::make_shared<Player>(true);
    ASSERT_TRUE(player->setRenderBindings(kDataId, {{-1, static_cast<int64_t>(target)}}));
    ASSERT_TRUE(player->setDataSourceUri("file://" + clip, -1, 1, kDataId));
    ASSERT_TRUE(player->play(PlayParams(), kDataId));
    Player::launch(player);
    // The destructor also runs when a failed ASSERT leaves the test early. Being declared after
    // the cell, this object is destroyed before it, so the player stops while its render window
    // still exists.
    struct Stop {
        std::shared_ptr<Player> p;
        ~Stop() {
            // Ended first, so that its render lets go of the window and the
            // X connection before the server goes.
            p->stop(kDataId, true);
            // A wait that times out does not end the cleanup: the thread is still told to stop and
            // joined.
            waitUntil([this] { return p->getStatus(kDataId).status == 0; });
            Player::stopThreadOf(p);
            Player::joinThread(p);
        }
    } stop{player};

    // The render area shows the clip.
    double best = 1e9;
    // The smallest difference of all grabs is kept, so a failure tells how close the picture ever
    // came. The limit of 12 is on the 0 to 255 scale.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage shot = screen(dir);
            if (!shot.isNull()) best = std::min(best, bestMatch(shrink(shot, video), refs));
            return best <= 12.0;
        },
        30000))
        << "mean difference to the nearest picture of the clip: " << best;

    // Recording and play time over the moving video.
    VideoCellStatus status = cell.cellStatus();
    status.recording = true;
    cell.updateCellStatus(status);
    cell.setRecordTime(3);
    cell.setTimeLabelEnabled(true);
    cell.setPlayTime(true, 1700000000);
    QWidget* record = halvo::test::video::part(cell, "recordTimeWidget");
    QWidget* osd = halvo::test::video::part(cell, "labelOSD");
    ASSERT_TRUE(record->isVisible());
    ASSERT_TRUE(osd->isVisible());
    // Four pixels from the left and the bottom edge: 360 - 28 = 332, and 332 + 24 = 356.
    EXPECT_EQ(record->geometry(), QRect(4, kH - 28, 86, 24));
    EXPECT_EQ(osd->pos(), QPoint(4, 4));
    std::vector<double> first;
    bool moved = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            QCoreApplication::processEvents();
            const QImage shot = screen(dir);
            if (shot.isNull()) return false;
            // Both points lie one pixel inside an overlay's corner, (4, 332) for the counter and
            // (4, 4) for the time label. With a tolerance of 2, video drawn over them would fail
            // the check.
            const bool overlays = halvo::test::gui::colourNear(QColor(shot.pixel(5, kH - 27)), QColor(0x33, 0x33, 0x33), 2) &&
                                  halvo::test::gui::colourNear(QColor(shot.pixel(5, 5)), QColor(0x2E, 0x30, 0x34), 2);
            if (!overlays) return false;
            const std::vector<double> now = shrink(shot, QRect(200, 100, 400, 200));
            // The first grab that has both overlays is the reference. Movement counts only in a
            // later grab that shows them too, so overlays that vanish once the video runs cannot
            // pass.
            if (first.empty()) first = now;
            else if (bestMatch(now, {first}) > 5.0) moved = true;
            return moved;
        },
        30000))
        << "the counter and the time label stay over a video that moves";

    // A pointer over the cell shows the close button.
    ASSERT_TRUE(halvo::test::gui::xdotool({"mousemove", std::to_string(kW / 2), std::to_string(kH / 2)}));
    auto* close = static_cast<QPushButton*>(halvo::test::video::part(cell, "btnClose"));
    ASSERT_TRUE(waitUntil([&] { return close->isVisible(); })) << "the hover showed the close button";
    // Four pixels from the top and the right edge: 640 - 28 = 612, and 612 + 24 = 636.
    EXPECT_EQ(close->geometry(), QRect(kW - 28, 4, 24, 24));
    // Declared outside the waits so that, on failure, the message can keep the last picture
    // grabbed.
    QImage shot;
    ASSERT_TRUE(waitUntil([&] {
        shot = screen(dir);
        return bool(showsPicture(shot, close->pos(), QStringLiteral(":/Common/videoCell/Resources/frame_close_big_normal.png"),
                                 40));
    })) << halvo::test::gui::keepPicture(shot, "video-cell-hover");

    // A failure hides the video and shows the retry picture.
    cell.setCellStatus(CellStateFailed, true, QStringLiteral("断开"));
    // (296, 132) here: 48 pixels of width centred on x = 320, with the lower edge on the middle
    // line y = 180.
    const QPoint retryAt(kW / 2 - 24, kH / 2 - 48);
    EXPECT_EQ(halvo::test::video::part(cell, "btnRetry")->pos(), retryAt);
    ASSERT_TRUE(waitUntil([&] {
        shot = screen(dir);
        return bool(showsPicture(shot, retryAt, QStringLiteral(":/Common/videoCell/Resources/retry48.png"), 12));
    })) << "the retry picture at (cx - 24, cy - 48): " << halvo::test::gui::keepPicture(shot, "video-cell-retry");

    // Dormant: the dimmed cover of the last picture.
    const QColor c(200, 40, 90);
    // One plain colour, so that scaling or cropping the cover to the cell cannot change what a
    // pixel reads.
    QImage last(1280, 720, QImage::Format_RGB32);
    last.fill(c);
    const std::string lastPath = dir.file("last.jpg");
    // The explicit format wins over the .jpg suffix, and PNG is lossless: the colour comes back
    // exactly, which the narrow tolerance below needs.
    ASSERT_TRUE(last.save(QString::fromStdString(lastPath), "PNG"));
    cell.setCoverImage(QByteArray::fromStdString(lastPath), true);
    cell.setCellStatus(CellStateDormant, true, QStringLiteral("Door"));
    // A fifth of the picture's colour under four fifths of a grey of 230: 200, 40, 90 becomes 224,
    // 192, 202. An undimmed cover or a bare grey differs by far more than the tolerance of 4.
    const QColor veiled(qRound(0.2 * c.red() + 0.8 * 230), qRound(0.2 * c.green() + 0.8 * 230),
                        qRound(0.2 * c.blue() + 0.8 * 230));
    QColor seen;
    EXPECT_TRUE(waitUntil([&] {
        shot = screen(dir);
        if (shot.isNull()) return false;
        seen = QColor(shot.pixel(60, 40));
        return bool(halvo::test::gui::colourNear(seen, veiled, 4));
    })) << "read " << seen.name().toStdString() << ", want " << veiled.name().toStdString() << ": "
        << halvo::test::gui::keepPicture(shot, "video-cell-dormant");
}

}  // namespace
