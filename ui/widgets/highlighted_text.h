#pragma once

#include <QChar>
#include <QColor>
#include <QRect>
#include <QString>
#include <QStringList>

class QPainter;

// The colour search hits are drawn in by the lists and trees.
inline QColor defaultHighlightColor() { return QColor(0x17, 0x85, 0xE6); }

// Cuts `text` into the runs between case-insensitive occurrences of
// `search` and the occurrences themselves (as written in the text), left
// to right without overlap. An empty search gives the whole text as one piece.
QStringList highlightPieces(const QString& text, const QString& search);

// Draws `text` left-aligned and vertically centred in `rect`, the hits of
// `search` in `highlight` and the rest in the painter's pen colour; a text
// wider than the rectangle is cut and ends with `ellipsis` in the colour of
// the piece it was cut in. False, drawing nothing, when `search` is empty
// or does not occur. The painter's state is left as it was.
bool drawHighlightedText(QPainter* painter, const QString& text, const QRect& rect, const QString& search,
                         const QColor& highlight = defaultHighlightColor(), QChar ellipsis = QChar(0x2026));

// The same drawing for any search text: without a hit the whole text is one
// piece in the pen colour.
void drawPiecedText(QPainter* painter, const QString& text, const QRect& rect, const QString& search,
                    const QColor& highlight, QChar ellipsis);
