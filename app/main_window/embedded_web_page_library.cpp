#include "app/main_window/embedded_web_page_library.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QOpenGLContext>

#include "util/log/log.h"

// QtGui's application-wide shared context, as QtWebEngine sets it itself when
// it is there before the application object.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

constexpr const char* kTag = "WebPage";

using CreatePage = EmbeddedWebPage* (*)(QWidget*);

// WebEngine draws through contexts shared with one of the whole
// application. Set before the application object, that context would be made
// at every start; made here, before WebEngine's libraries load, only a
// session that shows a page pays for it. It lives as long as the
// application.
void prepareSharedContext() {
    if (QOpenGLContext::globalShareContext()) return;
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    context->create();
    qt_gl_set_global_share_context(context);
}

// The library's entry once loaded; null with the reason in `why` otherwise.
CreatePage loadEntry(QString* why) {
    static CreatePage entry = nullptr;
    static QString failure;
    if (entry) return entry;
    prepareSharedContext();
    // The copy shipped beside the program first, so that no library of the
    // same name elsewhere on the search path stands in for it; then the
    // search path (a test program linked with the library finds it there).
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(EmbeddedWebPageLibrary::kFileName);
    void* handle = QFile::exists(beside) ? dlopen(QFile::encodeName(beside).constData(), RTLD_NOW | RTLD_LOCAL)
                                         : nullptr;
    if (!handle) handle = dlopen(EmbeddedWebPageLibrary::kFileName, RTLD_NOW | RTLD_LOCAL);
    // Kept loaded: WebEngine's threads run its code to the end of the process.
    if (handle) entry = reinterpret_cast<CreatePage>(dlsym(handle, EmbeddedWebPageLibrary::kCreateSymbol));
    if (!entry) {
        const char* error = dlerror();
        failure = QString::fromLocal8Bit(error ? error : EmbeddedWebPageLibrary::kFileName);
        kutil::Log::print(kutil::Log::Error, kTag, "web page library not loaded: %s",
                          failure.toLocal8Bit().constData());
        if (why) *why = failure;
    }
    return entry;
}

}  // namespace

EmbeddedWebPage* EmbeddedWebPageLibrary::create(QWidget* parent, QString* why) {
    const CreatePage entry = loadEntry(why);
    return entry ? entry(parent) : nullptr;
}
