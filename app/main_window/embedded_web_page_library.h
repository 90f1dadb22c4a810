#pragma once

#include <QString>

class EmbeddedWebPage;
class QWidget;

// The library that holds the embedded web pages and with them QtWebEngine,
// loaded with the first page: linked into the program, WebEngine's libraries
// and their set-up (an OpenGL context for the whole application among it)
// came before every start's first window, though most sessions show no web
// page at all. GUI thread.
class EmbeddedWebPageLibrary {
public:
    // The library's file name; looked for as the dynamic loader does (a test
    // that links it has it already), then beside the program.
    static constexpr const char* kFileName = "libhalvo_app_web_page.so";
    // The library's one entry: a new page with the given parent.
    static constexpr const char* kCreateSymbol = "halvoCreateEmbeddedWebPage";

    // A new page under `parent`; null (and the reason in `why`) when the
    // library cannot be loaded.
    static EmbeddedWebPage* create(QWidget* parent, QString* why = nullptr);
};
