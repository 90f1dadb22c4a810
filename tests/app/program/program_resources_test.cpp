#include "app/program/program_resources.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QPoint>
#include <QSize>
#include <QTranslator>
#include <cstring>
#include <memory>
#include <vector>

#include "app/account/login/account_resources.h"
#include "app/play/play_string_constant.h"
#include "app/startup/application_startup.h"
#include "tests/app/program/screenshot_checks.h"

namespace {

// The start-up's catalogues and style sheets, read as the program reads them:
// after its resources are registered and before any module builds a widget.
// Each catalogue the program ships must then give its texts; before, the
// battery camera and video cell texts showed as their identifiers.
TEST(ProgramResources, TheStartUpFindsEveryShippedCatalogueAndTheCellStyleSheet) {
    registerProgramResources();
    const std::vector<std::unique_ptr<QTranslator>> translators =
        ApplicationStartup::loadTranslators(ApplicationStartup::kCatalogues, ApplicationStartup::kCatalogueCount);

    struct Row {
        const char* file;
        const char* context;
        const char* id;
        const char* text;
    };
    const Row rows[] = {
        {"VazEzezOR_zh.qm", "VazEzezORStringConstant", "ZIDERUZ_UI_LIST_SELECT_DIALOG_ALL", "全选"},
        {"VideoCell_zh.qm", "VideoCellStringConstant", "RELAY_COUNT_DOWN_TIP_TITLE", "提示"},
        {"LowPower_zh.qm", "LowPowerStringConstant", "LOW_POWER_WAKING_DEVICE", "唤醒设备"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        size_t index = ApplicationStartup::kCatalogueCount;
        for (size_t i = 0; i < ApplicationStartup::kCatalogueCount; ++i)
            if (std::strcmp(ApplicationStartup::kCatalogues[i].file, row.file) == 0) index = i;
        ASSERT_LT(index, ApplicationStartup::kCatalogueCount);
        ASSERT_FALSE(translators[index]->isEmpty());
        EXPECT_EQ(translators[index]->translate(row.context, row.id), QString::fromUtf8(row.text));
    }

    const QString sheet = ApplicationStartup::buildApplicationStyleSheet();
    const QString cellSheet =
        ApplicationStartup::buildApplicationStyleSheet({QStringLiteral(":/videoCell/VideoCellStylesheetForHalvo.qss")});
    ASSERT_FALSE(cellSheet.isEmpty());
    EXPECT_TRUE(sheet.contains(cellSheet));
}

// The program's translators, set up as main() sets them up. The play pages
// read their texts with no default: without their catalogue among the
// program's, a snapshot's toast reads its id instead of its text.
TEST(ProgramResources, TheProgramsTranslatorsGiveThePlayPagesTextsAndTheStartUps) {
    halvo::test::program::ensureOffscreenGui();
    registerProgramResources();
    const std::vector<std::unique_ptr<QTranslator>> translators = installProgramTranslators();

    const struct {
        const char* id;
        const char* text;
    } play[] = {
        {PlayStringConstant::HALVOAPP_PLAY_SNAPSHOT_SUCCESS, "截图成功"},
        {PlayStringConstant::HALVOAPP_PLAY_RECORD_UNKNOWN_FAILURE, "录像失败"},
        {PlayStringConstant::HALVOAPP_FONT_NAME, "微软雅黑"},
    };
    for (const auto& row : play) EXPECT_EQ(playText(row.id), QString::fromUtf8(row.text)) << row.id;
    EXPECT_EQ(QCoreApplication::translate("VideoCellStringConstant", "RELAY_COUNT_DOWN_TIP_TITLE"),
              QString::fromUtf8("提示"));
}

// The pictures the program's widgets name by resource path: a toast's icon,
// a button's face, the checked tab's underline. A missing one leaves the
// widget blank with no error, so each must load at the size it is drawn at
// and show its colour where it is drawn. The sign-in page's own pictures are
// registered by its dialog when it is built; the rest by the program before
// its first window.
struct Picture {
    const char* path;
    QSize size;
    QPoint drawn;    // a pixel inside the mark
    QRgb colour;     // what a person sees there; 0: only that it is not transparent
    bool signInPage;
};

const Picture kPictures[] = {
    {":/Common/deviceSetting/Resources/loading_1.gif", {60, 60}, {17, 17}, 0, false},
    {":/Common/deviceSetting/Resources/lum/showpassword.png", {16, 16}, {8, 8}, 0xFF8C8E90, false},
    {":/Common/deviceSetting/Resources/lum/hidepassword.png", {16, 16}, {8, 8}, 0xFF8C8E90, false},
    {":/Common/deviceSetting/Resources/toast_loading_all.png", {192, 16}, {8, 3}, 0, false},
    {":/HalvoClient/Resources/Common/success_max.png", {48, 48}, {24, 4}, 0xFF2DB84D, false},
    {":/HalvoClient/Resources/Common/error_max.png", {48, 48}, {24, 4}, 0xFFE64545, false},
    {":/HalvoClient/Resources/Common/warning_max.png", {48, 48}, {24, 4}, 0xFFF5A623, false},
    {":/HalvoClient/Resources/Msg/Suc.png", {16, 16}, {8, 2}, 0xFF2DB84D, false},
    {":/HalvoClient/Resources/Msg/Error.png", {16, 16}, {8, 2}, 0xFFE64545, false},
    {":/HalvoClient/Resources/Msg/Warning.png", {16, 16}, {8, 2}, 0xFFF5A623, false},
    {":/Common/guide/Resources/Close_nor.png", {16, 16}, {8, 8}, 0xFF666666, false},
    {":/Common/guide/Resources/Close_act.png", {16, 16}, {8, 8}, 0xFF1785E6, false},
    {":/Common/guide/Resources/Close_dis.png", {16, 16}, {8, 8}, 0xFFCCCCCC, false},
    {":/HalvoClient/Resources/Common/radio_uncheck_dis.png", {16, 16}, {8, 8}, 0xFFFFFFFF, false},
    {":/HalvoClient/Resources/System/info_alert_nor.png", {20, 20}, {10, 2}, 0xFF666666, false},
    {":/HalvoClient/Resources/System/info_alert_hover.png", {20, 20}, {10, 2}, 0xFF1785E6, false},
    {":/HalvoClient/Resources/System/info_alert_act.png", {20, 20}, {10, 2}, 0xFF0F5999, false},
    {":/HalvoClient/Resources/System/minimize_min_press.png", {28, 20}, {14, 10}, 0xFF0F5999, false},
    {":/HalvoMainWindow/statusbar/Resources/underline.png", {32, 3}, {16, 1}, 0xFF1785E6, false},
    {":/HalvoClient/Resources/error.png", {16, 16}, {8, 2}, 0xFFE64545, true},
};

void expectShown(const Picture& picture) {
    SCOPED_TRACE(picture.path);
    const QString path = QString::fromLatin1(picture.path);
    QImageReader reader(path);
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), picture.size);
    if (reader.format() == "gif") {
        // An animation, not a still: several frames, and it goes round.
        EXPECT_GT(reader.imageCount(), 1);
        EXPECT_NE(reader.loopCount(), 0);
    }
    const QColor seen = image.pixelColor(picture.drawn);
    EXPECT_GT(seen.alpha(), 0) << "transparent at the mark";
    if (picture.colour != 0) {
        // Anti-aliasing may soften an edge, never the mark's inside.
        EXPECT_EQ(seen.rgba(), picture.colour) << std::hex << seen.rgba();
    }
}

TEST(ProgramResources, EveryPictureTheWidgetsNameIsThereAtItsDrawnSize) {
    halvo::test::program::ensureOffscreenGui();
    registerProgramResources();
    for (const Picture& picture : kPictures)
        if (!picture.signInPage) expectShown(picture);
    initAccountLoginResources();
    for (const Picture& picture : kPictures)
        if (picture.signInPage) expectShown(picture);
}

// The page tabs: each paints its icon beside its label in the state's colour
// (grey, blue under the pointer, white on the current tab's blue).
TEST(ProgramResources, EveryPageTabHasItsIconInEachState) {
    halvo::test::program::ensureOffscreenGui();
    registerProgramResources();
    const char* const tabs[] = {"preview", "playback", "tour_round", "setting",
                                "message", "tv_wall",  "device",     "emap"};
    const struct {
        const char* state;
        QRgb colour;
    } states[] = {{"normal", 0xFF666666}, {"hover", 0xFF1785E6}, {"active", 0xFFFFFFFF}};
    for (const char* tab : tabs) {
        for (const auto& state : states) {
            const QString path = QStringLiteral(":/HalvoClient/Resources/Tab/%1_%2.png")
                                     .arg(QLatin1String(tab), QLatin1String(state.state));
            SCOPED_TRACE(path.toStdString());
            const QImage image(path);
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), QSize(20, 20));
            int solid = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) solid += image.pixel(x, y) == state.colour ? 1 : 0;
            EXPECT_GE(solid, 10) << "too little of the mark in its colour";
        }
    }
}

}  // namespace
