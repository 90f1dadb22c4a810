#pragma once

#include <QFontMetrics>
#include <QString>

// The text of the switch-project button: the project (and, after a public
// cloud login, its enterprise) fitted into the button's width in its font.
class ProjectButtonText {
public:
    static constexpr int kWidthPx = 156;

    // Public cloud: the enterprise elided at the right to half of what "/"
    // leaves, "/", the project, the whole elided at the right. Server: the
    // project elided in the middle.
    static QString make(const QFontMetrics& metrics, bool cloud, const QString& enterpriseName,
                        const QString& projectName, int widthPx = kWidthPx);
};
