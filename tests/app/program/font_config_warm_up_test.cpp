#include "app/program/font_config_warm_up.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QString>
#include <QStringList>
#include <QTextLayout>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "app/startup/application_startup.h"
#include "tests/support/fresh_process.h"
#include "ui/widgets/widget_resources.h"

namespace {

constexpr const char* kMode = "HALVO_FONT_WARM_UP_MODE";
constexpr const char* kLine = "LAYOUT ";

// What the GUI thread lays out of Latin, digits and Han in `font`: the
// width of each text and the face that draws each run of its glyphs.
void printLayout(const QFont& font) {
    const char* texts[] = {"Halvo 0123", "\xe7\x99\xbb\xe5\xbd\x95", "\xe8\xae\xb0\xe4\xbd\x8f\xe5\xaf\x86\xe7\xa0\x81 ok",
                           "\xe7\xa7\x81\xe6\x9c\x89\xe4\xba\x91 Quorvex"};
    for (const char* text : texts) {
        const QString s = QString::fromUtf8(text);
        std::ostringstream line;
        line << kLine << font.family().toStdString() << " " << text << " width "
             << QFontMetrics(font).horizontalAdvance(s);
        QTextLayout layout(s, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns()) {
            line << " | " << run.rawFont().familyName().toStdString() << " x" << run.glyphIndexes().size();
        }
        std::printf("%s\n", line.str().c_str());
    }
}

// The run's lines of layout, in order.
std::string layoutLines(const std::string& out) {
    std::istringstream in(out);
    std::string all;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(kLine, 0) == 0) all += line + "\n";
    }
    return all;
}

// With the thread having laid text out in the program's fonts first, the
// GUI thread lays its texts out as it does without the thread: the same
// widths, drawn by the same faces. Each run is a fresh process, with the
// program's font substitutions and application font.
TEST(FontConfigWarmUp, TheGuiThreadLaysTextOutAsWithoutTheWarmUp) {
    if (const char* mode = std::getenv(kMode)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        int argc = 1;
        char name[] = "font_config_warm_up_test";
        char* argv[] = {name, nullptr};
        QGuiApplication app(argc, argv);
        FontConfigWarmUp warmUp;
        warmUp.start();
        installFontSubstitutions();
        QGuiApplication::setFont(ApplicationStartup::applicationFont());
        const QFont font = QGuiApplication::font();
        const QFont named(QStringLiteral("Microsoft YaHei"), font.pointSize());
        if (std::strcmp(mode, "warm") == 0) warmUp.layOutText({font.toString(), named.toString()});
        // Joined: the thread's layout, if any, is over before the GUI's.
        warmUp.finish();
        printLayout(font);
        printLayout(named);
        std::fflush(stdout);
        std::_Exit(0);
    }
    const halvo::test::CommandResult cold = halvo::test::rerunCurrentTest({std::string(kMode) + "=cold"});
    const halvo::test::CommandResult warm = halvo::test::rerunCurrentTest({std::string(kMode) + "=warm"});
    ASSERT_EQ(cold.exitCode, 0) << cold.out << cold.err;
    ASSERT_EQ(warm.exitCode, 0) << warm.out << warm.err;
    const std::string expected = layoutLines(cold.out);
    ASSERT_FALSE(expected.empty()) << cold.out;
    EXPECT_EQ(layoutLines(warm.out), expected);
}

// Never handed fonts (a second start warns and ends), the thread ends with
// finish; fonts handed after that are dropped.
TEST(FontConfigWarmUp, FinishEndsTheThreadWhenNoFontsCame) {
    FontConfigWarmUp warmUp;
    warmUp.start();
    warmUp.finish();
    warmUp.layOutText({QStringLiteral("Sans,9,-1,5,50,0,0,0,0,0")});
    warmUp.finish();
    SUCCEED();
}

}  // namespace
