#include "ui/widgets/highlighted_text.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

QStringList highlightPieces(const QString& text, const QString& search) {
    QStringList pieces;
    if (search.isEmpty()) {
        if (!text.isEmpty()) pieces << text;
        return pieces;
    }
    int from = 0;
    for (;;) {
        const int hit = text.indexOf(search, from, Qt::CaseInsensitive);
        if (hit < 0) break;
        if (hit > from) pieces << text.mid(from, hit - from);
        pieces << text.mid(hit, search.size());
        from = hit + search.size();
    }
    if (from < text.size()) pieces << text.mid(from);
    return pieces;
}

void drawPiecedText(QPainter* painter, const QString& text, const QRect& rect, const QString& search,
                    const QColor& highlight, QChar ellipsis) {
    const QColor normal = painter->pen().color();
    painter->save();
    const QFontMetrics metrics = painter->fontMetrics();
    int visible = text.size();
    if (metrics.horizontalAdvance(text) > rect.width())
        visible = std::max(0, metrics.elidedText(text, Qt::ElideRight, rect.width()).size() - 1);
    int x = rect.left();
    int drawn = 0;
    constexpr int kAlign = Qt::AlignLeft | Qt::AlignVCenter;
    for (const QString& piece : highlightPieces(text, search)) {
        const bool hit = !search.isEmpty() && piece.compare(search, Qt::CaseInsensitive) == 0;
        painter->setPen(hit ? highlight : normal);
        if (drawn + piece.size() > visible) {
            const QString part = piece.left(visible - drawn) + ellipsis;
            painter->drawText(QRect(x, rect.top(), metrics.horizontalAdvance(part), rect.height()), kAlign, part);
            break;
        }
        const int width = metrics.horizontalAdvance(piece);
        painter->drawText(QRect(x, rect.top(), width, rect.height()), kAlign, piece);
        x += width;
        drawn += piece.size();
    }
    painter->restore();
}

bool drawHighlightedText(QPainter* painter, const QString& text, const QRect& rect, const QString& search,
                         const QColor& highlight, QChar ellipsis) {
    if (search.isEmpty() || !text.contains(search, Qt::CaseInsensitive)) return false;
    drawPiecedText(painter, text, rect, search, highlight, ellipsis);
    return true;
}
