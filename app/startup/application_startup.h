#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <memory>
#include <vector>

class QTranslator;

// The program's preparation of Qt before the first window: translation
// catalogues, the application font, the concatenated style sheet and the
// widget library's look. GUI thread only, after the QApplication exists.
class ApplicationStartup {
public:
    struct Catalogue {
        const char* file;
        const char* folder;
    };
    static constexpr size_t kCatalogueCount = 17;
    // In the order they are installed: a later catalogue wins a shared id.
    static const Catalogue kCatalogues[kCatalogueCount];
    static constexpr size_t kStyleSheetCount = 7;
    static const char* const kStyleSheets[kStyleSheetCount];
    static constexpr int kFontPointSize = 10;
    static constexpr const char* kWindowIcon = ":/HalvoClient/Resources/lum_cam_logo.png";

    // One translator per catalogue, in order, loaded or not: a catalogue
    // that is missing still gives an (empty) translator, so its texts show
    // their ids.
    static std::vector<std::unique_ptr<QTranslator>> loadTranslators(const Catalogue* catalogues, size_t count);
    // The style sheets that exist, appended in order; missing ones are skipped.
    // Without a list: the program's own sheets.
    static QString buildApplicationStyleSheet(const QStringList& resources = defaultStyleSheets());
    static QStringList defaultStyleSheets();
    // The translated font family at kFontPointSize; the id itself when no
    // catalogue names it (the font substitutions then find a CJK face).
    static QFont applicationFont();
    static void applyWidgetLibraryDefaults();
};
