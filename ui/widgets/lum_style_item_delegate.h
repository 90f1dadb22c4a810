#pragma once

#include <QChar>
#include <QColor>
#include <QPixmap>
#include <QStringList>
#include <QStyle>
#include <QStyledItemDelegate>

// The base of the settings-list delegates: paints nothing itself, but holds
// the list images, colours and the search text, and offers the drawing the
// derived delegates call from their paint code.
class LumStyleItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kImageCount = 18;

    explicit LumStyleItemDelegate(QObject* parent = nullptr);

    void setSearchText(const QString& text) { searchText_ = text; }
    const QString& searchText() const { return searchText_; }
    // Paths in the order fold, unfold, camera online/offline, recorder
    // online/offline, camera, recorder, preview, preview selected, status
    // button normal/hovered/pressed/disabled, hint button the same.
    // A list of another length changes nothing.
    void setImages(const QStringList& paths);

    QColor highlightColor() const { return highlightColor_; }
    void setHighlightColor(const QColor& colour) { highlightColor_ = colour; }
    QColor fillColor() const { return fillColor_; }
    void setFillColor(const QColor& colour) { fillColor_ = colour; }
    QColor frameColor() const { return frameColor_; }
    void setFrameColor(const QColor& colour) { frameColor_ = colour; }
    int frameMargin() const { return frameMargin_; }
    void setFrameMargin(int margin) { frameMargin_ = margin; }
    QChar ellipsisChar() const { return ellipsisChar_; }
    void setEllipsisChar(QChar c) { ellipsisChar_ = c; }

    void drawFoldIcon(QPainter* painter, QStyle::State state, const QRect& rect) const;
    void drawIpcIcon(QPainter* painter, const QRect& rect) const;
    void drawNvrIcon(QPainter* painter, const QRect& rect) const;
    void drawIpcStatusIcon(QPainter* painter, const QRect& rect, bool online) const;
    void drawNvrStatusIcon(QPainter* painter, const QRect& rect, bool online) const;
    void drawPreviewIcon(QPainter* painter, QStyle::State state, const QRect& rect) const;
    void drawStatusButton(QPainter* painter, QStyle::State state, const QRect& rect, bool hint) const;

    // Shrinks `rect` by the frame margin, optionally fills it, and outlines it.
    void drawItemFrame(QPainter* painter, QRect& rect, bool fill) const;
    // Draws the text with the search hits in the highlight colour, cut with
    // the ellipsis character when it is too wide.
    void drawElidedItemText(QPainter* painter, const QString& text, const QRect& rect) const;
    // Draws a framed box sized to the text; `rect` becomes the box, for the
    // caller to draw the text into. A negative `topOffset` centres it.
    void paintTreeItemBackground(QStyleOptionViewItem& option, QRect& rect, QPainter* painter, const QColor& frame,
                                 const QColor& fill, bool draw, const QString& text, int leftOffset,
                                 int topOffset) const;
    // Shows the text as a tool tip on one line, whatever its length.
    static void showTextToolTip(const QPoint& globalPos, const QString& text);
    // A tool tip that shows `text` as written, on its lines: Qt would
    // otherwise guess its format from the text.
    static QString toolTipHtml(const QString& text);
    // The same for a text that is rich already, its outside parts escaped.
    static QString richToolTip(const QString& html);

private:
    enum Image {
        Fold, Unfold, IpcOnline, IpcOffline, NvrOnline, NvrOffline, Ipc, Nvr, Preview, PreviewSelected,
        StatusNormal, StatusHover, StatusPress, StatusDisable, HintNormal, HintHover, HintPress, HintDisable,
    };
    void drawImage(QPainter* painter, Image image, const QRect& rect) const;

    QPixmap images_[kImageCount];
    QColor fillColor_{255, 255, 255, 255};
    QColor frameColor_{255, 255, 255, 255};
    int frameMargin_ = 4;
    QColor highlightColor_;
    QChar ellipsisChar_{0x2026};
    QString searchText_;
};
