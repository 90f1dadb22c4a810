/*
 * Supplies what the application's look and language are set up from: translation catalogues, style
 * sheets, the font and the widget library's defaults. The loaders return their results and leave
 * installing them to the caller, while the widget defaults are written straight into the library's
 * shared settings. The font's family is itself a translated text, so it depends on the translators
 * installed by then.
 */
#include "app/startup/application_startup.h"

#include <QFile>
#include <QTranslator>

#include "ui/widgets/lum_look_settings.h"
#include "ui/widgets/translated_text.h"

// Each entry is a file name and its resource folder. The order carries over to the loaded
// translators, and Qt asks the translator installed last first, so it matters where two catalogues
// translate the same text.
const ApplicationStartup::Catalogue ApplicationStartup::kCatalogues[kCatalogueCount] = {
    {"HalvoClient_zh.qm", ":/HalvoClient"},
    {"CustomLayout_zh.qm", ":/translate/customLayout"},
    {"SettingDevice_zh.qm", ":/translate/deviceSetting/translate"},
    {"VideoCell_zh.qm", ":/translate/videoCell"},
    {"VazEzezOR_zh.qm", ":/VazEzezOR"},
    {"CloudStorage_zh.qm", ":/translate/cloudStorage"},
    {"CheckInput_zh.qm", ":/translate/checkInputUtils"},
    {"ErrorMessage_zh.qm", ":/translate/errorMessage"},
    {"VideoDownload_zh.qm", ":/translate/videoDownload"},
    {"Fisheye_zh.qm", ":/translate/fisheye"},
    {"PTZ_zh.qm", ":/translate/ptz"},
    {"LowPower_zh.qm", ":/translate/lowPower"},
    {"VoiceCall_zh.qm", ":/translate/voiceCall"},
    {"GunBall_zh.qm", ":/translate/gunball"},
    {"BatchOperation_zh.qm", ":/translate/batchOp"},
    {"Version_zh.qm", ":/translate/version"},
    {"PlaybackThumb_zh.qm", ":/translate/thumb"},
};

// The order is part of the look: the sheets are joined in this order, and in Qt a later rule wins
// over an earlier one of equal specificity.
const char* const ApplicationStartup::kStyleSheets[kStyleSheetCount] = {
    ":/deviceSetting/DeviceSettingStylesheetForHalvo.qss",
    ":/fisheye/FishEyeStylesheetForHalvo.qss",
    ":/ptz/PTZStylesheet.qss",
    ":/videoCell/VideoCellStylesheetForHalvo.qss",
    ":/version/VersionStylesheetForHalvo.qss",
    ":/gunball/GunBallStylesheet.qss",
    ":/voiceCall/VoiceCallStyleSheetHalvo.qss",
};

// Gives one translator per catalogue, in the same order. The caller owns them and must keep them
// alive while installed: Qt does not take ownership, and a destroyed translator stops translating.
std::vector<std::unique_ptr<QTranslator>> ApplicationStartup::loadTranslators(const Catalogue* catalogues,
                                                                              size_t count) {
    std::vector<std::unique_ptr<QTranslator>> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto translator = std::make_unique<QTranslator>();
        // No search delimiters and no suffix: the resource has its own name.
        translator->load(QString::fromUtf8(catalogues[i].file), QString::fromUtf8(catalogues[i].folder), QString(),
                         QString());
        // Added whether or not the load succeeded, so entry i still belongs to catalogue i; a
        // translator without a loaded file translates nothing.
        out.push_back(std::move(translator));
    }
    return out;
}

QStringList ApplicationStartup::defaultStyleSheets() {
    QStringList out;
    for (const char* path : kStyleSheets) out << QString::fromUtf8(path);
    return out;
}

// Joins the sheets into one text. An empty list gives an empty string.
QString ApplicationStartup::buildApplicationStyleSheet(const QStringList& resources) {
    QString out;
    for (const QString& path : resources) {
        QFile file(path);
        // A sheet that is missing or cannot be opened is left out and the rest still apply.
        if (!file.exists() || !file.open(QIODevice::ReadOnly)) continue;
        // Nothing is put between two sheets, so each file has to end with its last rule closed.
        out += QString::fromUtf8(file.readAll());
    }
    return out;
}

QFont ApplicationStartup::applicationFont() {
    // Without the shell's catalogue the family is the source name, which the
    // font substitutions map to an installed CJK face.
    return QFont(translatedText("HalvoStringConstant", "HALVOAPP_FONT_NAME", "微软雅黑"), kFontPointSize);
}

void ApplicationStartup::applyWidgetLibraryDefaults() {
    // A reference to the library's own settings, so the assignments below take effect there
    // without a further call.
    LumLookSettings& look = lumLookSettings();
    look.comboCheckImage = QStringLiteral(":/HalvoClient/Resources/Common/sure.png");
    look.selectListAddImage = QStringLiteral(":/HalvoClient/Resources/Common/add_normal.png");
    look.selectListRemoveButtonStyle = QStringLiteral(":/HalvoClient/Resources/Common/delete_normal.png");
    look.selectListSelectedMarkImage = QStringLiteral(":/HalvoClient/Resources/Common/sure.png");
    look.accentColour = QColor(QStringLiteral("#1786E6"));
    look.loadingSpriteImage = QStringLiteral(":/Common/deviceSetting/Resources/toast_loading_all.png");
    look.successIconPath = QStringLiteral(":/HalvoClient/Resources/Common/success_max.png");
    look.errorIconPath = QStringLiteral(":/HalvoClient/Resources/Common/error_max.png");
    look.warningIconPath = QStringLiteral(":/HalvoClient/Resources/Common/warning_max.png");
    // Left, top, right, bottom: 16 px at the sides, none above or below.
    look.toastMargins = QMargins(16, 0, 16, 0);
}
