/*
 * Checks that copyFromSurface returns false for a plain frame, for a hardware frame holding a
 * surface and for a null destination, and that the destination's format stays kNone.
 */
#include "media/codec/surface_copy.h"

#include <gtest/gtest.h>

namespace kmedia::codec {
namespace {

struct SomeSurface : Surface {};

TEST(SurfaceCopyTest, NoFrameCopiesFromASurfaceHere) {
    Frame source;
    Frame destination;
    EXPECT_FALSE(copyFromSurface(source, &destination));
    source.setFormat(format::kHardware);
    source.setSurface(std::make_shared<SomeSurface>());
    EXPECT_FALSE(copyFromSurface(source, &destination));
    EXPECT_FALSE(copyFromSurface(source, nullptr));
    EXPECT_EQ(destination.format, format::kNone);
}

}  // namespace
}  // namespace kmedia::codec
