/*
 * Independent helpers for the widgets: two ways to share a tree view's width among its columns, a
 * step size for deleting or moving over one character, and a text file copy through a codec. They
 * keep no state between calls. The column helpers return true on every path, while copyTextFile
 * uses its result to report failure.
 */
#include "ui/widgets/widget_utils.h"

#include <QFile>
#include <QTextCodec>
#include <QTreeView>

#include <algorithm>
#include <memory>

bool setTreeViewColumnWidths(QTreeView* view, int columnCount, int totalWidth, const QMap<int, int>& widths,
                             const QList<int>& stretchColumns) {
    int fixed = 0;
    for (auto it = widths.cbegin(); it != widths.cend(); ++it) {
        // Widths for columns outside 0 to columnCount - 1 are ignored and take nothing from the
        // total.
        if (it.key() < 0 || it.key() >= columnCount) continue;
        view->setColumnWidth(it.key(), it.value());
        totalWidth -= it.value();
        ++fixed;
    }
    // Also keeps the divisor below above zero when every column has a given width.
    if (totalWidth <= 0 || fixed >= columnCount) return true;
    if (stretchColumns.isEmpty()) {
        // Example: 4 columns, total 400 and widths {0: 100} leave 300, so columns 1 to 3 get 100
        // each. Integer division drops any remainder.
        const int share = totalWidth / (columnCount - fixed);
        for (int column = 0; column < columnCount; ++column)
            if (!widths.contains(column)) view->setColumnWidth(column, share);
    } else {
        const int share = totalWidth / stretchColumns.size();
        // The share is added to the width the column has now, which may be one set from widths
        // just above.
        for (int column : stretchColumns) view->setColumnWidth(column, view->columnWidth(column) + share);
    }
    return true;
}

bool setTreeViewVisibleColumnWidths(QTreeView* view, int columnCount, int totalWidth, const QMap<int, int>& widths,
                                    const QList<int>& chosenColumns) {
    int n = columnCount;
    for (int column = 0; column < columnCount; ++column)
        if (view->isColumnHidden(column)) --n;
    for (auto it = widths.cbegin(); it != widths.cend(); ++it) {
        const int column = it.key();
        const int width = it.value();
        if (!chosenColumns.isEmpty() && !chosenColumns.contains(column)) {
            view->setColumnWidth(column, width);
            totalWidth -= width;
            --n;
        } else if (column >= 0 && column < columnCount && n > 0 && !view->isColumnHidden(column)) {
            // Here a given width is a minimum. With 3 visible columns and a total of 300, a width
            // of 50 becomes 100; a width of 160 stays and leaves 140, so the other two get 70
            // each. QMap yields its keys in ascending order, so lower columns are served first.
            const int given = std::max(totalWidth / n, width);
            view->setColumnWidth(column, given);
            totalWidth -= given;
            --n;
        }
    }
    // No column is left to share with, and the division below needs n above zero.
    if (n <= 0) return true;
    const int share = totalWidth / n;
    for (int column = 0; column < columnCount; ++column) {
        if (widths.contains(column) || view->isColumnHidden(column)) continue;
        if (!chosenColumns.isEmpty() && !chosenColumns.contains(column)) continue;
        view->setColumnWidth(column, share);
    }
    return true;
}

int unitsOfCharacterBefore(const QString& text, int position) {
    if (position <= 0 || position > text.size()) return 0;
    // A character beyond U+FFFF takes two UTF-16 units: in "a" followed by an emoji, position 3
    // gives 2 and position 1 gives 1. Position 2, inside the pair, gives 1.
    if (position >= 2 && text.at(position - 1).isLowSurrogate() && text.at(position - 2).isHighSurrogate()) return 2;
    return 1;
}

bool copyTextFile(const QString& sourcePath, const QString& destinationPath, const QString& codecName) {
    QTextCodec* codec = QTextCodec::codecForName(codecName.toLatin1());
    // An unknown codec or unreadable source returns before the destination is opened, so an
    // existing file there is not yet truncated.
    if (!codec) return false;
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) return false;
    QFile destination(destinationPath);
    if (!destination.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
    // The source is read in the codec it is written in, so a file already in
    // that encoding comes through whole. Stateful converters carry a
    // character split across two blocks.
    const std::unique_ptr<QTextDecoder> decoder(codec->makeDecoder());
    // IgnoreHeader keeps the encoder from writing a byte order mark.
    const std::unique_ptr<QTextEncoder> encoder(codec->makeEncoder(QTextCodec::IgnoreHeader));
    constexpr qint64 kBlockBytes = 1 << 20;
    QByteArray block;
    block.resize(int(kBlockBytes));
    for (;;) {
        const qint64 got = source.read(block.data(), kBlockBytes);
        if (got < 0) return false;
        if (got == 0) break;
        // Only the first got bytes are decoded; the rest of the reused 1 MiB block may hold older
        // data.
        const QString text = decoder->toUnicode(block.constData(), int(got));
        const QByteArray bytes = encoder->fromUnicode(text);
        if (destination.write(bytes) != bytes.size()) return false;
    }
    // QFile buffers its writes, so an error such as a full disk may appear only here.
    if (!destination.flush()) return false;
    destination.close();
    source.close();
    return true;
}
