/*
 * Fits the button's text by measuring it in the given font, so the metrics must be those of the
 * font it is drawn in.
 */
#include "app/session/project_button_text.h"

QString ProjectButtonText::make(const QFontMetrics& metrics, bool cloud, const QString& enterpriseName,
                                const QString& projectName, int widthPx) {
    if (!cloud) return metrics.elidedText(projectName, Qt::ElideMiddle, widthPx);
    const QString slash = QStringLiteral("/");
    // With 156 px and a 6 px slash the enterprise gets at most 75 px.
    const int enterpriseWidth = (widthPx - metrics.horizontalAdvance(slash)) / 2;
    const QString whole = metrics.elidedText(enterpriseName, Qt::ElideRight, enterpriseWidth) + slash + projectName;
    return metrics.elidedText(whole, Qt::ElideRight, widthPx);
}
