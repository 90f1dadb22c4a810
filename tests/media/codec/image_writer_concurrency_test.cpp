#include "media/codec/image_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/common/frame.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/temp_dir.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace kmedia::codec {
namespace {

using halvo::test::readWholeFile;
using halvo::test::TempDir;

// A 4:2:0 picture of its own: a gradient that starts at `seed`, so that
// each thread's pictures differ from the others'.
std::unique_ptr<Frame> picture(int seed) {
    auto frame = std::make_unique<Frame>();
    frame->format = 10;
    AVFrame* av = frame->avFrame();
    av->format = AV_PIX_FMT_YUV420P;
    av->width = 80;
    av->height = 60;
    if (av_frame_get_buffer(av, 0) < 0) return nullptr;
    for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? av->height : av->height / 2;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < av->linesize[p]; ++x) {
                av->data[p][y * av->linesize[p] + x] = static_cast<uint8_t>(seed * 37 + p * 50 + x + 3 * y);
            }
        }
    }
    return frame;
}

// Snapshot tasks of several windows write their pictures at the same time,
// each its own frame to its own path, in every kind. The writers share no
// state: every file is the one the same frame gives when written alone.
TEST(ImageWriterThreads, PicturesWrittenAtOnceAreThoseWrittenAlone) {
    const struct {
        int kind;
        const char* ext;
    } kinds[] = {{0, "jpg"}, {image::kKindBmp, "bmp"}, {image::kKindPng, "png"},
                 {image::kKindTiff, "tiff"}};
    constexpr int kThreads = 6;
    constexpr int kRepeats = 4;
    TempDir dir;
    std::vector<std::unique_ptr<Frame>> frames;
    std::vector<std::vector<std::string>> alone(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        frames.push_back(picture(t));
        ASSERT_NE(frames.back(), nullptr);
        for (const auto& k : kinds) {
            const std::string path = dir.file("alone" + std::to_string(t) + "." + k.ext);
            ASSERT_EQ(saveFrameAs(k.kind, frames[t].get(), path, 1), 0) << path;
            alone[t].push_back(readWholeFile(path));
        }
    }
    std::vector<std::vector<int>> results(kThreads);
    std::vector<std::thread> tasks;
    for (int t = 0; t < kThreads; ++t) {
        tasks.emplace_back([&, t] {
            for (int r = 0; r < kRepeats; ++r) {
                for (const auto& k : kinds) {
                    const std::string path = dir.file("task" + std::to_string(t) + "_" + std::to_string(r) + "." + k.ext);
                    results[t].push_back(saveFrameAs(k.kind, frames[t].get(), path, 1));
                }
            }
        });
    }
    for (auto& task : tasks) task.join();
    for (int t = 0; t < kThreads; ++t) {
        size_t at = 0;
        for (int r = 0; r < kRepeats; ++r) {
            for (size_t i = 0; i < std::size(kinds); ++i, ++at) {
                const std::string path = dir.file("task" + std::to_string(t) + "_" + std::to_string(r) + "." + kinds[i].ext);
                ASSERT_EQ(results[t][at], 0) << path;
                EXPECT_TRUE(readWholeFile(path) == alone[t][i]) << path << " differs from the picture written alone";
            }
        }
    }
}

}  // namespace
}  // namespace kmedia::codec
