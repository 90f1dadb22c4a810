#include "app/play/play_string_constant.h"

#include <QCoreApplication>
#include <QTranslator>

static void initPlayResourceOnce() { Q_INIT_RESOURCE(HalvoPlay); }

QString playText(const char* id) { return QCoreApplication::translate(PlayStringConstant::kContext, id); }

void installPlayCatalogue() {
    static const bool done = [] {
        initPlayResourceOnce();
        auto* catalogue = new QTranslator(QCoreApplication::instance());
        if (catalogue->load(QStringLiteral(":/play/HalvoPlay_zh.qm"))) QCoreApplication::installTranslator(catalogue);
        return true;
    }();
    (void)done;
}
