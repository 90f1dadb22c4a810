/*
 * Compares rendered pictures by their average colour difference and turns the result into gtest
 * assertions. A mismatch can leave three PNG files behind: the actual picture, the reference and a
 * map of where they differ. Single colours are compared per channel instead of by an average.
 */
#include "tests/support/gui/image_check.h"

#include <QDir>

#include <cmath>
#include <cstdlib>

#include "tests/support/gui/gui_session.h"

namespace halvo::test::gui {

// The point must lie inside the image. fromRgba keeps the pixel's alpha, which constructing a
// QColor directly from a QRgb would drop.
QColor colourAt(const QImage& image, int x, int y) { return QColor::fromRgba(image.pixel(x, y)); }

double meanAbsoluteDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    // The conversion gives both images four-byte pixels, which the QRgb casts below depend on.
    // Alpha takes no part in the comparison.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col])) +
                   std::abs(qBlue(p[col]) - qBlue(q[col]));
        }
    }
    // Small local differences are diluted by the picture's size: one black pixel against white in
    // a 100 x 100 image adds 765, and 765 / 30000 is a mean of only 0.0255. Choose `maxMean` with
    // the crop size in mind.
    const double count = 3.0 * x.width() * x.height();
    // Two empty images of equal size count as identical, without a division by zero.
    return count > 0 ? sum / count : 0;
}

// A picture kept earlier under the same name is replaced, so names should differ between checks.
std::string keepPicture(const QImage& image, const std::string& name) {
    QDir().mkpath(QString::fromStdString(failureFolder()));
    const std::string path = failureFolder() + "/" + name + ".png";
    image.save(QString::fromStdString(path));
    return path;
}

::testing::AssertionResult matchesReference(const QImage& actual, const QImage& reference, double maxMean,
                                            const std::string& name, bool keepOnMismatch) {
    const double mean = meanAbsoluteDifference(actual, reference);
    // The lower bound matters: the -1 for differing sizes would otherwise pass as below `maxMean`.
    if (mean >= 0 && mean <= maxMean) return ::testing::AssertionSuccess();
    if (!keepOnMismatch) return ::testing::AssertionFailure() << name << ": mean absolute difference " << mean;
    // Large enough for both pictures: 10 x 20 against 15 x 5 gives 15 x 20.
    QImage diff(actual.size().expandedTo(reference.size()), QImage::Format_RGB32);
    diff.fill(Qt::black);
    for (int y = 0; y < diff.height(); ++y) {
        for (int x = 0; x < diff.width(); ++x) {
            const bool inA = actual.rect().contains(x, y);
            const bool inB = reference.rect().contains(x, y);
            // Magenta marks points outside at least one picture, where pixel() must not be called;
            // elsewhere black means equal.
            if (!inA || !inB) {
                diff.setPixel(x, y, qRgb(255, 0, 255));
                continue;
            }
            const QRgb p = actual.pixel(x, y);
            const QRgb q = reference.pixel(x, y);
            diff.setPixel(x, y, qRgb(std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                     std::abs(qBlue(p) - qBlue(q))));
        }
    }
    const std::string kept = keepPicture(actual, name + "-actual");
    keepPicture(reference, name + "-reference");
    keepPicture(diff, name + "-diff");
    return ::testing::AssertionFailure() << name << ": mean absolute difference " << mean << " (at most " << maxMean
                                         << "; -1 means the sizes differ: " << actual.width() << "x"
                                         << actual.height() << " against " << reference.width() << "x"
                                         << reference.height() << "); pictures kept beside " << kept;
}

::testing::AssertionResult colourNear(const QColor& actual, const QColor& expected, int tolerance) {
    // The limit is inclusive and alpha is ignored: with tolerance 8, red 100 against 108 passes
    // and 109 fails.
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance &&
        std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name().toStdString() << " is not within " << tolerance << " of "
                                         << expected.name().toStdString();
}

}  // namespace halvo::test::gui
