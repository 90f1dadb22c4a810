#include "app/program/program_resources.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>
#include <cstring>
#include <memory>
#include <vector>

#include "app/startup/application_startup.h"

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

    const QString sheet = ApplicationStartup::buildApplicationStyleSheet(ApplicationStartup::defaultStyleSheets());
    const QString cellSheet =
        ApplicationStartup::buildApplicationStyleSheet({QStringLiteral(":/videoCell/VideoCellStylesheetForHalvo.qss")});
    ASSERT_FALSE(cellSheet.isEmpty());
    EXPECT_TRUE(sheet.contains(cellSheet));
}

}  // namespace
