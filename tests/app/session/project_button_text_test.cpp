/*
 * Checks the text that ProjectButtonText::make returns by measuring it with the metrics of one
 * fixed font against kWidthPx. With the flag false, the enterprise argument has no effect and a
 * long project name is cut in the middle. With it true, the text is enterprise, slash, project,
 * and the enterprise may fill at most half of the width that the slash leaves.
 */
#include "app/session/project_button_text.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>

namespace {

QFontMetrics buttonMetrics() {
    // A pixel size keeps the measured widths independent of the screen's DPI, which a point size
    // would not.
    QFont font("WenQuanYi Micro Hei");
    font.setPixelSize(12);
    return QFontMetrics(font);
}

TEST(ProjectButtonTextRules, ServerNamesElideInTheMiddle) {
    const QFontMetrics m = buttonMetrics();
    const QString shortName = QStringLiteral("Lobby");
    EXPECT_EQ(ProjectButtonText::make(m, false, "ignored", shortName), shortName);

    const QString longName = QStringLiteral("North-Building-Car-Park-Level-Three-East-Entrance-Cameras");
    // A name that already fits would not be cut, so the checks below would have nothing to show.
    ASSERT_GT(m.horizontalAdvance(longName), ProjectButtonText::kWidthPx);
    const QString shown = ProjectButtonText::make(m, false, "", longName);
    EXPECT_LE(m.horizontalAdvance(shown), ProjectButtonText::kWidthPx);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("North"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Cameras"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
}

TEST(ProjectButtonTextRules, CloudEnterpriseTakesAtMostHalf) {
    const QFontMetrics m = buttonMetrics();
    // The slash is taken off before halving, and the integer division rounds an odd pixel away
    // from the enterprise.
    const int half = (ProjectButtonText::kWidthPx - m.horizontalAdvance('/')) / 2;
    const struct {
        const char* name;
        QString enterprise;
        QString project;
    } kRows[] = {
        {"both short", "Acme", "Lobby"},
        {"long enterprise", "Acme Security Holdings International Limited", "Lobby"},
        {"long project", "Acme", "North Building Car Park Level Three East Entrance"},
        {"both long", "Acme Security Holdings International Limited",
         "North Building Car Park Level Three East Entrance"},
        {"chinese", QStringLiteral("深圳市某某安防科技有限公司"), QStringLiteral("一号楼地下停车场东入口")},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        const QString shown = ProjectButtonText::make(m, true, row.enterprise, row.project);
        EXPECT_LE(m.horizontalAdvance(shown), ProjectButtonText::kWidthPx);
        const int slash = shown.indexOf('/');
        if (slash < 0) {
            ADD_FAILURE() << "no separator in " << shown.toStdString();
            continue;
        }
        EXPECT_LE(m.horizontalAdvance(shown.left(slash)), half);
        const QString fitted = m.elidedText(row.enterprise, Qt::ElideRight, half);
        EXPECT_EQ(shown.left(slash), fitted);
        // Short total text is not enough for an unchanged result: an enterprise wider than half is
        // cut even when the whole would fit.
        if (m.horizontalAdvance(row.enterprise + "/" + row.project) <= ProjectButtonText::kWidthPx &&
            fitted == row.enterprise) {
            EXPECT_EQ(shown, row.enterprise + "/" + row.project);
        }
    }
}

}  // namespace
