/*
 * Detects a missing translation by comparing the result with the ID, then falls back to the UTF-8
 * source text.
 */
#include "ui/widgets/translated_text.h"

#include <QCoreApplication>

QString translatedText(const char* context, const char* id, const char* chinese) {
    const QString translated = QCoreApplication::translate(context, id);
    return translated == QLatin1String(id) ? QString::fromUtf8(chinese) : translated;
}
