/*
 * Checks three pieces of ApplicationStartup on their own: loading the translators, joining the
 * style sheets and choosing the application font. The first two accept missing files: a missing
 * catalogue keeps its place as an empty translator, while a missing sheet adds nothing to the
 * text.
 */
#include "app/startup/application_startup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontInfo>
#include <QTranslator>
#include <fstream>
#include <set>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

TEST(ApplicationStartupCatalogues, EveryCatalogueGivesATranslatorInOrder) {
    std::set<std::string> files;
    for (const auto& c : ApplicationStartup::kCatalogues) files.insert(c.file);
    // The set merges equal names, so this fails if two catalogues name the same file.
    EXPECT_EQ(files.size(), ApplicationStartup::kCatalogueCount);

    auto translators =
        ApplicationStartup::loadTranslators(ApplicationStartup::kCatalogues, ApplicationStartup::kCatalogueCount);
    // One translator per entry means that an index means the same in both lists, which the use of
    // entry 4 below relies on.
    ASSERT_EQ(translators.size(), ApplicationStartup::kCatalogueCount);
    // The widget library's catalogue is linked into every program: it loads
    // and translates; one that is not linked stays an empty translator.
    QTranslator* widgets = translators[4].get();
    EXPECT_STREQ(ApplicationStartup::kCatalogues[4].file, "VazEzezOR_zh.qm");
    ASSERT_FALSE(widgets->isEmpty());
    EXPECT_EQ(widgets->translate("VazEzezORStringConstant", "ZIDERUZ_UI_LIST_SELECT_DIALOG_ALL"),
              QStringLiteral("全选"));

    const ApplicationStartup::Catalogue missing[] = {{"Nothing_zh.qm", ":/nowhere"}};
    auto none = ApplicationStartup::loadTranslators(missing, 1);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_TRUE(none[0]->isEmpty());
}

TEST(ApplicationStartupStyle, MissingSheetsAreSkippedInOrder) {
    halvo::test::TempDir dir;
    std::ofstream(dir.file("a.qss")) << "QLabel{color:#111111;}";
    std::ofstream(dir.file("c.qss")) << "QWidget{background:#FFFFFF;}";
    const QStringList sheets{QString::fromStdString(dir.file("a.qss")), QString::fromStdString(dir.file("b.qss")),
                             QString::fromStdString(dir.file("c.qss"))};
    // b.qss is never written; the other two are joined in list order with no separator.
    EXPECT_EQ(ApplicationStartup::buildApplicationStyleSheet(sheets),
              QStringLiteral("QLabel{color:#111111;}QWidget{background:#FFFFFF;}"));
    // Qt treats a null and an empty QString as equal, so either passes.
    EXPECT_EQ(ApplicationStartup::buildApplicationStyleSheet({}), QString());
}

TEST(ApplicationStartupFont, ResolvesToTheCjkFaceAtTenPoints) {
    const QFont font = ApplicationStartup::applicationFont();
    EXPECT_EQ(font.pointSize(), 10);
    // QFontInfo tells the face that was really matched, while QFont would repeat the requested
    // name; the test therefore needs this face installed.
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("WenQuanYi Micro Hei"));
}

}  // namespace
