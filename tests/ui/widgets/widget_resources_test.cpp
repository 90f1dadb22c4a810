#include "ui/widgets/widget_resources.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QRegularExpression>
#include <QTranslator>

#include "tests/support/gui/image_check.h"
#include "tests/support/test_paths.h"
#include "ui/widgets/lum_title_style_dialog.h"
#include "ui/widgets/vaz_ezez_or_string_constant.h"

namespace {

using halvo::test::gui::matchesReference;

TEST(WidgetLibraryTexts, EveryIdTranslates) {
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral("VazEzezOR_zh.qm"), QStringLiteral(":/VazEzezOR")));
    QCoreApplication::installTranslator(&translator);
    struct Row {
        const char* id;
        const char* text;
    };
    using S = VazEzezORStringConstant;
    const std::vector<Row> rows = {
        {S::ZIDERUZ_UI_LIST_SELECT_DIALOG_MAX, "最多"},
        {S::ZIDERUZ_UI_LIST_SELECT_DIALOG_ALL, "全选"},
        {S::ZIDERUZ_UI_LIST_SELECT_DIALOG_OK, "完成"},
        {S::ZIDERUZ_UI_YEAR, "年"},
        {S::ZIDERUZ_UI_MONTH, "月"},
        {S::ZIDERUZ_UI_DAY, "日"},
        {S::ZIDERUZ_UI_HOUR, "时"},
        {S::ZIDERUZ_UI_MINUTE, "分"},
        {S::ZIDERUZ_UI_SECOND, "秒"},
        {S::ZIDERUZ_UI_ALEADY_OPEN, "已开启"},
        {S::ZIDERUZ_UI_ALEADY_CLOSE, "已关闭"},
        {S::ZIDERUZ_UI_PASSWORD_LEVEL_STRONG, "强"},
        {S::ZIDERUZ_UI_PASSWORD_LEVEL_NORMAL, "中"},
        {S::ZIDERUZ_UI_PASSWORD_LEVEL_WEAK, "弱"},
        {S::PASSWORD_NOT_MATCH, "密码不一致"},
        {S::LIST_PAGE_CONTROL_SELECTED_NUM_TIPS, "共计%1条 第%2/%3页  已选：%4"},
        {S::LIST_PAGE_CONTROL_NUM_PERPAGE, "%1条/页"},
        {S::IP_RANGE_INDEX_TEXT, "起止IP_%1"},
    };
    ASSERT_EQ(rows.size(), 18u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(QCoreApplication::translate(S::kContext, row.id), QString::fromUtf8(row.text));
    }
    EXPECT_EQ(QCoreApplication::translate(S::kContext, "NOT_AN_ID"), QStringLiteral("NOT_AN_ID"));
    // The forms' own contexts have no entries.
    EXPECT_EQ(QCoreApplication::translate("LumTitleStyleDialog", "LumTitleDialog"), QStringLiteral("LumTitleDialog"));
    QCoreApplication::removeTranslator(&translator);
}

TEST(WidgetLibraryResources, EveryLiteralOfTheLibraryResolves) {
    // Resources of other modules that the library names but never loads
    // itself: the device-settings animation is handed to an overlay that
    // already exists.
    const QStringList elsewhere = {QStringLiteral(":/Common/deviceSetting/")};
    const QString folder = QString::fromStdString(halvo::test::sourceDir()) + QStringLiteral("/ui/widgets");
    const QRegularExpression literal(QStringLiteral("\":(/[^\"]+)\"|url\\(:(/[^)]+)\\)"));
    int checked = 0;
    QDirIterator files(folder, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        auto it = literal.globalMatch(text);
        while (it.hasNext()) {
            const auto match = it.next();
            const QString resource = QLatin1Char(':') + (match.captured(1).isEmpty() ? match.captured(2) : match.captured(1));
            bool skip = false;
            for (const QString& prefix : elsewhere) skip = skip || resource.startsWith(QLatin1Char(':') + prefix.mid(1));
            if (skip) continue;
            EXPECT_TRUE(QFile::exists(resource)) << resource.toStdString() << " in " << path.toStdString();
            ++checked;
        }
    }
    EXPECT_GE(checked, 10);
}

TEST(WidgetLibraryResources, ImagesAndAnimationsLoad) {
    EXPECT_EQ(QPixmap(QStringLiteral(":/VazEzezOR/Resources/close_normal.png")).size(), QSize(20, 20));
    EXPECT_EQ(QPixmap(QStringLiteral(":/VazEzezOR/Resources/ptzbutton_upleft_press.png")).size(), QSize(32, 32));
    EXPECT_FALSE(QPixmap(QStringLiteral(":/VazEzezOR/Resources/play indicator_light_normal.png")).isNull());
    const QPixmap strip(QStringLiteral(":/CommonUI/Resources/VideoCell/loading.png"));
    EXPECT_EQ(strip.size(), QSize(12 * 16, 16));
    QMovie gif(QStringLiteral(":/VazEzezOR/Resources/Lum/frame/loading_1.gif"));
    EXPECT_TRUE(gif.isValid());
    EXPECT_EQ(gif.frameCount(), 12);
}

TEST(WidgetLibraryResources, TitleIsDrawnInTheCjkFallback) {
    const QString title = QString::fromUtf8("设备设置");
    LumTitleStyleDialog d;
    d.setTitleText(title);
    d.show();
    const QImage grab = d.grab().toImage();
    const QRect labelRect(d.titleLabel()->mapTo(&d, QPoint(0, 0)), d.titleLabel()->size());
    const QImage crop = grab.copy(labelRect);

    // What a person should see: the text in the first CJK fallback, 13 px,
    // centred on white.
    auto reference = [&](const QFont& font) {
        QImage image(labelRect.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setFont(font);
        p.setPen(d.titleLabel()->palette().color(QPalette::WindowText));
        p.drawText(image.rect(), Qt::AlignCenter, title);
        return image;
    };
    QFont cjk(QStringLiteral("WenQuanYi Micro Hei"));
    cjk.setPixelSize(13);
    ASSERT_TRUE(QFontInfo(cjk).family().contains(QStringLiteral("WenQuanYi")));
    EXPECT_TRUE(matchesReference(crop, reference(cjk), 2.0, "title-cjk"));

    // A font without Chinese glyphs draws something else, and the check sees it.
    QString latinOnly;
    for (const QString& family : QFontDatabase().families()) {
        if (!QFontDatabase().writingSystems(family).contains(QFontDatabase::SimplifiedChinese)) {
            latinOnly = family;
            break;
        }
    }
    ASSERT_FALSE(latinOnly.isEmpty());
    QFont latin(latinOnly);
    latin.setPixelSize(13);
    latin.setStyleStrategy(QFont::NoFontMerging);
    EXPECT_FALSE(matchesReference(crop, reference(latin), 2.0, "title-without-cjk", false));
}

}  // namespace
