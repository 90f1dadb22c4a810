#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <string>

#include <gtest/gtest.h>

// Picture checks of GUI tests against references the test renders itself.
namespace halvo::test::gui {

QColor colourAt(const QImage& image, int x, int y);

// Mean over all pixels and the three colour channels of |a - b| (0 to 255);
// -1 when the sizes differ.
double meanAbsoluteDifference(const QImage& a, const QImage& b);

// Whether the crop of `actual` matches `reference` within `maxMean`. On a
// mismatch both pictures and their difference are kept as PNG files named
// after `name` in failureFolder(), and the message says where (unless the
// mismatch is what the test expects: keepOnMismatch false).
::testing::AssertionResult matchesReference(const QImage& actual, const QImage& reference, double maxMean,
                                            const std::string& name, bool keepOnMismatch = true);

// Whether two colours differ by at most `tolerance` in each channel.
::testing::AssertionResult colourNear(const QColor& actual, const QColor& expected, int tolerance);

// Keeps a picture in failureFolder() as <name>.png; the path.
std::string keepPicture(const QImage& image, const std::string& name);

}  // namespace halvo::test::gui
