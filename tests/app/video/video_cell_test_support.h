#pragma once

#include <QCoreApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTranslator>
#include <QWidget>

#include <set>
#include <string>
#include <vector>

#include "app/video/video_cell_string_constant.h"
#include "app/video/video_cell_widget.h"

// Shared pieces of the video cell tests: the catalogue, a cell whose tick
// count the test sets, and readers of what the cell shows.
namespace halvo::test::video {

// Installs the module's Chinese catalogue once for the process.
inline void installVideoCellCatalogue() {
    static QTranslator* catalogue = [] {
        initVideoCellResources();
        auto* t = new QTranslator(QCoreApplication::instance());
        if (t->load(QStringLiteral(":/translate/videoCell/VideoCell_zh.qm"))) QCoreApplication::installTranslator(t);
        return t;
    }();
    (void)catalogue;
}

// A cell whose tick count and timers the test drives.
class TestCell : public VideoCellWidget {
public:
    using VideoCellWidget::clickTimer;
    using VideoCellWidget::pressTimer;
    using VideoCellWidget::tipsTimer;
    using VideoCellWidget::edgeIconTimer;
    using VideoCellWidget::wakeTimer;

    TestCell() { installVideoCellCatalogue(); }
    uint64_t tick = 1000000;
    uint64_t tickCountMs() const override { return tick; }
};

inline QWidget* part(const QWidget& cell, const char* name) {
    return cell.findChild<QWidget*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
}

// The object names of the cell's direct children that are not hidden,
// other than the frame that always shows.
inline std::set<std::string> shownParts(const QWidget& cell) {
    std::set<std::string> names;
    for (QWidget* w : cell.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->isHidden() || w->isWindow() || w->objectName() == QLatin1String("cellWidget")) continue;
        names.insert(w->objectName().toStdString());
    }
    return names;
}

// What a person reads on a label: its text as the label renders it, the
// markup of a rich text taken away and its entities resolved.
inline QString readable(const QWidget* widget) {
    const auto* label = qobject_cast<const QLabel*>(widget);
    if (!label) return QString();
    const Qt::TextFormat format = label->textFormat();
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(label->text()))) return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// The cell events a spy saw, in order.
inline std::vector<int> events(const QSignalSpy& spy) {
    std::vector<int> out;
    for (const QList<QVariant>& args : spy) out.push_back(args.at(0).toInt());
    return out;
}

}  // namespace halvo::test::video
